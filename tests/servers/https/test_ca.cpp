/*
 * Builds a throwaway certificate authority with OpenSSL and issues server certificates from it as
 * PEM files in the test's folder. The TestCA constructor makes an RSA key and a self-signed CA
 * certificate, writes the certificate to ca.pem, and keeps key and certificate as opaque pointers
 * until the destructor frees them. Issue makes a fresh P-256 key and a certificate for the given
 * DNS names and IPs, signs it with the CA key, writes certificate and key to separate files and
 * frees both. newCert supplies the skeleton both paths share: a random serial, a validity window
 * and the subject CN.
 */
#include "test_ca.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <stdexcept>

namespace testservers {
namespace {

// Each issued certificate gets its own P-256 key; a failure throws, so callers never hold a null
// key.
EVP_PKEY* newKey() {
  EVP_PKEY* k = EVP_EC_gen("P-256");
  if (!k) throw std::runtime_error("EC key generation failed");
  return k;
}

// The CA signs with RSA: Wine's certificate checks reject an ECDSA
// signature whose r or s is shorter than 32 bytes (about 1 in 128).
EVP_PKEY* newCAKey() {
  EVP_PKEY* k = EVP_RSA_gen(2048);
  if (!k) throw std::runtime_error("RSA key generation failed");
  return k;
}

// The context names issuer and subject because the "hash" and "keyid" values are computed from
// their keys; X509_add_ext stores its own copy, so the temporary is freed here.
void addExt(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) throw std::runtime_error("bad extension " + value);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// Random serials, as real CAs use: certificate stores and chain engines
// tell certificates apart by issuer and serial, and every test CA shares
// its issuer name.
X509* newCert(EVP_PKEY* key, const std::string& cn) {
  X509* c = X509_new();
  // Version value 2 means X.509 v3, which is required for the extensions added later.
  X509_set_version(c, 2);
  BIGNUM* serial = BN_new();
  // A 63-bit random number with its top bit forced on: always positive, always the same length,
  // and below 2^63.
  bool ok = serial && BN_rand(serial, 63, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY) &&
            BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(c));
  BN_free(serial);
  if (!ok) throw std::runtime_error("serial number generation failed");
  // Valid from an hour in the past, so a clock slightly behind still accepts it, until a week
  // ahead.
  X509_gmtime_adj(X509_getm_notBefore(c), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c), 7 * 24 * 3600);
  X509_set_pubkey(c, key);
  X509_NAME* name = X509_get_subject_name(c);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1,
                             0);
  return c;
}

// Mode "w" replaces any earlier file at the path; the key is written unencrypted, and Issue calls
// this once for the certificate file and once for the key file.
void writePem(const std::string& path, X509* cert, EVP_PKEY* key) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) throw std::runtime_error("cannot write " + path);
  if (cert) PEM_write_X509(f, cert);
  if (key) PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
}

}  // namespace

TestCA::TestCA(std::string dir, std::string name) : dir_(std::move(dir)), caPath_(dir_ + "/ca.pem") {
  EVP_PKEY* key = newCAKey();
  X509* cert = newCert(key, name);
  // Issuer set to its own subject, making the certificate self-signed.
  X509_set_issuer_name(cert, X509_get_subject_name(cert));
  addExt(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
  addExt(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  addExt(cert, cert, NID_subject_key_identifier, "hash");
  // Signed after every field and extension is in place, since later changes would not be covered
  // by the signature.
  X509_sign(cert, key, EVP_sha256());
  writePem(caPath_, cert, nullptr);
  key_ = key;
  cert_ = cert;
}

TestCA::~TestCA() {
  X509_free(static_cast<X509*>(cert_));
  EVP_PKEY_free(static_cast<EVP_PKEY*>(key_));
}

IssuedCert TestCA::Issue(const std::string& fileStem, const std::vector<std::string>& dnsNames,
                         const std::vector<std::string>& ips) {
  auto* caCert = static_cast<X509*>(cert_);
  EVP_PKEY* key = newKey();
  X509* cert = newCert(key, dnsNames.empty() ? "server" : dnsNames[0]);
  X509_set_issuer_name(cert, X509_get_subject_name(caCert));
  std::string san;
  for (const auto& d : dnsNames) san += (san.empty() ? "" : ",") + std::string("DNS:") + d;
  for (const auto& ip : ips) san += (san.empty() ? "" : ",") + std::string("IP:") + ip;
  addExt(cert, caCert, NID_basic_constraints, "critical,CA:FALSE");
  addExt(cert, caCert, NID_key_usage, "critical,digitalSignature");
  addExt(cert, caCert, NID_ext_key_usage, "serverAuth");
  // Names this CA's key, so a verifier picks it among CAs of the same name.
  addExt(cert, caCert, NID_authority_key_identifier, "keyid:always");
  if (!san.empty()) addExt(cert, caCert, NID_subject_alt_name, san);
  // Signed with the CA's key, not the new key, so the chain leads back to ca.pem.
  X509_sign(cert, static_cast<EVP_PKEY*>(key_), EVP_sha256());
  IssuedCert out{dir_ + "/" + fileStem + ".pem", dir_ + "/" + fileStem + ".key"};
  writePem(out.certPath, cert, nullptr);
  writePem(out.keyPath, nullptr, key);
  X509_free(cert);
  EVP_PKEY_free(key);
  return out;
}

}  // namespace testservers
