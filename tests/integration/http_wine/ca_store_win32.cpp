// Adds a test CA to the current user's Root store of the test's own Wine
// prefix; Schannel trusts it in processes started afterwards.
#include <windows.h>
#include <wincrypt.h>

#include <fstream>
#include <iterator>
#include <string>

#include "sys/win32_text.h"

int InstallTestCA(const std::string& derPath) {
  std::ifstream in(sys::Wide(derPath).c_str(), std::ios::binary);
  std::string der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (der.empty()) return 2;
  HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
  if (!store) return 3;
  BOOL ok = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                             static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  CertCloseStore(store, 0);
  return ok ? 0 : 4;
}
