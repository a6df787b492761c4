/*
 * Checks PlanFolder, which turns a FolderFacts snapshot of a folder into a FolderPlan step and a
 * reason. The snapshot covers existence, type, owner, access entries, access-list presence and
 * link status. Each case starts from the protected baseline and applies exactly one change, so
 * every expectation isolates that change. The plan is computed twice from the same facts, once
 * elevated and once plain. In these cases an unsafe but repairable folder means MoveAsideAndCreate
 * when elevated and Refuse when plain, a missing one means Create or Refuse, and a file in the
 * folder's place is refused either way. MovedAsideName's output is also checked.
 */
#include <gtest/gtest.h>

#include "sys/folder_trust.h"

namespace {

using sys::AceKind;
using sys::FolderFacts;
using sys::FolderStep;
using sys::Principal;

// The folder the client creates: owner Administrators, SYSTEM and
// Administrators full control, Users read and execute, nothing inherited.
FolderFacts protectedFolder() {
  // The baseline passes as it stands; the first case confirms that both plans are Use with no
  // reason.
  FolderFacts f;
  f.exists = true;
  f.directory = true;
  f.owner = Principal::Administrators;
  // The masks are compared only as the numbers the reasons quote. For example, the "users may add
  // files" case ORs 0x2 into 0x1200a9, giving the 0x1200ab its reason names.
  f.aces = {{AceKind::Allow, Principal::System, 0x1f01ff},
            {AceKind::Allow, Principal::Administrators, 0x1f01ff},
            {AceKind::Allow, Principal::Users, 0x1200a9}};
  return f;
}

TEST(FolderTrust, PlanForEachKindOfFolder) {
  // The change function edits the baseline in place. elevated and plain are the expected steps,
  // and why is the reason expected from the plain plan only.
  struct Case {
    const char* name;
    void (*change)(FolderFacts&);
    FolderStep elevated, plain;
    const char* why;
  } cases[] = {
      {"as created", [](FolderFacts&) {}, FolderStep::Use, FolderStep::Use, ""},
      {"owned by SYSTEM", [](FolderFacts& f) { f.owner = Principal::System; }, FolderStep::Use, FolderStep::Use, ""},
      {"owned by the servicing account", [](FolderFacts& f) { f.owner = Principal::TrustedInstaller; },
       FolderStep::Use, FolderStep::Use, ""},
      {"missing", [](FolderFacts& f) { f = FolderFacts{}; }, FolderStep::Create, FolderStep::Refuse,
       "it does not exist and this process is not elevated"},
      {"created first by a user", [](FolderFacts& f) { f.owner = Principal::Other; },
       FolderStep::MoveAsideAndCreate, FolderStep::Refuse, "its owner is another account"},
      {"owned by the users group", [](FolderFacts& f) { f.owner = Principal::Users; },
       FolderStep::MoveAsideAndCreate, FolderStep::Refuse, "its owner is users"},
      {"a junction", [](FolderFacts& f) { f.reparsePoint = true; }, FolderStep::MoveAsideAndCreate,
       FolderStep::Refuse, "it is a link (junction or symbolic link)"},
      {"a file in its place", [](FolderFacts& f) { f.directory = false; }, FolderStep::Refuse, FolderStep::Refuse,
       "it is not a directory"},
      {"no access list", [](FolderFacts& f) { f.daclPresent = false; }, FolderStep::MoveAsideAndCreate,
       FolderStep::Refuse, "it has no access list (everyone may write)"},
      {"owned by our own elevated account", [](FolderFacts& f) { f.owner = Principal::Self; }, FolderStep::Use,
       FolderStep::Use, ""},
      {"inherits the creator-owner entry of ProgramData",
       [](FolderFacts& f) { f.aces.push_back({AceKind::Allow, Principal::Other, 0x1f01ff}); },
       FolderStep::MoveAsideAndCreate, FolderStep::Refuse, "another account may write to it (rights 0x1f01ff)"},
      {"users may add files", [](FolderFacts& f) { f.aces[2].mask |= 0x2; }, FolderStep::MoveAsideAndCreate,
       FolderStep::Refuse, "users may write to it (rights 0x1200ab)"},
      {"someone may change the rights",
       [](FolderFacts& f) { f.aces.push_back({AceKind::Allow, Principal::Other, 0x40000}); },
       FolderStep::MoveAsideAndCreate, FolderStep::Refuse, "another account may write to it (rights 0x40000)"},
      {"everyone full control", [](FolderFacts& f) { f.aces.push_back({AceKind::Allow, Principal::Users, 0x10000000}); },
       FolderStep::MoveAsideAndCreate, FolderStep::Refuse, "users may write to it (rights 0x10000000)"},
      {"administrators denied", [](FolderFacts& f) { f.aces.insert(f.aces.begin(), {AceKind::Deny, Principal::Administrators, 0x40000}); },
       FolderStep::MoveAsideAndCreate, FolderStep::Refuse, "it denies rights to Administrators"},
      {"a user denied reading", [](FolderFacts& f) { f.aces.insert(f.aces.begin(), {AceKind::Deny, Principal::Other, 0x1}); },
       FolderStep::Use, FolderStep::Use, ""},
      {"an entry of another kind", [](FolderFacts& f) { f.aces.push_back({AceKind::Other, Principal::Other, 0}); },
       FolderStep::MoveAsideAndCreate, FolderStep::Refuse, "an unexpected entry for another account"},
      {"read-only for another account", [](FolderFacts& f) { f.aces.push_back({AceKind::Allow, Principal::Other, 0x1200a9}); },
       FolderStep::Use, FolderStep::Use, ""},
  };
  // A fresh baseline for each case keeps one case's change from leaking into the next.
  for (const auto& c : cases) {
    FolderFacts f = protectedFolder();
    c.change(f);
    // Both plans come from identical facts, so any difference between them is due only to
    // elevation.
    sys::FolderPlan e = sys::PlanFolder(f, true), p = sys::PlanFolder(f, false);
    EXPECT_EQ(e.step, c.elevated) << c.name;
    EXPECT_EQ(p.step, c.plain) << c.name;
    // Only the plain plan's reason is compared. Wherever both steps are Use, the reason must be
    // empty.
    EXPECT_EQ(p.why, c.why) << c.name;
  }
}

TEST(FolderTrust, MovedAsideNamesStayBesideTheFolder) {
  // The suffix ".untrusted-" plus the first number is appended to the folder's own name. A second
  // number of 0 adds nothing, while 2 adds "-2".
  EXPECT_EQ(sys::MovedAsideName("C:\\ProgramData\\NimbarClient", 1700000000, 0),
            "C:\\ProgramData\\NimbarClient.untrusted-1700000000");
  // The trailing slash is dropped, so the moved-aside name sits beside the folder rather than
  // inside it.
  EXPECT_EQ(sys::MovedAsideName("/var/lib/NimbarClient/", 5, 2), "/var/lib/NimbarClient.untrusted-5-2");
}

}  // namespace
