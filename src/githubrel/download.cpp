// The installer download: routes fastest first, a stall watch on every
// read, a ".part" file that takes the target's name only once its size and
// SHA-256 match.
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <thread>

#include "applog/applog.h"
#include "base/file.h"
#include "base/i18n.h"
#include "base/text.h"
#include "config/config.h"
#include "githubrel/client_parts.h"
#include "githubrel/githubrel.h"
#include "githubrel/system.h"
#include "http/http.h"
#include "sys/path.h"

namespace githubrel {
namespace {

using Millis = std::chrono::milliseconds;

constexpr std::size_t kBuffer = 65536;
constexpr std::int64_t kProgressStep = 0x40000;
// Bytes the transfer may run ahead of the file.
constexpr std::size_t kQueued = 1 << 20;
// The bound of a body whose size nobody announced, far beyond any installer.
constexpr std::int64_t kUnknownSizeLimit = std::int64_t{1} << 30;

std::mutex g_inflightMu;
std::condition_variable g_inflightCv;
int g_inflight = 0;  // guarded by g_inflightMu

void countTransfer(int delta) {
  std::lock_guard l(g_inflightMu);
  g_inflight += delta;
  g_inflightCv.notify_all();
}

// One request's body on its way from the task that runs the request to the
// task that writes the file. The request task holds its own reference, so a
// request that is given up (a stall) keeps its bytes here and never writes
// into the reader's buffer or into the next route's transfer.
struct BodyPipe {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::string> chunks;
  std::size_t front = 0;  // bytes of chunks.front() already taken
  std::size_t queued = 0;
  bool finished = false;
  bool abandoned = false;
  bool answered = false;  // the final answer's header arrived
  int status = 0;
  std::int64_t contentLength = 0;
  std::optional<base::Result<http::Response>> result;

