// The change journal: what a run writes before each change, and what the
// next start undoes when that run was killed.
#include "netcfg/journal.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "fakes/fake_netops.h"
#include "fakes/fake_time.h"
#include "fakes/fake_tunnel.h"
#include "netcfg/netcfg.h"
#include "support/temp_dir.h"
#include "sys/sys.h"

namespace {

using netcfg::JournalEntry;

std::vector<std::string> filesIn(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A journal that a process which no longer runs left behind.
std::string deadJournal(const std::string& body) { return "marlo-changes 1 " + std::to_string(sys::ProcessId()) + " gone\n" + body; }

TEST(JournalField, EscapingRoundTrips) {
  for (std::string s : {"", "plain", "two words", "100%", "line\nbreak", "tab\tand\r", "nameserver 1.1.1.1\n"}) {
    std::string e = netcfg::EscapeJournalField(s);
    EXPECT_EQ(e.find_first_of(" \n\r\t"), std::string::npos) << s;
    EXPECT_EQ(netcfg::UnescapeJournalField(e), s);
  }
}

TEST(Journal, RecordsBeforeAndForgetsOnceEverythingIsUndone) {
  testsupport::TempDir dir;
  netcfg::Journal j;
  j.Record({"route", {"0.0.0.0", "1"}});  // off: nothing written
  EXPECT_TRUE(filesIn(dir.path()).empty());
  ASSERT_FALSE(j.Open(dir.path()));
  EXPECT_TRUE(filesIn(dir.path()).empty()) << "no file before the first change";
  JournalEntry a{"route", {"0.0.0.0", "1", "10.0.0.2", "7"}}, b{"block6", {}};
  j.Record(a);
  j.Record(b);
  j.Record(a);  // the same change again is not a second one
  auto parsed = netcfg::ParseJournal(testsupport::ReadFile(j.Path()));
  ASSERT_TRUE(parsed) << parsed.error().Text();
  EXPECT_EQ(parsed->pid, sys::ProcessId());
  EXPECT_EQ(parsed->start, sys::ProcessStartToken(sys::ProcessId()).value_or("?"));
  EXPECT_EQ(parsed->open, (std::vector<JournalEntry>{a, b}));
  j.Undone(a);
  parsed = netcfg::ParseJournal(testsupport::ReadFile(j.Path()));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->open, (std::vector<JournalEntry>{b}));
  j.Undone(JournalEntry{"host", {"1.2.3.4"}});  // never recorded: nothing happens
  j.Undone(b);
  EXPECT_TRUE(filesIn(dir.path()).empty());
}

TEST(Journal, ParsingKeepsWhatIsOpenIgnoresATornLineAndListsWhatDoesNotParse) {
  auto ok = netcfg::ParseJournal("marlo-changes 1 42 777 b00t\n+ 1 route a b\n+ 2 host 9.9.9.9 1.1.1.1\n- 1\n+ 3 bulk%20x");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->pid, 42);
  EXPECT_EQ(ok->start, "777");
  EXPECT_EQ(ok->boot, "b00t");
  EXPECT_EQ(ok->open, (std::vector<JournalEntry>{{"host", {"9.9.9.9", "1.1.1.1"}}})) << "the torn last line was never done";
  EXPECT_TRUE(ok->unreadable.empty());
  EXPECT_FALSE(netcfg::ParseJournal("")) << "nothing to read";
  struct Case {
    const char* text;
    int pid;
    std::size_t open, unreadable;
  };
  // One bad line costs only that line; an unreadable header leaves no owner.
  for (const Case& c : {Case{"hello\n+ 1 block4\n", 0, 1, 1}, Case{"marlo-changes 1 x 1\n+ 1 block4\n", 0, 1, 1},
                        Case{"marlo-changes 1 42 1\n+ one route\n+ 2 block6\n", 42, 1, 1},
                        Case{"marlo-changes 1 42 1\n- 5\n+ 1 block4\n", 42, 1, 1},
                        Case{"marlo-changes 1 42 1\n\x01\xff garbage\n+ 1 block4\n? 1 route\n", 42, 1, 2},
                        Case{"marlo-changes 7 42 1 b extra-field\n+ 1 block4\n+ 2 some-later-kind x\n", 42, 2, 0}}) {
    auto p = netcfg::ParseJournal(c.text);
    ASSERT_TRUE(p) << c.text;
    EXPECT_EQ(p->pid, c.pid) << c.text;
    EXPECT_EQ(p->open.size(), c.open) << c.text;
    EXPECT_EQ(p->unreadable.size(), c.unreadable) << c.text;
  }
}

class Recovery : public ::testing::Test {
 protected:
  Recovery() { ops.table.push_back(fakes::FakeNetOps::Row("0.0.0.0", 0, "192.168.1.1", 12, 25)); }
  std::string journal(const std::string& name = "changes-99.journal") const { return dir / name; }
  fakes::FakeNetOps ops;
  testsupport::TempDir dir;
};

