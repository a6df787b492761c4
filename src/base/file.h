#pragma once
// Whole-file reading and writing for the files of the data directory.
// Reading never throws (a folder in place of a file is an error like any
// other); writing goes through a temporary file in the same folder that is
// flushed and then renamed over the target, so a crash or two writers at
// once leave either the old file or a complete new one, never half a file.

#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

struct FileContents {
  std::string data;
  bool notFound = false;  // the file does not exist (err is set too)
  Error err;
};
// On Windows the file is opened with read, write and delete sharing, and a
// sharing violation (a virus scanner, the indexer) is retried briefly.
FileContents ReadWholeFile(const std::string& path);

// Owner-only (0600 on Linux; the profile's inherited rights on Windows).
// The temporary file's name is unique to this write.
Error WriteFileAtomic(const std::string& path, std::string_view data);

// Renames from to to, replacing to; retried briefly on Windows while
// another program holds either file.
Error RenameReplacing(const std::string& from, const std::string& to);

}  // namespace base
