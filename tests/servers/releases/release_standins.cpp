/*
 * Runs five HTTPS servers on loopback that share one State behind one mutex. Each server's handler
 * maps its kind to an origin, strips a proxy's URL prefix, picks that server's carrier and lets
 * State::serve choose the answer by path; installer downloads also pass through the configured
 * quirk. Publish precomputes the honest and lying manifest, signature and release list, so
 * requests only select stored text. Stalled bodies and held answers wait on the condition variable
 * until ReleaseStall raises a counter past the value they saw.
 */
#include "release_standins.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <stdexcept>

namespace testservers {

SigningKey::SigningKey() {
  key_ = EVP_EC_gen("P-256");
  if (!key_) throw std::runtime_error("EC key generation failed");
}

SigningKey::~SigningKey() { EVP_PKEY_free(static_cast<EVP_PKEY*>(key_)); }

std::string SigningKey::PublicBase64() const {
  unsigned char* der = nullptr;
  int n = i2d_PUBKEY(static_cast<EVP_PKEY*>(key_), &der);
  // Room for base64 of n bytes (four characters per started group of three) plus the NUL that
  // EVP_EncodeBlock writes: n=91 gives 124 + 1.
  std::string out(4 * ((n + 2) / 3) + 1, '\0');
  int m = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), der, n);
  out.resize(static_cast<std::size_t>(m));
  OPENSSL_free(der);
  return out;
}

std::string SigningKey::Sign(const std::string& data) const {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  std::size_t len = 0;
  std::string sig;
  // The first EVP_DigestSign call, with no buffer, only reports the largest length; the second
  // writes the signature.
  if (EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, static_cast<EVP_PKEY*>(key_)) == 1 &&
      EVP_DigestSign(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1) {
    sig.resize(len);
    if (EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                       reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1) {
      // A DER ECDSA signature can be shorter than that maximum, so the real length is kept.
      sig.resize(len);
    } else {
      sig.clear();
    }
  }
  EVP_MD_CTX_free(ctx);
  if (sig.empty()) throw std::runtime_error("signing failed");
  return sig;
}

namespace {

// Values double as indexes into State::carriers; kApi's slot is never read because the API server
// uses kWeb's.
enum Kind { kWeb, kApi, kProxyA, kProxyB, kMirror };
enum class Origin { Web, Api, None };

std::string sha256Hex(const std::string& bytes) {
  unsigned char md[32];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

// The signature covers these exact bytes and Manifest() returns them unchanged, so spacing and
// order here are part of what is signed.
std::string manifestFor(const Published& p, const std::string& sha, std::int64_t size) {
  return "{\n  \"deskapp\": {\"filename\": \"" + p.installerName + "\", \"sha256\": \"" + sha +
         "\", \"size\": " + std::to_string(size) + ", \"version\": \"" + p.version + "\"},\n  \"tag\": \"" + p.tag +
         "\",\n  \"version\": \"" + p.version + "\"\n}\n";
}

std::string listFor(const Published& p, const std::string& web, const std::string& sha, std::int64_t size) {
  // An empty htmlURL falls back to the tag's page on the web origin; the download URL always
  // points at the web origin.
  std::string page = p.htmlURL.empty() ? web + "TALVEK/clients/releases/tag/" + p.tag : p.htmlURL;
  return "[{\"tag_name\":\"win7-v9.9.9\",\"draft\":true,\"assets\":[]},"
         "{\"tag_name\":\"" + p.tag + "\",\"draft\":false,\"prerelease\":false,\"html_url\":\"" + page +
         "\",\"assets\":[{\"name\":\"" + p.installerName + "\",\"size\":" + std::to_string(size) +
         ",\"digest\":\"sha256:" + sha + "\",\"browser_download_url\":\"" + web + "TALVEK/clients/releases/download/" +
         p.tag + "/" + p.installerName + "\"}]}]";
}

}  // namespace

// Shared through shared_ptr by every route handler; setters and handlers reach these fields under
// mu.
struct ReleaseStandins::State {
  std::mutex mu;
  std::condition_variable cv;
  Published pub;
  std::string manifest, sig, list;
  std::string evilInstaller, evilManifest, evilSig, evilList;
  SigningKey liarKey;
  Carrier carriers[5] = {Carrier::Honest, Carrier::Honest, Carrier::Honest, Carrier::Honest, Carrier::Honest};
  InstallerQuirk quirk = InstallerQuirk::None;
  int hops = 0;
  // Shared by StallFirst and SilentFirst, so only the first installer request after
  // SetInstallerQuirk is affected.
  bool stalledOnce = false;
  bool holdHeader = false;  // the handler waits for a release before answering
  int releases = 0;  // a stall waits for the next release after it began
  std::optional<std::string> listBody;
  int listStatus = 200;
  int installerRequests = 0;
  bool directProbeFails = false;
  int directListRequests = 0;
  std::string webOrigin, apiOrigin;

