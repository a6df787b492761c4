// The bundled libopenconnect verifies with OpenSSL, which never reads the
// Windows certificate store; this asks Windows itself, as its own TLS
// stack would: build the chain with the peer's intermediates, then apply
// the SSL server policy with the host name.
#include <windows.h>
#include <wincrypt.h>

#include "sys/server_trust.h"
#include "sys/win32_text.h"

namespace sys {
namespace {

struct Store {
  HCERTSTORE h = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr);
  ~Store() {
    if (h) CertCloseStore(h, 0);
  }
};

struct Cert {
  PCCERT_CONTEXT c = nullptr;
  ~Cert() {
    if (c) CertFreeCertificateContext(c);
  }
};

struct Chain {
  PCCERT_CHAIN_CONTEXT c = nullptr;
  ~Chain() {
    if (c) CertFreeCertificateChain(c);
  }
};

const BYTE* bytes(const std::string& s) { return reinterpret_cast<const BYTE*>(s.data()); }

}  // namespace

bool SystemTrustsServerChain(const std::vector<std::string>& derChain, const std::string& host) {
  if (derChain.empty() || derChain.front().empty() || host.empty()) return false;
  if (host.find('\0') != std::string::npos) return false;
  Store extra;
  if (!extra.h) return false;
  // The intermediates only help build the path; trust still has to end in
  // the system's Root store.
  Cert leaf;
  if (!CertAddEncodedCertificateToStore(extra.h, X509_ASN_ENCODING, bytes(derChain.front()),
                                        static_cast<DWORD>(derChain.front().size()), CERT_STORE_ADD_ALWAYS, &leaf.c))
    return false;
  for (std::size_t i = 1; i < derChain.size(); ++i)
    CertAddEncodedCertificateToStore(extra.h, X509_ASN_ENCODING, bytes(derChain[i]),
                                     static_cast<DWORD>(derChain[i].size()), CERT_STORE_ADD_ALWAYS, nullptr);

  LPSTR serverAuth[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  para.RequestedUsage.Usage.cUsageIdentifier = 1;
  para.RequestedUsage.Usage.rgpszUsageIdentifier = serverAuth;
  Chain chain;
  if (!CertGetCertificateChain(nullptr, leaf.c, nullptr, extra.h, &para, 0, nullptr, &chain.c) || !chain.c)
    return false;
  if (chain.c->TrustStatus.dwErrorStatus != CERT_TRUST_NO_ERROR) return false;

  std::wstring name = Wide(host);
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  ssl.pwszServerName = name.data();
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  policy.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.c, &policy, &status)) return false;
  return status.dwError == 0;
}

}  // namespace sys
