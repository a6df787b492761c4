/*
 * Keeps a per-process record of network changes so that a later start can undo what a dead run
 * left behind. Record writes a "+" line before a change, and Undone writes a "-" line after its
 * undo or deletes the file once nothing is open. Both hold mu_ and keep the in-memory open list in
 * step with the file. ParseJournal turns a file back into its header and the entries never undone.
 * RecoverLeftovers skips files whose owner still runs, undoes the rest newest first through a
 * Manager that records nothing, and keeps the kill switch's hold.
 */
#include "netcfg/journal.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "base/format.h"
#include "base/text.h"
#include "netcfg/commands.h"
#include "netcfg/netcfg.h"
#include "sys/path.h"
#include "sys/sys.h"

namespace netcfg {

namespace {

constexpr std::string_view kJournalMagic = "marlo-changes 1";
constexpr std::string_view kJournalPrefix = "changes-";
constexpr std::string_view kJournalSuffix = ".journal";

std::string journalLine(std::uint64_t id, const JournalEntry& e) {
  std::string line = "+ " + std::to_string(id) + " " + EscapeJournalField(e.kind);
  for (const auto& f : e.fields) line += " " + EscapeJournalField(f);
  return line + "\n";
}

// Only 1 to 19 plain digits are accepted, no sign or space; nineteen nines is below 2^64, so v
// cannot overflow.
bool parseJournalId(std::string_view s, std::uint64_t* id) {
  if (s.empty() || s.size() > 19) return false;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  *id = v;
  return true;
}

// Splits at every single space, so two spaces yield an empty word; since empty fields are written
// as "%", lines written here never contain one.
std::vector<std::string_view> journalWords(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t p = 0;
  while (p <= line.size()) {
    std::size_t q = line.find(' ', p);
    if (q == std::string_view::npos) q = line.size();
    out.push_back(line.substr(p, q - p));
    p = q + 1;
  }
  return out;
}

bool isJournalFileName(const std::string& name) {
  return name.size() > kJournalPrefix.size() + kJournalSuffix.size() && name.rfind(kJournalPrefix, 0) == 0 &&
         name.compare(name.size() - kJournalSuffix.size(), kJournalSuffix.size(), kJournalSuffix) == 0;
}

std::string journalField(const JournalEntry& e, std::size_t i) { return i < e.fields.size() ? e.fields[i] : std::string(); }

// Undoes one change through the same calls a live run uses; false for a
// kind this version does not know.
bool undoJournalEntry(Manager& m, NetOps& ops, const JournalEntry& e) {
  if (e.kind == "route") {
    // Only the route with our next hop: the table may hold another
    // program's route to the same network by now, and the interface
    // number may belong to another device.
    int prefix = std::atoi(journalField(e, 1).c_str());
    std::string dest = journalField(e, 0), gw = journalField(e, 2);
    if (!ParseIPv4(dest) || !ParseIPv4(gw) || prefix < 0 || prefix > 32) return false;
    // The table search ignores the interface; only if it deleted no row is the route removed by
    // destination and gateway, and either way the entry counts as undone.
    if (m.deleteForwardMatches(dest, prefix, gw, 0) == 0) (void)ops.Route(RouteOp{false, dest, prefix, gw, 0, 0});
  } else if (e.kind == "bulk") {
    // Field 0 is the gateway and the rest are networks; min keeps begin()+1 in range for an entry
    // with no fields.
    std::vector<std::string> cidrs(e.fields.begin() + std::min<std::size_t>(1, e.fields.size()), e.fields.end());
    m.purgeRecordedChinaRoutes(cidrs, journalField(e, 0));
  } else if (e.kind == "host") {
    // Only with the next hop it was added with: a route of the user's to
    // the same address stays.
    std::string peer = journalField(e, 0), gw = journalField(e, 1);
    if (!ParseIPv4(peer) || !ParseIPv4(gw)) return false;
    (void)ops.Route(RouteOp{false, peer, 32, gw, 0, 0});
  } else if (e.kind == "block4") {
    ops.Unblock();
  } else if (e.kind == "block6") {
    ops.UnblockIPv6();
  } else if (e.kind == "filter") {
    ops.RemoveFilter();
  } else if (e.kind == "killswitch") {
    // A mark, not a change.
  } else {
    return ops.UndoPlatformChange(e);
  }
  return true;
}

// What the kill switch's hold consists of; kept when a journal says it held.
bool partOfHold(const JournalEntry& e) {
  return e.kind == "filter" || e.kind == "block4" || e.kind == "block6" || e.kind == "host" || e.kind == "killswitch";
}

}  // namespace

// Bytes at or below space, '%' and DEL become %XX in upper-case hex: "a b%" gives "a%20b%25".
std::string EscapeJournalField(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (c <= ' ' || c == '%' || c == 0x7f) {
      out += base::Sprintf("%%%02X", static_cast<int>(c));
    } else {
      out += static_cast<char>(c);
    }
  }
  // An empty field still takes its place between the spaces.
  return out.empty() ? "%" : out;
}