  void abandon() {
    std::lock_guard l(mu);
    abandoned = true;
    chunks.clear();
    front = 0;
    queued = 0;
    cv.notify_all();
  }
};

bool isRedirect(int s) { return s == 301 || s == 302 || s == 303 || s == 307 || s == 308; }

std::int64_t contentLength(const http::Headers& h) {
  std::string v = base::TrimSpace(http::HeaderValue(h, "Content-Length"));
  if (v.empty() || v.find_first_not_of("0123456789") != std::string::npos || v.size() > 18) return 0;
  return std::stoll(v);
}

// The request task's work: everything of the request is gone when it returns.
void runTransfer(std::shared_ptr<BodyPipe> pipe, http::Options opts, http::Request req) {
  http::Client client(std::move(opts));
  auto onBody = [&pipe](const char* data, std::size_t n) {
    std::unique_lock l(pipe->mu);
    pipe->cv.wait(l, [&] { return pipe->abandoned || pipe->queued < kQueued; });
    if (pipe->abandoned) return false;
    pipe->chunks.emplace_back(data, n);
    pipe->queued += n;
    pipe->cv.notify_all();
    return true;
  };
  auto onHeaders = [&pipe](int status, const http::Headers& h) {
    if (isRedirect(status)) return;
    std::lock_guard l(pipe->mu);
    pipe->answered = true;
    pipe->status = status;
    pipe->contentLength = contentLength(h);
    pipe->cv.notify_all();
  };
  auto res = client.Do(std::move(req), SIZE_MAX, onBody, onHeaders);
  std::lock_guard l(pipe->mu);
  pipe->result = std::move(res);
  pipe->finished = true;
  pipe->cv.notify_all();
}

// Starts the request on its own task; the body arrives through the pipe.
std::shared_ptr<BodyPipe> startTransfer(http::Options opts, http::Request req) {
  auto pipe = std::make_shared<BodyPipe>();
  // A request given up while nothing arrives ends within about a second.
  opts.cancelled = [pipe] {
    std::lock_guard l(pipe->mu);
    return pipe->abandoned;
  };
  countTransfer(1);
  std::thread([pipe, opts = std::move(opts), req = std::move(req)]() mutable {
    runTransfer(std::move(pipe), std::move(opts), std::move(req));
    countTransfer(-1);
  }).detach();
  return pipe;
}

enum class Read { Data, End, Stalled };

// Waits up to stall for the next bytes and copies at most cap of them.
Read readStall(BodyPipe& p, char* buf, std::size_t cap, Millis stall, std::size_t* got) {
  *got = 0;
  std::unique_lock l(p.mu);
  if (!p.cv.wait_for(l, stall, [&] { return !p.chunks.empty() || p.finished; })) return Read::Stalled;
  if (p.chunks.empty()) return Read::End;
  while (!p.chunks.empty() && *got < cap) {
    const std::string& c = p.chunks.front();
    std::size_t n = std::min(cap - *got, c.size() - p.front);
    std::memcpy(buf + *got, c.data() + p.front, n);
    *got += n;
    p.front += n;
    if (p.front == c.size()) {
      p.chunks.pop_front();
      p.front = 0;
    }
  }
  p.queued -= *got;
  p.cv.notify_all();
  return Read::Data;
}

void removeQuietly(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(::sys::FsPath(path), ec);
}

enum class Answer { Header, Ended, Stalled };

// Waits up to stall for the final answer's header: connect, TLS, every
// redirect and the header together. Ended: the request finished without one.
Answer awaitAnswer(BodyPipe& p, Millis stall, int* status, std::int64_t* length) {
  std::unique_lock l(p.mu);
  if (!p.cv.wait_for(l, stall, [&] { return p.answered || p.finished; })) return Answer::Stalled;
  if (!p.answered) return Answer::Ended;
  *status = p.status;
  *length = p.contentLength;
  return Answer::Header;
}

}  // namespace

int TransfersInFlight() {
  std::lock_guard l(g_inflightMu);
  return g_inflight;
}

bool WaitForTransfers(std::chrono::milliseconds limit) {
  std::unique_lock l(g_inflightMu);
  return g_inflightCv.wait_for(l, limit, [] { return g_inflight == 0; });
}

bool verifyFile(const std::string& path, std::string_view sha256, std::int64_t size) {
  std::error_code ec;
  auto fsPath = ::sys::FsPath(path);
  auto actual = std::filesystem::file_size(fsPath, ec);
  if (ec || actual < 1024) return false;
  if (size > 0 && actual != static_cast<std::uintmax_t>(size)) return false;
  if (!isSha256Hex(sha256)) return false;
  std::ifstream in(fsPath, std::ios::binary);
  if (!in) return false;
  sys::Sha256 h;
  std::vector<char> buf(1 << 20);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    std::streamsize n = in.gcount();
    if (n > 0 && !h.Update(buf.data(), static_cast<std::size_t>(n))) return false;
  }
  if (in.bad()) return false;
  std::string hex = h.HexFinal();
  return !hex.empty() && base::EqualFold(hex, sha256);
}

std::vector<std::string> orderForDownload(std::string_view origin, const std::vector<route>& order,
                                          const Rules& rules) {
  std::vector<std::string> out;
  if (!rules.isGitHubOrigin(origin)) return out;
  auto add = [&](const route& r) {
    std::string u = rules.apply(origin, r);
    if (u.empty() || !rules.isAllowedWrapped(u)) return;
    for (const auto& o : out) {
      if (o == u) return;
    }
    out.push_back(u);
  };
  for (const auto& r : order) add(r);
  for (const auto& r : rules.table()) add(r);
  return out;
}

