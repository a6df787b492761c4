#pragma once
// The change journal: before the route manager or the platform changes the
// network (addresses, MTU, routes, DNS, blocks), it appends what it is about
// to do to a file of this process in the protected machine folder, and
// marks the entry undone once it has undone it. A run that ends without
// undoing (a kill, a crash, a power cut) leaves its file behind, and the
// next start undoes what the file still lists, newest first.
//
// File: a header "marlo-changes 1 PID START" (START tells a reused process
// id apart), then "+ ID KIND FIELD..." before each change and "- ID" after
// its undo; fields are percent-escaped. A last line without its newline was
// torn by a power cut before its change was made, and is ignored.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace netcfg {

class NetOps;

struct JournalEntry {
  // Portable kinds: "route" DEST PREFIX GW IFINDEX, "bulk" GW CIDR...,
  // "host" PEER, "block4", "block6". The platforms add their own.
  std::string kind;
  std::vector<std::string> fields;
  bool operator==(const JournalEntry&) const = default;
};

class Journal {
 public:
  // Records nothing until Open.
  Journal() = default;
  // This process's file in folder (which the caller has verified).
  base::Error Open(const std::string& folder);
  // Stops recording; the file stays if it still lists open changes.
  void Close();
  bool IsOpen() const;
  std::string Path() const;

  // Appended and flushed to disk before the change is made; an entry equal
  // to one still open is the same change and is not written again.
  void Record(const JournalEntry& e);
  // Marks the newest open entry equal to e undone; the file goes once
  // nothing is open. Nothing happens for an entry that is not open.
  void Undone(const JournalEntry& e);
  std::vector<JournalEntry> OpenEntries() const;

 private:
  void append(std::string_view text);

  mutable std::mutex mu_;
  std::string path_;
  std::uint64_t nextId_ = 1;
  struct Pending {
    std::uint64_t id;
    JournalEntry entry;
  };
  std::vector<Pending> open_;
  bool written_ = false;  // the file exists
};

// The process's journal; off until the start-up opens it.
Journal& ChangeJournal();

struct JournalFile {
  int pid = 0;
  std::string start;
  std::vector<JournalEntry> open;  // in the order they were recorded
};
// Reads a journal's text; an error for a damaged one.
base::Result<JournalFile> ParseJournal(std::string_view text);

// Undoes what the journals in folder list for processes that no longer
// run, newest change first, and removes them; a damaged journal is moved
// aside (".damaged") and named in notes. Journals of running processes are
// left alone.
struct Recovery {
  int restored = 0;
  std::vector<std::string> notes;
};
Recovery RecoverLeftovers(const std::string& folder, NetOps& ops);

// Percent-escaping of a field (space, '%', control bytes).
std::string EscapeJournalField(std::string_view s);
std::string UnescapeJournalField(std::string_view s);

}  // namespace netcfg