// A lone "%" is the empty field, while a real '%' always arrives as "%25", so they never clash. A
// '%' without two hex digits after it, of either case, is kept as it stands.
std::string UnescapeJournalField(std::string_view s) {
  if (s == "%") return {};
  auto hex = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The file is not created here; the first Record writes its header. nextId_ is not reset, so ids
// keep growing across reopening.
base::Error Journal::Open(const std::string& folder) {
  std::lock_guard lock(mu_);
  path_ = sys::JoinPath(folder, std::string(kJournalPrefix) + std::to_string(sys::ProcessId()) + std::string(kJournalSuffix));
  open_.clear();
  written_ = false;
  // A file of an earlier process with the same id is that process's; the
  // recovery has dealt with it before we start.
  std::error_code ec;
  std::filesystem::remove(sys::FsPath(path_), ec);
  return {};
}

// Only the path is forgotten; a file that still lists open changes stays for the next start's
// recovery.
void Journal::Close() {
  std::lock_guard lock(mu_);
  path_.clear();
  open_.clear();
  written_ = false;
}

bool Journal::IsOpen() const {
  std::lock_guard lock(mu_);
  return !path_.empty();
}

std::string Journal::Path() const {
  std::lock_guard lock(mu_);
  return path_;
}

// Runs with mu_ held. If the header cannot be written, the line is dropped and written_ stays
// false, so the next append tries the header again.
void Journal::append(std::string_view text) {
  if (!written_) {
    std::string header = std::string(kJournalMagic) + " " + std::to_string(sys::ProcessId()) + " " +
                         EscapeJournalField(sys::ProcessStartToken(sys::ProcessId()).value_or("")) + " " +
                         EscapeJournalField(sys::BootId()) + "\n";
    if (!sys::AppendDurable(path_, header)) return;
    written_ = true;
  }
  (void)sys::AppendDurable(path_, text);
}

void Journal::Record(const JournalEntry& e) {
  std::lock_guard lock(mu_);
  if (path_.empty()) return;
  // The same change again (a route or block asked twice) is one change.
  if (std::any_of(open_.begin(), open_.end(), [&](const Pending& p) { return p.entry == e; })) return;
  // The entry joins the open list even if the disk write failed, so Undone can still match it.
  std::uint64_t id = nextId_++;
  append(journalLine(id, e));
  open_.push_back({id, e});
}

void Journal::Undone(const JournalEntry& e) {
  std::lock_guard lock(mu_);
  if (path_.empty()) return;
  // Searching from the back closes the newest equal entry; std::next(it).base() yields the forward
  // iterator to that same element.
  auto it = std::find_if(open_.rbegin(), open_.rend(), [&](const Pending& p) { return p.entry == e; });
  if (it == open_.rend()) return;
  std::uint64_t id = it->id;
  open_.erase(std::next(it).base());
  // With nothing open, the file is deleted instead of taking a "-" line, and written_ is reset so
  // the next Record starts a fresh file.
  if (open_.empty()) {
    std::error_code ec;
    std::filesystem::remove(sys::FsPath(path_), ec);
    written_ = false;
    return;
  }
  append("- " + std::to_string(id) + "\n");
}

std::vector<JournalEntry> Journal::OpenEntries() const {
  std::lock_guard lock(mu_);
  std::vector<JournalEntry> out;
  for (const auto& p : open_) out.push_back(p.entry);
  return out;
}

namespace {
std::mutex g_heldMu;
std::optional<HeldBlock> g_held;
}  // namespace

void SetRecoveredHold(std::optional<HeldBlock> held) {
  std::lock_guard lock(g_heldMu);
  g_held = std::move(held);
}

std::optional<HeldBlock> TakeRecoveredHold() {
  std::lock_guard lock(g_heldMu);
  return std::exchange(g_held, std::nullopt);
}

Journal& ChangeJournal() {
  static Journal j;
  return j;
}

base::Result<JournalFile> ParseJournal(std::string_view text) {
  // A torn last line was written before its change was made.
  std::size_t end = text.rfind('\n');
  // Text without any newline becomes empty and fails, just like an empty file.
  text = end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
  if (text.empty()) return base::Error::New("empty");
  JournalFile out;
  std::vector<std::pair<std::uint64_t, JournalEntry>> entries;
  std::size_t p = 0;
  int lineNo = 0;
  while (p < text.size()) {
    std::size_t q = text.find('\n', p);
    std::string_view line = text.substr(p, q - p);
    p = q + 1;
    ++lineNo;
    auto w = journalWords(line);
    if (lineNo == 1) {
      // "marlo-changes VERSION PID START [BOOT]"; a later version may add
      // fields. An unreadable header leaves the file without an owner.
      std::uint64_t version = 0, pid = 0;
      // The pid must be positive and fit an int, and the version is clamped to 1000 before its
      // cast. A four-word header without a boot id still parses, with boot left empty.
      if (w.size() >= 4 && w[0] == "marlo-changes" && parseJournalId(w[1], &version) && version >= 1 &&
          parseJournalId(w[2], &pid) && pid > 0 && pid <= 0x7fffffff) {
        out.version = static_cast<int>(std::min<std::uint64_t>(version, 1000));
        out.pid = static_cast<int>(pid);
        out.start = UnescapeJournalField(w[3]);
        if (w.size() >= 5) out.boot = UnescapeJournalField(w[4]);
        continue;
      }
      out.unreadable.emplace_back(line);
      continue;
    }
    std::uint64_t id = 0;
    if (w.size() >= 3 && w[0] == "+" && parseJournalId(w[1], &id)) {
      JournalEntry e{UnescapeJournalField(w[2]), {}};
      for (std::size_t i = 3; i < w.size(); ++i) e.fields.push_back(UnescapeJournalField(w[i]));
      entries.emplace_back(id, std::move(e));
      continue;
    }
    // An undo line removes the first earlier entry with its id; one naming no listed entry is kept
    // as unreadable.
    if (w.size() == 2 && w[0] == "-" && parseJournalId(w[1], &id)) {
      auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& x) { return x.first == id; });
      if (it != entries.end()) {
        entries.erase(it);
        continue;
      }
    }
    out.unreadable.emplace_back(line);
  }
  for (auto& [id, e] : entries) out.open.push_back(std::move(e));
  return out;
}