TEST_F(Recovery, UndoesADeadRunsChangesNewestFirstAndRemovesItsJournal) {
  ops.table.push_back(fakes::FakeNetOps::Row("198.18.3.1", 32, "192.168.1.1", 12));
  ops.table.push_back(fakes::FakeNetOps::Row("1.0.1.0", 24, "192.168.1.1", 12));
  ops.table.push_back(fakes::FakeNetOps::Row("1.0.2.0", 23, "192.168.1.1", 12));
  ops.blockedFor = "198.18.3.1";
  ops.ipv6Blocked = netcfg::IPv6Policy{};
  testsupport::WriteFile(journal(), deadJournal("+ 1 test-addr tun0 10.0.0.2/24\n+ 2 host 198.18.3.1 192.168.1.1\n"
                                                "+ 3 bulk 192.168.1.1 1.0.1.0/24 1.0.2.0/23\n+ 4 block4\n+ 5 block6\n"
                                                "+ 6 test-mtu tun0 1500\n- 6\n"));
  netcfg::Recovery r = netcfg::RecoverLeftovers(dir.path(), ops);
  EXPECT_EQ(r.restored, 5);
  EXPECT_TRUE(r.notes.empty());
  EXPECT_EQ(ops.table.size(), 1u) << "host route and mainland routes gone, the default route kept";
  EXPECT_EQ(ops.blockedFor, "");
  EXPECT_FALSE(ops.ipv6Blocked);
  EXPECT_EQ(ops.platformUndone, (std::vector<JournalEntry>{{"test-addr", {"tun0", "10.0.0.2/24"}}}));
  EXPECT_TRUE(filesIn(dir.path()).empty());
}

TEST_F(Recovery, LeavesLiveRunsAloneAndUndoesWhatParsesOfADamagedJournal) {
  // Our own process stands for a live one: its journal must not be touched.
  std::string live = "marlo-changes 1 " + std::to_string(sys::ProcessId()) + " " +
                     sys::ProcessStartToken(sys::ProcessId()).value_or("") + " " + sys::BootId() + "\n+ 1 block4\n";
  testsupport::WriteFile(journal("changes-1.journal"), live);
  // Garbage, an entry without its fields and a kind of a later version cost
  // only their lines: the rest is undone.
  ops.table.push_back(fakes::FakeNetOps::Row("0.0.0.0", 1, "10.0.0.2", 23));
  ops.ipv6Blocked = netcfg::IPv6Policy{};
  ops.filter = netcfg::FilterPolicy{};
  testsupport::WriteFile(journal("changes-2.journal"), "marlo-changes 1 2 x\n+ 1 route\n? garbage\n"
                                                       "+ 2 route 0.0.0.0 1 10.0.0.2 23\n+ 3 later-kind a\n"
                                                       "+ 4 block6\n+ 5 filter\n");
  testsupport::WriteFile(journal("notes.txt"), "not ours");
  ops.blockedFor = "1.2.3.4";
  netcfg::Recovery r = netcfg::RecoverLeftovers(dir.path(), ops);
  EXPECT_EQ(r.restored, 3) << "the route, the IPv6 block and the filter; not the lines it could not act on";
  EXPECT_EQ(ops.blockedFor, "1.2.3.4") << "the live run's block";
  EXPECT_EQ(ops.Count("0.0.0.0", 1), 0u);
  EXPECT_FALSE(ops.ipv6Blocked);
  EXPECT_FALSE(ops.filter);
  ASSERT_EQ(r.notes.size(), 1u);
  EXPECT_NE(r.notes[0].find("changes-2.journal: 3 lines"), std::string::npos) << r.notes[0];
  EXPECT_EQ(filesIn(dir.path()),
            (std::vector<std::string>{"changes-1.journal", "changes-2.journal.unreadable", "notes.txt"}));
  std::string aside = testsupport::ReadFile(journal("changes-2.journal.unreadable"));
  EXPECT_NE(aside.find("? garbage"), std::string::npos) << aside;
  EXPECT_NE(aside.find("later-kind a"), std::string::npos) << aside;
}

// The same process id and start tick after a reboot is another process.
TEST_F(Recovery, ARunOfAnEarlierBootIsNotAlive) {
  std::string stale = "marlo-changes 1 " + std::to_string(sys::ProcessId()) + " " +
                      sys::ProcessStartToken(sys::ProcessId()).value_or("") + " another-boot\n+ 1 block4\n";
  testsupport::WriteFile(journal(), stale);
  ops.blockedFor = "1.2.3.4";
  netcfg::Recovery r = netcfg::RecoverLeftovers(dir.path(), ops);
  EXPECT_EQ(r.restored, 1);
  EXPECT_EQ(ops.blockedFor, "");
}

