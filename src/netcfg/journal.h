#pragma once
// The change journal: before the route manager or the platform changes the
// network (addresses, MTU, routes, DNS, blocks), it appends what it is about
// to do to a file of this process in the protected machine folder, and
// marks the entry undone once it has undone it. A run that ends without
// undoing (a kill, a crash, a power cut) leaves its file behind, and the
// next start undoes what the file still lists, newest first.
//
// File: a header "marlo-changes 1 PID START BOOT" (START and BOOT tell a
// reused process id apart, also across a reboot), then "+ ID KIND FIELD..."
// before each change and "- ID" after its undo; fields are percent-escaped.
// A last line without its newline was torn by a power cut before its change
// was made, and is ignored. Only the owner of the tunnel (owner_lock.h)
// writes a journal.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace netcfg {

class NetOps;

struct JournalEntry {
  // Portable kinds: "route" DEST PREFIX GW IFINDEX, "bulk" GW CIDR...,
  // "host" PEER GW, "block4", "block6", "filter" (the packet filter) and
  // "killswitch" GW PORT NODE (the kill switch was armed or blocking). The
  // platforms add their own.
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
  int pid = 0;  // 0: the header was unreadable, so no process owns it
  std::string start;
  std::string boot;
  int version = 1;
  std::vector<JournalEntry> open;  // in the order they were recorded
  std::vector<std::string> unreadable;  // lines that did not parse
};
// Reads a journal's text: every line that parses counts, the others are
// listed in `unreadable`. An error only for an empty text.
base::Result<JournalFile> ParseJournal(std::string_view text);

// The kill switch's block that a dead run left standing, kept by the
// recovery for this process to take over.
struct HeldBlock {
  std::string gateway;
  std::uint16_t port = 443;
  std::string node;
  std::vector<JournalEntry> entries;  // the block's changes, still in force
};

// Undoes what the journals in folder list for processes that no longer
// run, newest change first, and removes them. Lines that do not parse and
// entries of kinds this version does not know are kept aside
// ("NAME.unreadable") and counted in notes; they are not counted as
// restored. When a journal says the kill switch was armed or blocking, its
// block (filter, blocks, host route) stays and is handed back in `held`;
// everything else is undone. Journals of running processes are left alone.
struct Recovery {
  int restored = 0;
  std::vector<std::string> notes;
  std::optional<HeldBlock> held;
};
Recovery RecoverLeftovers(const std::string& folder, NetOps& ops);

// The block the start-up's recovery kept, until the session takes it over.
void SetRecoveredHold(std::optional<HeldBlock> held);
std::optional<HeldBlock> TakeRecoveredHold();

// Percent-escaping of a field (space, '%', control bytes).
std::string EscapeJournalField(std::string_view s);
std::string UnescapeJournalField(std::string_view s);

}  // namespace netcfg
