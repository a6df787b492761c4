// Windows' verdict on a server chain, with a test root in the current
// user's Root store for the length of the run.
#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sys/server_trust.h"
#include "sys/sys.h"
#include "sys/win32_text.h"

namespace {

std::string readDer(const std::string& stem) {
  std::string dir = sys::Getenv("MARLO_TRUST_DIR").value_or("");
  std::ifstream in(sys::Wide(dir + "\\" + stem + ".der").c_str(), std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

const BYTE* bytes(const std::string& s) { return reinterpret_cast<const BYTE*>(s.data()); }

// Adds the test root to the current user's Root store, or takes it out.
// A process sees the store as it was when its chain engine started, so
// run.sh does this in processes of their own around the test run.
int changeRoot(bool add) {
  std::string root = readDer("root");
  if (root.empty()) return 2;
  HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
  if (!store) return 3;
  BOOL ok = FALSE;
  if (add) {
    ok = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, bytes(root), static_cast<DWORD>(root.size()),
                                          CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  } else if (PCCERT_CONTEXT probe = CertCreateCertificateContext(X509_ASN_ENCODING, bytes(root),
                                                                 static_cast<DWORD>(root.size()))) {
    // Deleting frees the found context.
    PCCERT_CONTEXT found = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, probe, nullptr);
    ok = found && CertDeleteCertificateFromStore(found);
    CertFreeCertificateContext(probe);
  }
  CertCloseStore(store, 0);
  return ok ? 0 : 4;
}

TEST(ServerTrust, TrustsOnlyAChainToATrustedRootForItsName) {
  const std::string server = readDer("server"), inter = readDer("inter"), stranger = readDer("strangerleaf"),
                    strangerCA = readDer("stranger");
  struct Case {
    const char* name;
    std::vector<std::string> chain;
    std::string host;
    bool want;
  } cases[] = {
      {"leaf and intermediate, its name", {server, inter}, "vpn.marlo.test", true},
      {"the name in another case", {server, inter}, "VPN.Marlo.Test", true},
      {"another name", {server, inter}, "other.marlo.test", false},
      {"a name below its name", {server, inter}, "x.vpn.marlo.test", false},
      {"intermediate missing: no path to the root", {server}, "vpn.marlo.test", false},
      {"the intermediate first", {inter, server}, "vpn.marlo.test", false},
      {"a CA the system does not trust", {stranger, strangerCA}, "vpn.marlo.test", false},
      {"no certificates", {}, "vpn.marlo.test", false},
      {"no host name", {server, inter}, "", false},
      {"not a certificate", {"not DER", inter}, "vpn.marlo.test", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sys::SystemTrustsServerChain(c.chain, c.host), c.want);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--trust-root") return changeRoot(true);
  if (argc == 2 && std::string(argv[1]) == "--untrust-root") return changeRoot(false);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
