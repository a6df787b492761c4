/*
 * Whole-file helpers for POSIX. Reading loops over read() into a growing string. Writing goes to a
 * temporary file beside the target, named by process id and a process-wide counter. That file is
 * written in full, fsynced, closed and then renamed over the target. Errors carry the operation,
 * the path and strerror's text.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "base/file.h"
#include "base/format.h"

namespace base {
namespace {

Error errnoError(std::string_view op, const std::string& path, int err) {
  return Errorf("%s %s: %s", op, path, ::strerror(err));
}

}  // namespace

FileContents ReadWholeFile(const std::string& path) {
  FileContents out;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int e = errno;
    // Only ENOENT counts as not found, which covers a missing file and a missing folder in the
    // path.
    out.notFound = e == ENOENT;
    out.err = errnoError("open", path, e);
    return out;
  }
  struct stat st {};
  // Opening a directory read-only succeeds, so it is caught here and reported as EISDIR.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    out.err = errnoError("read", path, EISDIR);
    return out;
  }
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A read interrupted by a signal is retried rather than treated as a failure.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      out.err = errnoError("read", path, errno);
      // A failed read returns no partial data.
      out.data.clear();
      break;
    }
    if (n == 0) break;
    out.data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

Error WriteFileAtomic(const std::string& path, std::string_view data) {
  static std::atomic<unsigned> counter{0};
  // The pid and the counter keep names apart across processes and across concurrent calls in one
  // process, e.g. data.json.tmp-4312-0 and then data.json.tmp-4312-1.
  std::string tmp = Sprintf("%s.tmp-%d-%d", path, static_cast<int>(::getpid()), counter.fetch_add(1));
  // O_EXCL fails rather than reuse a leftover file of the same name.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errnoError("open", tmp, errno);
  Error err;
  std::size_t done = 0;
  // write may accept fewer bytes than asked for, so the loop continues from where it stopped.
  while (!err && done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = errnoError("write", tmp, errno);
    else done += static_cast<std::size_t>(n);
  }
  // The data reaches the disk before the rename, so the target name never points at unwritten
  // content.
  if (!err && ::fsync(fd) != 0) err = errnoError("sync", tmp, errno);
  if (::close(fd) != 0 && !err) err = errnoError("close", tmp, errno);
  if (!err) err = RenameReplacing(tmp, path);
  // On any failure the temporary file is removed and the target is left untouched.
  if (err) ::unlink(tmp.c_str());
  return err;
}

Error RenameReplacing(const std::string& from, const std::string& to) {
  // rename replaces the target in one step within a file system, and the temporary file always
  // sits in the target's folder.
  if (::rename(from.c_str(), to.c_str()) != 0) return errnoError("rename", to, errno);
  return {};
}

}  // namespace base
