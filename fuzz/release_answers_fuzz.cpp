// libFuzzer target: what a route may answer for a release list or a
// manifest. Whatever arrives, an installer is only ever described by a
// 64-digit lower-case hash, a file name and an address on GitHub's origins,
// and a manifest release with an installer survives the cache file's form.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "githubrel/githubrel.h"

namespace {

const githubrel::Rules& rules() {
  static const githubrel::Rules r([] {
    githubrel::Hosts h;
    h.github = {"github.com", "api.github.com", "objects.githubusercontent.com", "release-assets.githubusercontent.com",
                "github-releases.githubusercontent.com", "raw.githubusercontent.com"};
    h.proxies = {"p.example"};
    h.mirror = "mirror.example";
    return h;
  }());
  return r;
}

void checkAsset(const githubrel::Release& r) {
  if (!r.Asset) return;
  const auto& a = *r.Asset;
  if (!githubrel::isSha256Hex(a.Sha256)) fuzzsupport::fail("asset hash is not 64 hex digits");
  for (char c : a.Sha256) {
    if (c >= 'A' && c <= 'F') fuzzsupport::fail("asset hash not lower case");
  }
  if (a.Filename.empty()) fuzzsupport::fail("asset without file name");
  if (!rules().isGitHubOrigin(a.OriginURL)) fuzzsupport::fail("asset outside GitHub's origins");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  bool json = githubrel::looksLikeJSON(text);

  if (auto e = githubrel::newestWin7FromList(text)) {
    if (!json) fuzzsupport::fail("a list that is not JSON gave a release");
    if (!githubrel::isWin7Tag(e->tag)) fuzzsupport::fail("list release without a Windows 7 tag");
    checkAsset(githubrel::releaseFromAPI(*e, rules()));
  }

  if (auto r = githubrel::parseManifest(text, rules())) {
    if (!json) fuzzsupport::fail("a manifest that is not JSON gave a release");
    checkAsset(*r);
    // What the user is shown is the tag itself, exactly win7-vX.Y.Z.
    if (githubrel::ShownTag(*r) != r->Tag) fuzzsupport::fail("a manifest release whose tag is not exactly ours");
    // The cache form holds "deskapp" only with an installer; without one it
    // is not a manifest and serves nothing, which is all it could offer.
    if (!r->Asset) return 0;
    auto back = githubrel::parseManifest(githubrel::cacheText(*r), rules());
    if (!back) fuzzsupport::fail("cache form does not read back");
    if (back->Tag != r->Tag || !back->Asset) fuzzsupport::fail("cache form changed");
    if ((back->Asset->Sha256 != r->Asset->Sha256 || back->Asset->Filename != r->Asset->Filename ||
                     back->Asset->OriginURL != r->Asset->OriginURL || back->Asset->Size != r->Asset->Size)) {
      fuzzsupport::fail("cache form changed the installer");
    }
  }
  return 0;
}