base::Error Updater::downloadOnce(const std::string& url, const std::string& part, std::int64_t size,
                                  const Progress& progress) {
  http::Request req;
  req.url = url;
  req.headers = {{"User-Agent", kUserAgent}, {"Accept", "application/octet-stream"}};
  http::Options opts = clientOptions(settings_.downloadTimeout, rules_);
  // A route that accepts and never answers gives way as soon as one that
  // stops sending does; only the body may take the download's whole time.
  opts.connectTimeout = std::min(opts.connectTimeout, settings_.readStall);
  opts.tlsHandshakeTimeout = settings_.readStall;
  opts.responseHeaderTimeout = settings_.readStall;
  auto pipe = startTransfer(std::move(opts), std::move(req));
  // However this attempt ends, the request is let go.
  struct LetGo {
    BodyPipe& p;
    ~LetGo() { p.abandon(); }
  } letGo{*pipe};

  int status = 0;
  std::int64_t length = 0;
  switch (awaitAnswer(*pipe, settings_.readStall, &status, &length)) {
    case Answer::Stalled: return base::Ef("Download stalled", "下载停滞");
    case Answer::Ended: {
      const auto& res = *pipe->result;
      if (!res) return res.error();
      status = res->status;
      length = contentLength(res->headers);
      break;
    }
    case Answer::Header: break;
  }
  if (status < 200 || status > 299) return base::Ef("Download failed (HTTP %d)", "下载失败 (HTTP %d)", status);
  const std::int64_t expected = length >= 1 ? length : size;
  // A body never runs past the asset's size (or, with that unknown, past
  // what the answer announced): an endless one ends here, not at the
  // deadline, and fills no disk on the way.
  const std::int64_t limit = size > 0 ? size : length >= 1 ? length : kUnknownSizeLimit;
  auto tooLarge = [] { return base::Ef("Download larger than expected", "下载内容超出预期大小"); };
  if (length > limit) return tooLarge();

  auto out = sys::NewFile::Create(part);
  if (!out) return out.error();
  std::vector<char> buf(kBuffer);
  std::int64_t count = 0, reported = 0;
  for (;;) {
    std::size_t got = 0;
    Read r = readStall(*pipe, buf.data(), buf.size(), settings_.readStall, &got);
    if (r == Read::Stalled) return base::Ef("Download stalled", "下载停滞");
    if (got > 0) {
      if (static_cast<std::int64_t>(got) > limit - count) return tooLarge();
      if (auto err = (*out)->Write(buf.data(), got)) return err;
      count += static_cast<std::int64_t>(got);
      if (progress && (count - reported >= kProgressStep || (expected > 0 && count == expected))) {
        progress(count, expected);
        reported = count;
      }
    }
    if (r == Read::End) break;
  }

  const auto& res = *pipe->result;  // finished: the request task no longer touches it
  if (!res) return res.error();
  if (!rules_.isAllowedWrapped(res->url) && !rules_.isGitHubOrigin(res->url)) {
    return base::Ef("Mirror returned a non-GitHub URL", "镜像返回了非 GitHub 地址");
  }
  if (expected > 0 && count < expected) return base::Ef("Download incomplete", "下载不完整");
  if (res->readErr) return res->readErr;
  return (*out)->Close();
}

base::Result<std::string> Updater::DownloadVerified(const Asset& a, const std::string& target,
                                                    const Progress& progress) {
  if (!isSha256Hex(a.Sha256)) return base::Ef("Manifest is missing sha256; download refused", "清单缺少 sha256，拒绝下载");
  if (!rules_.isGitHubOrigin(a.OriginURL)) return base::Ef("Not a GitHub download URL", "不是 GitHub 下载地址");
  auto candidates = orderForDownload(a.OriginURL, probeAll(), rules_);
  if (candidates.empty()) return base::Ef("No download route available", "没有可用的下载线路");
  if (auto err = config::MakePrivateDirs(::sys::DirOf(target))) return err;

  std::string part = target + ".part";
  base::Error last;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const std::string& url = candidates[i];
    if (!rules_.isAllowedWrapped(url)) continue;
    removeQuietly(target);
    removeQuietly(part);
    applog::Infof("更新下载走 %s", base::Sprintf("线路 %d", static_cast<int>(i + 1)));
    if (auto err = downloadOnce(url, part, a.Size, progress)) {
      removeQuietly(part);
      last = err;
      continue;
    }
    if (verifyFile(part, a.Sha256, a.Size)) {
      if (auto err = base::RenameReplacing(part, target)) {
        removeQuietly(part);
        return err;
      }
      sys::RemoveInternetMark(target);
      return target;
    }
    removeQuietly(part);
    last = base::Ef("sha256 check failed", "sha256 校验失败");
  }
  if (last) return last;
  return base::Ef("All download routes failed", "所有线路下载失败");
}

}  // namespace githubrel
