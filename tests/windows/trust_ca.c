/* trust_ca FILE.der: adds a test CA to the current user's Root store of the
 * test's own Wine prefix; Schannel trusts it in processes started later. */
#include <windows.h>
#include <wincrypt.h>

#include <stdio.h>
#include <stdlib.h>

int wmain(int argc, wchar_t **argv) {
  if (argc != 2) {
    fputs("usage: trust_ca FILE.der\n", stderr);
    return 2;
  }
  FILE *f = _wfopen(argv[1], L"rb");
  if (!f) return 3;
  static BYTE der[65536];
  size_t n = fread(der, 1, sizeof der, f);
  fclose(f);
  if (n == 0 || n == sizeof der) return 3;
  HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
  if (!store) return 4;
  BOOL ok = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der, (DWORD)n,
                                             CERT_STORE_ADD_REPLACE_EXISTING, NULL);
  CertCloseStore(store, 0);
  return ok ? 0 : 5;
}