  // direct: the request reached GitHub's stand-in itself, through no relay.
  void serve(Carrier c, Origin o, bool direct, const std::string& path, httplib::Response& res);
  void installer(const std::string& bytes, httplib::Response& res);
};

void ReleaseStandins::State::installer(const std::string& bytes, httplib::Response& res) {
  ++installerRequests;
  // Decided before the switch so the request is marked as used, although the stall itself happens
  // later in the body provider.
  auto stallHere = quirk == InstallerQuirk::StallFirst && !stalledOnce;
  if (stallHere) stalledOnce = true;
  if (quirk == InstallerQuirk::SilentFirst && !stalledOnce) {
    stalledOnce = true;
    // The route handler checks this flag after serve returns and blocks on the condition variable.
    holdHeader = true;
    res.status = 503;  // sent, if ever, only after the release
    return;
  }
  switch (quirk) {
    case InstallerQuirk::Status500:
      res.status = 500;
      return;
    case InstallerQuirk::RedirectAway:
      res.set_redirect("https://localhost:1/evil-setup.exe");
      return;
    case InstallerQuirk::Hops:
      // Starts a chain that the /hop/ branch of serve continues: with hops=3, hop/1 and hop/2
      // redirect onward and hop/3 serves the file, three redirects in all; hops=0 still gives one.
      res.set_redirect(webOrigin + "hop/1");
      return;
    case InstallerQuirk::Html:
      res.set_content("<!DOCTYPE html><html><body>Rate limited</body></html>", "text/html");
      return;
    case InstallerQuirk::RedirectBody:
      // As GitHub's own redirects to its object storage look: a short page.
      res.set_redirect(webOrigin + "hop/" + std::to_string(hops));
      res.set_content("<html><body>You are being <a href=\"/hop\">redirected</a>.</body></html>\n", "text/html");
      return;
    case InstallerQuirk::Endless:
      res.set_chunked_content_provider("application/octet-stream", [](std::size_t, httplib::DataSink& sink) {
        static const std::string chunk(65536, 'Z');
        return sink.write(chunk.data(), chunk.size());  // false once the client is gone
      });
      return;
    default:
      break;
  }
  if (stallHere || quirk == InstallerQuirk::Short) {
    bool stall = stallHere;
    int gen = releases;
    // The provider runs on the server's thread after this handler; it holds
    // the state itself.
    res.set_content_provider(bytes.size(), "application/octet-stream",
                             [this, bytes, stall, gen](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               std::size_t half = bytes.size() / 2;
                               // The first call (offset 0) sends the first half; the next arrives
                               // with offset = half, so a 614400-byte installer sends 307200 bytes
                               // before the body is cut.
                               if (offset < half) return sink.write(bytes.data(), half);
                               // Short skips the wait and cuts at once; StallFirst blocks under
                               // mu, which the handler no longer holds.
                               if (stall) {
                                 std::unique_lock l(mu);
                                 cv.wait(l, [&] { return releases > gen; });
                               }
                               return false;  // ends the connection short
                             });
    return;
  }
  res.set_content(bytes, "application/octet-stream");
}

void ReleaseStandins::State::serve(Carrier c, Origin o, bool direct, const std::string& path,
                                   httplib::Response& res) {
  // Counted before the carrier check, so list requests to a failing direct route still count.
  if (direct && o == Origin::Api && path == "/repos/TALVEK/clients/releases") ++directListRequests;
  // Failing answers every path with 503, ahead of list overrides and quirks.
  if (c == Carrier::Failing) {
    res.status = 503;
    return;
  }
  bool lying = c == Carrier::Lying || c == Carrier::LyingSigned;
  // This local path prefix shadows the release counter inside serve.
  const std::string releases = "/TALVEK/clients/releases/";
  const std::string files = releases + "download/" + pub.tag + "/";
  if (o == Origin::Api && path == "/repos/TALVEK/clients/releases") {
    // A replaced list answer applies to every non-failing carrier, lying or not.
    if (listBody || listStatus != 200) {
      res.status = listStatus;
      if (listBody) res.set_content(*listBody, "application/json");
      return;
    }
    res.set_content(lying ? evilList : list, "application/json");
    return;
  }
  // A proxy target that matched neither origin, and any API path other than the list, ends here as
  // 404.
  if (o != Origin::Web) {
    res.status = 404;
    return;
  }
  // Only the web origin reached directly fails this probe; proxies relaying to the same path still
  // get the manifest.
  if (direct && directProbeFails && path == releases + "latest/download/manifest.json") {
    res.status = 503;
    return;
  }
  if (path == releases + "latest/download/manifest.json" || path == files + "manifest.json") {
    if (!pub.withManifest) {
      res.status = 404;
      return;
    }
    res.set_content(lying ? evilManifest : manifest, "application/octet-stream");
    return;
  }
  if (path == files + "manifest.json.sig") {
    // LyingSigned serves its own key's signature and Lying serves none; the honest signature is
    // empty, hence 404, when Publish had no signer.
    const std::string& s = c == Carrier::LyingSigned ? evilSig : lying ? std::string() : sig;
    if (s.empty()) {
      res.status = 404;
      return;
    }
    res.set_content(s, "application/octet-stream");
    return;
  }
  if (path == files + pub.installerName) {
    installer(lying ? evilInstaller : pub.installer, res);
    return;
  }
  if (path.rfind("/hop/", 0) == 0) {
    int n = std::atoi(path.c_str() + 5);
    if (n < hops) {
      res.set_redirect(webOrigin + "hop/" + std::to_string(n + 1));
    } else {
      res.set_content(lying ? evilInstaller : pub.installer, "application/octet-stream");
    }
    return;
  }
  res.status = 404;
}

ReleaseStandins::ReleaseStandins(const IssuedCert& cert)
    : st_(std::make_shared<State>()), web_(&cert), api_(&cert), proxyA_(&cert), proxyB_(&cert), mirror_(&cert) {
  route(web_, kWeb);
  route(api_, kApi);
  route(proxyA_, kProxyA);
  route(proxyB_, kProxyB);
  route(mirror_, kMirror);
  for (LocalServer* s : {&web_, &api_, &proxyA_, &proxyB_, &mirror_}) s->Start();
  // Built after Start from the reported ports; proxy prefix matching and redirect targets rely on
  // these.
  st_->webOrigin = "https://localhost:" + std::to_string(web_.port()) + "/";
  st_->apiOrigin = "https://localhost:" + std::to_string(api_.port()) + "/";
}

ReleaseStandins::~ReleaseStandins() {
  // Wakes any stalled provider or held handler first so none is left blocked while the servers
  // stop.
  ReleaseStall();
  for (LocalServer* s : {&web_, &api_, &proxyA_, &proxyB_, &mirror_}) s->Stop();
}

void ReleaseStandins::route(LocalServer& s, int kind) {
  auto st = st_;
  auto handler = [st, kind](const httplib::Request& req, httplib::Response& res) {
    // Held through serve; cv.wait below releases it while a held answer waits.
    std::unique_lock l(st->mu);
    Origin o = Origin::None;
    std::string path = req.path;
    if (kind == kWeb || kind == kMirror) o = Origin::Web;
    if (kind == kApi) o = Origin::Api;
    if (kind == kProxyA || kind == kProxyB) {
      // "/https://localhost:port/rest": the address behind the prefix.
      std::string target = path.substr(1);
      for (auto [origin, which] : {std::pair{st->webOrigin, Origin::Web}, std::pair{st->apiOrigin, Origin::Api}}) {
        if (target.rfind(origin, 0) == 0) {
          o = which;
          path = "/" + target.substr(origin.size());
        }
      }
    }
    // The API uses the web server's carrier, set by SetDirect, and only these two count as direct.
    st->serve(st->carriers[kind == kApi ? kWeb : kind], o, kind == kWeb || kind == kApi, path, res);
    if (st->holdHeader) {
      st->holdHeader = false;
      int gen = st->releases;
      // Waits with mu released until ReleaseStall; the response goes out only after this handler
      // returns.
      st->cv.wait(l, [&] { return st->releases > gen; });
    }
  };
  s.routes().Get(".*", handler);
}

void ReleaseStandins::Publish(const Published& p) {
  std::lock_guard l(st_->mu);
  auto& s = *st_;
  s.pub = p;
  std::string sha = sha256Hex(p.installer);
  // manifestSize lets the manifest and list claim a size that differs from the bytes while the
  // hash stays the real one.
  std::int64_t size = p.manifestSize >= 0 ? p.manifestSize : static_cast<std::int64_t>(p.installer.size());
  s.manifest = manifestFor(p, sha, size);
  s.sig = p.signer ? p.signer->Sign(s.manifest) : std::string();
  s.list = listFor(p, s.webOrigin, sha, size);
  // 512 bytes longer and all 'E', so both its size and hash differ from the real installer.
  s.evilInstaller = std::string(p.installer.size() + 512, 'E');
  std::string evilSha = sha256Hex(s.evilInstaller);
  auto evilSize = static_cast<std::int64_t>(s.evilInstaller.size());
  s.evilManifest = manifestFor(p, evilSha, evilSize);
  // Signed with liarKey, generated with each State, not with the publisher's key.
  s.evilSig = s.liarKey.Sign(s.evilManifest);
  s.evilList = listFor(p, s.webOrigin, evilSha, evilSize);
}

std::string ReleaseStandins::Manifest() {
  std::lock_guard l(st_->mu);
  return st_->manifest;
}

std::string ReleaseStandins::Sha256Hex(const std::string& bytes) const { return sha256Hex(bytes); }

void ReleaseStandins::SetDirect(Carrier c) {
  std::lock_guard l(st_->mu);
  st_->carriers[kWeb] = c;
}
void ReleaseStandins::SetProxyA(Carrier c) {
  std::lock_guard l(st_->mu);
  st_->carriers[kProxyA] = c;
}
void ReleaseStandins::SetProxyB(Carrier c) {
  std::lock_guard l(st_->mu);
  st_->carriers[kProxyB] = c;
}
void ReleaseStandins::SetMirror(Carrier c) {
  std::lock_guard l(st_->mu);
  st_->carriers[kMirror] = c;
}

void ReleaseStandins::SetInstallerQuirk(InstallerQuirk q, int hops) {
  std::lock_guard l(st_->mu);
  st_->quirk = q;
  st_->hops = hops;
  // Rearms StallFirst and SilentFirst for the next installer request.
  st_->stalledOnce = false;
}

// nullopt with 200 restores the published list; any other status is served, with the body if one
// is given.
void ReleaseStandins::SetListAnswer(std::optional<std::string> body, int status) {
  std::lock_guard l(st_->mu);
  st_->listBody = std::move(body);
  st_->listStatus = status;
}

void ReleaseStandins::ReleaseStall() {
  std::lock_guard l(st_->mu);
  // Each waiter compares with the count it captured, so one call frees every current waiter and
  // none that start later.
  ++st_->releases;
  st_->cv.notify_all();
}

std::vector<std::string> ReleaseStandins::GitHubHosts() const {
  // The four .invalid names use a reserved top-level domain and never resolve; only the first two
  // have servers.
  return {"localhost:" + std::to_string(web_.port()), "localhost:" + std::to_string(api_.port()),
          "objects.github.invalid", "release-assets.github.invalid", "github-releases.github.invalid",
          "raw.github.invalid"};
}

std::vector<std::string> ReleaseStandins::ProxyHosts() const {
  return {"localhost:" + std::to_string(proxyA_.port()), "localhost:" + std::to_string(proxyB_.port())};
}

std::string ReleaseStandins::MirrorHost() const { return "localhost:" + std::to_string(mirror_.port()); }

std::string ReleaseStandins::WebOrigin() const { return "https://localhost:" + std::to_string(web_.port()) + "/"; }

void ReleaseStandins::SetDirectProbeFails(bool fails) {
  std::lock_guard l(st_->mu);
  st_->directProbeFails = fails;
}

int ReleaseStandins::DirectListRequests() {
  std::lock_guard l(st_->mu);
  return st_->directListRequests;
}

int ReleaseStandins::InstallerRequests() {
  std::lock_guard l(st_->mu);
  return st_->installerRequests;
}

}  // namespace testservers