Recovery RecoverLeftovers(const std::string& folder, NetOps& ops) {
  Recovery r;
  std::error_code ec;
  std::vector<std::filesystem::path> files;
  for (const auto& d : std::filesystem::directory_iterator(sys::FsPath(folder), ec)) {
    std::string name = sys::Utf8Path(d.path().filename());
    // Only plain files of ours: a link here is someone else's doing.
    if (isJournalFileName(name) && d.is_regular_file(ec) && !d.is_symlink(ec)) files.push_back(d.path());
  }
  std::sort(files.begin(), files.end());
  Journal off;  // the undo records nothing
  // This journal is never opened, so the undo writes no new file.
  Manager m(ops, base::SystemClock(), &off);
  const std::string boot = sys::BootId();
  for (const auto& f : files) {
    std::string name = sys::Utf8Path(f.filename());
    std::string text;
    {
      // Closed before the file is moved or removed: Windows refuses both
      // while it is open.
      std::ifstream in(f, std::ios::binary);
      std::stringstream s;
      s << in.rdbuf();
      text = s.str();
    }
    auto parsed = ParseJournal(text);
    if (!parsed) {
      std::filesystem::remove(f, ec);
      continue;
    }
    // A different boot means the owner cannot still run. Otherwise the owner counts as alive only
    // if the pid's start token equals the header's, which tells a reused pid apart.
    if (parsed->pid != 0 && (parsed->boot.empty() || parsed->boot == boot)) {
      auto alive = sys::ProcessStartToken(parsed->pid);
      if (alive && *alive == parsed->start) continue;  // its owner still runs
    }
    std::vector<std::string> aside = parsed->unreadable;
    const JournalEntry* mark = nullptr;
    for (const auto& e : parsed->open)
      if (e.kind == "killswitch") mark = &e;
    if (mark) {
      HeldBlock h;
      h.gateway = journalField(*mark, 0);
      int port = std::atoi(journalField(*mark, 1).c_str());
      h.port = port > 0 && port < 65536 ? static_cast<std::uint16_t>(port) : 443;
      h.node = journalField(*mark, 2);
      for (const auto& e : parsed->open)
        if (partOfHold(e)) h.entries.push_back(e);
      // A mark without an IPv4 gateway gives no hold, so every entry, the hold's included, is
      // undone below.
      if (ParseIPv4(h.gateway)) {
        r.notes.push_back(base::Sprintf("the kill switch of an earlier run (pid %d) was holding: its block stays",
                                        parsed->pid));
        r.held = std::move(h);
      } else {
        mark = nullptr;
      }
    }
    for (auto it = parsed->open.rbegin(); it != parsed->open.rend(); ++it) {
      if (mark && partOfHold(*it)) continue;
      if (undoJournalEntry(m, ops, *it)) {
        ++r.restored;
      } else {
        // An entry that could not be undone is rewritten with id 0 and without its newline.
        aside.push_back(journalLine(0, *it).substr(0, journalLine(0, *it).size() - 1));
      }
    }
    if (!aside.empty()) {
      auto keep = f;
      keep += ".unreadable";
      std::string lines;
      for (const auto& l : aside) lines += l + "\n";
      (void)sys::AppendDurable(sys::Utf8Path(keep), lines);
      r.notes.push_back(base::Sprintf("change journal %s: %d lines not understood, kept aside in %s", name,
                                      static_cast<int>(aside.size()), sys::Utf8Path(keep.filename())));
    }
    // The journal goes even when something could not be undone; that survives only in the
    // .unreadable file.
    std::filesystem::remove(f, ec);
  }
  return r;
}

}  // namespace netcfg