// A run that died while its kill switch held: the block (filter, routes'
// blocks, the host route) stays and is handed over; the rest is undone.
TEST_F(Recovery, KeepsTheKillSwitchsBlockOfADeadRun) {
  ops.table.push_back(fakes::FakeNetOps::Row("198.18.3.1", 32, "192.168.1.1", 12));
  ops.table.push_back(fakes::FakeNetOps::Row("0.0.0.0", 1, "10.0.0.2", 23));
  ops.blockedFor = "198.18.3.1";
  ops.ipv6Blocked = netcfg::IPv6Policy{};
  ops.filter = netcfg::FilterPolicy{};
  testsupport::WriteFile(journal(), deadJournal("+ 1 host 198.18.3.1 192.168.1.1\n+ 2 route 0.0.0.0 1 10.0.0.2 23\n"
                                                "+ 3 test-addr tun0 10.0.0.2/24\n+ 4 block6\n+ 5 filter\n"
                                                "+ 6 killswitch 198.18.3.1 8443 https://node%20a\n+ 7 block4\n"));
  netcfg::Recovery r = netcfg::RecoverLeftovers(dir.path(), ops);
  EXPECT_EQ(r.restored, 2) << "the half route and the address";
  ASSERT_TRUE(r.held);
  EXPECT_EQ(r.held->gateway, "198.18.3.1");
  EXPECT_EQ(r.held->port, 8443);
  EXPECT_EQ(r.held->node, "https://node a");
  EXPECT_EQ(r.held->entries.size(), 5u);
  EXPECT_EQ(ops.blockedFor, "198.18.3.1");
  EXPECT_TRUE(ops.ipv6Blocked);
  EXPECT_TRUE(ops.filter);
  EXPECT_EQ(ops.Count("198.18.3.1", 32), 1u);
  EXPECT_EQ(ops.Count("0.0.0.0", 1), 0u);
  EXPECT_TRUE(filesIn(dir.path()).empty());

  // Taken over by the next run: blocking, until its Restore lifts it all.
  fakes::FakeTime time;
  netcfg::Journal j;
  ASSERT_FALSE(j.Open(dir.path()));
  netcfg::Manager m(ops, time, &j);
  ops.filter.reset();  // as after a reboot: the block must come back
  ASSERT_FALSE(m.AdoptHeldBlock(*r.held));
  EXPECT_TRUE(m.Blocking());
  ASSERT_TRUE(ops.filter);
  EXPECT_TRUE(ops.filter->persistent);
  EXPECT_EQ(ops.filter->servers, (std::vector<netcfg::FilterEndpoint>{{"198.18.3.1", 8443}}));
  EXPECT_TRUE(ops.filter->tunnelIfName.empty());
  m.Restore();
  netcfg::DeleteHostRoute32(ops, "198.18.3.1");
  EXPECT_EQ(ops.blockedFor, "");
  EXPECT_FALSE(ops.filter);
  EXPECT_EQ(ops.Count("198.18.3.1", 32), 0u);
  EXPECT_TRUE(j.OpenEntries().empty());
}

// The route manager writes each change before making it, the mainland list
// as one entry, and leaves nothing open after a restore.
TEST_F(Recovery, ManagerJournalsItsChangesAndAKilledRunIsUndoneByTheNextStart) {
  ops.interfaces["tun0"] = 23;
  fakes::FakeTime time;
  fakes::FakeTunnel tunnel;
  netcfg::Journal j;
  ASSERT_FALSE(j.Open(dir.path()));
  std::vector<std::string> cidrs;
  for (int i = 0; i < 8000; ++i) cidrs.push_back("10." + std::to_string(i / 256) + "." + std::to_string(i % 256) + ".0/24");
  auto before = ops.table;
  {
    netcfg::Manager m(ops, time, &j);
    ASSERT_FALSE(m.Apply(tunnel, "tun0", true, cidrs, 0, "192.168.1.1"));
    auto open = j.OpenEntries();
    ASSERT_EQ(open.size(), 5u);
    EXPECT_EQ(open[0].kind, "bulk");
    EXPECT_EQ(open[0].fields.size(), 8001u);
    EXPECT_EQ(open[1], (JournalEntry{"route", {"0.0.0.0", "1", "192.168.99.50", "23"}}));
    EXPECT_EQ(open[3].kind, "block6");
    EXPECT_EQ(open[4].kind, "filter");
    std::string text = testsupport::ReadFile(j.Path());
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 6) << "a header and one line per change";
    // The run dies here: its journal stays.
  }
  // The same file as a run that no longer runs would have left it.
  std::string ours = j.Path(), left = testsupport::ReadFile(ours);
  j.Close();
  std::filesystem::remove(ours);
  testsupport::WriteFile(journal(), deadJournal(left.substr(left.find('\n') + 1)));
  ASSERT_EQ(filesIn(dir.path()), std::vector<std::string>{"changes-99.journal"});
  netcfg::Recovery r = netcfg::RecoverLeftovers(dir.path(), ops);
  EXPECT_EQ(r.restored, 5);
  EXPECT_EQ(ops.table.size(), before.size());
  EXPECT_FALSE(ops.filter);
  EXPECT_FALSE(ops.ipv6Blocked);

  // A run that restores leaves no journal.
  ASSERT_FALSE(j.Open(dir.path()));
  netcfg::Manager m(ops, time, &j);
  ASSERT_FALSE(m.Apply(tunnel, "tun0", true, cidrs, 0, "192.168.1.1"));
  m.Restore();
  EXPECT_TRUE(j.OpenEntries().empty());
  EXPECT_TRUE(filesIn(dir.path()).empty());
}

}  // namespace
