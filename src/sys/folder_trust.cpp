/*
 * Judges, from facts gathered by its caller, whether a folder may be used as it is. WhyUntrusted
 * returns an empty string when it finds nothing to object to, or else its first objection.
 * PlanFolder combines that with whether the process may build the folder: use it, create it, move
 * it aside and create it, or refuse. MovedAsideName gives the name the moved folder takes.
 */
#include "sys/folder_trust.h"

#include "base/format.h"

namespace sys {
namespace {

// Users and Other are the only principals outside this set.
bool privileged(Principal p) {
  return p == Principal::System || p == Principal::Administrators || p == Principal::TrustedInstaller ||
         p == Principal::Self;
}

const char* name(Principal p) {
  switch (p) {
    case Principal::System: return "SYSTEM";
    case Principal::Administrators: return "Administrators";
    case Principal::TrustedInstaller: return "TrustedInstaller";
    case Principal::Self: return "the running account";
    case Principal::Users: return "users";
    case Principal::Other: return "another account";
  }
  // Reached only by a value outside the listed enumerators.
  return "?";
}

}  // namespace

std::string WhyUntrusted(const FolderFacts& f) {
  // The checks run in this order and the first that fails is the reason; a link is reported before
  // its directory flag is looked at.
  if (f.reparsePoint) return "it is a link (junction or symbolic link)";
  if (!f.directory) return "it is not a directory";
  if (!privileged(f.owner)) return base::Sprintf("its owner is %s", name(f.owner));
  if (!f.daclPresent) return "it has no access list (everyone may write)";
  // Entries are checked in order, and the first offending one is reported. A denial aimed at an
  // unprivileged principal passes, as does an allow for one without write-like bits, such as read
  // access for users.
  for (const auto& ace : f.aces) {
    switch (ace.kind) {
      case AceKind::Other:
        return base::Sprintf("an unexpected entry for %s", name(ace.who));
      case AceKind::Deny:
        // A denial of the administrators' own rights would block repairs.
        if (privileged(ace.who)) return base::Sprintf("it denies rights to %s", name(ace.who));
        break;
      case AceKind::Allow:
        if (!privileged(ace.who) && (ace.mask & kWriteLikeRights))
          return base::Sprintf("%s may write to it (rights 0x%x)", name(ace.who), ace.mask);
        break;
    }
  }
  return {};
}

FolderPlan PlanFolder(const FolderFacts& f, bool mayBuild) {
  if (!f.exists) {
    if (mayBuild) return {FolderStep::Create, {}};
    return {FolderStep::Refuse, "it does not exist and this process is not elevated"};
  }
  // A file in the folder's place is not ours to move.
  if (!f.directory && !f.reparsePoint) return {FolderStep::Refuse, "it is not a directory"};
  std::string why = WhyUntrusted(f);
  if (why.empty()) return {FolderStep::Use, {}};
  if (mayBuild) return {FolderStep::MoveAsideAndCreate, why};
  return {FolderStep::Refuse, why};
}

std::string MovedAsideName(const std::string& dir, std::int64_t unixSeconds, int attempt) {
  std::string base = dir;
  while (base.size() > 1 && (base.back() == '/' || base.back() == '\\')) base.pop_back();
  // Attempt 0 gives dir.untrusted-T; later attempts give dir.untrusted-T-1, dir.untrusted-T-2, and
  // so on.
  if (attempt == 0) return base::Sprintf("%s.untrusted-%d", base, unixSeconds);
  return base::Sprintf("%s.untrusted-%d-%d", base, unixSeconds, attempt);
}

}  // namespace sys
