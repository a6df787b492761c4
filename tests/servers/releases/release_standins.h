#pragma once
// Stand-ins for GitHub's web and API origins, two URL-prefix proxies and a
// mirror, as HTTPS servers on loopback ("localhost:port" each), serving one
// published release. Each can be told to misbehave: fail, lie (swap the
// installer and rewrite the manifest's hash and size to match, optionally
// signing with its own key), stall in the middle of a body, cut a body
// short, redirect away from GitHub, or redirect in a chain.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "local_server.h"
#include "test_ca.h"

namespace testservers {

// An ECDSA P-256 key pair made at test time.
class SigningKey {
 public:
  SigningKey();
  ~SigningKey();
  SigningKey(const SigningKey&) = delete;
  SigningKey& operator=(const SigningKey&) = delete;
  // Base64 of the DER SubjectPublicKeyInfo, as the build setting holds it.
  std::string PublicBase64() const;
  // DER ECDSA signature over SHA-256 of data.
  std::string Sign(const std::string& data) const;

 private:
  void* key_ = nullptr;  // EVP_PKEY*
};

enum class Carrier {
  Honest,
  Failing,      // 503 for everything
  Lying,        // swaps the installer, rewrites the manifest, drops the signature
  LyingSigned,  // the same, signing its manifest with a key of its own
};

enum class InstallerQuirk {
  None,
  StallFirst,    // the first installer request sends half, then stops until released
  SilentFirst,   // the first installer request is accepted and never answered until released
  Short,         // announces the full length, sends half, closes
  Status500,
  RedirectAway,  // 302 to a host outside GitHub's origins
  Hops,          // `hops` redirects within the web origin before the file
  Html,          // 200 with an HTML page instead of the file
  RedirectBody,  // 302 with a short HTML page as its body, then the file
  Endless,       // a body without length that never ends
};

struct Published {
  std::string tag = "win7-v2.4.0";
  std::string version = "2.4.0";
  std::string installerName = "nimbar-win7-2.4.0-setup.exe";
  std::string installer;         // bytes
  std::int64_t manifestSize = -1;  // -1: the installer's real size
  bool withManifest = true;
  std::string htmlURL;  // the list's html_url; empty: the release's page
  const SigningKey* signer = nullptr;  // signs manifest.json when set
};

class ReleaseStandins {
 public:
  explicit ReleaseStandins(const IssuedCert& cert);
  ~ReleaseStandins();

  void Publish(const Published& p);
  // The manifest served by honest carriers, byte for byte.
  std::string Manifest();
  std::string Sha256Hex(const std::string& bytes) const;

  void SetDirect(Carrier c);
  void SetProxyA(Carrier c);
  void SetProxyB(Carrier c);
  void SetMirror(Carrier c);
  void SetInstallerQuirk(InstallerQuirk q, int hops = 0);
  // Replaces the API's release list with this text (status 200), or with
  // an HTTP status when status is not 200.
  void SetListAnswer(std::optional<std::string> body, int status = 200);
  // Lets a stalled body go on (it then ends the connection).
  void ReleaseStall();
  // The direct route's probe (the latest manifest on the web origin itself)
  // fails while the rest of the origin answers, so the relays sort first.
  void SetDirectProbeFails(bool fails);

  // Origins for the updater: six GitHub hosts (web, API, then four that
  // only exist by name), the proxies and the mirror as "localhost:port".
  std::vector<std::string> GitHubHosts() const;
  std::vector<std::string> ProxyHosts() const;
  std::string MirrorHost() const;
  std::string WebOrigin() const;

  int InstallerRequests();
  // Release list requests that reached the API origin directly.
  int DirectListRequests();
  // Requests seen by the web origin and by proxy A (paths).
  std::vector<std::string> WebPaths() { return web_.Paths(); }
  std::vector<std::string> ProxyAPaths() { return proxyA_.Paths(); }

 private:
  struct State;
  void route(LocalServer& s, int kind);
  std::shared_ptr<State> st_;
  LocalServer web_, api_, proxyA_, proxyB_, mirror_;
};

}  // namespace testservers
