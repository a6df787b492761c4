#pragma once
// A certificate authority made at test time, and server certificates it
// issues, written as PEM files into a folder of the test's own.

#include <string>
#include <vector>

namespace testservers {

struct IssuedCert {
  std::string certPath, keyPath;
};

class TestCA {
 public:
  // Creates the CA's key and self-signed certificate in dir.
  explicit TestCA(std::string dir, std::string name = "Marlo Test CA");
  ~TestCA();
  TestCA(const TestCA&) = delete;
  TestCA& operator=(const TestCA&) = delete;

  const std::string& caPath() const { return caPath_; }
  // A server certificate for the DNS names and IPv4 addresses given.
  IssuedCert Issue(const std::string& fileStem, const std::vector<std::string>& dnsNames,
                   const std::vector<std::string>& ips);

 private:
  std::string dir_, caPath_;
  void* key_ = nullptr;   // EVP_PKEY*
  void* cert_ = nullptr;  // X509*
};

}  // namespace testservers
