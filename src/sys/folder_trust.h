#pragma once
// Whether a folder that elevated code will load from or run from can be
// trusted, decided from a plain description of it so both platforms share
// one rule. A folder is trusted only when no one below the administrators
// can have put anything into it: a privileged owner (owners may always
// rewrite the rights), no ACE, inherited or not, that lets others write,
// delete or change rights, and not a link to somewhere else.

#include <cstdint>
#include <string>
#include <vector>

namespace sys {

enum class Principal {
  System,            // SYSTEM, or root
  Administrators,    // the Administrators group
  TrustedInstaller,  // the servicing account
  Self,              // the account running us, when we run elevated (or as root)
  Users,             // ordinary users, everyone, authenticated users
  Other,             // any other account or group
};

enum class AceKind { Allow, Deny, Other };

struct AceFacts {
  AceKind kind = AceKind::Allow;
  Principal who = Principal::Other;
  std::uint32_t mask = 0;
};

struct FolderFacts {
  bool exists = false;
  bool directory = false;
  bool reparsePoint = false;  // junction, symbolic link or mount point
  Principal owner = Principal::Other;
  bool daclPresent = true;  // a missing DACL grants everyone everything
  std::vector<AceFacts> aces;
};

// Rights that let the holder change what the folder holds or who may.
inline constexpr std::uint32_t kWriteLikeRights = 0x00000002u   // add file / write data
                                                  | 0x00000004u  // add sub-folder / append
                                                  | 0x00000010u  // write extended attributes
                                                  | 0x00000040u  // delete child
                                                  | 0x00000100u  // write attributes
                                                  | 0x00010000u  // delete
                                                  | 0x00040000u  // write DAC
                                                  | 0x00080000u  // write owner
                                                  | 0x02000000u  // maximum allowed
                                                  | 0x10000000u  // generic all
                                                  | 0x40000000u;  // generic write

// Empty when the folder is protected; otherwise why not, for the log.
std::string WhyUntrusted(const FolderFacts& facts);

enum class FolderStep {
  Use,                 // exists and is protected
  Create,              // missing: create it protected
  MoveAsideAndCreate,  // exists but untrusted: rename it away, create afresh
  Refuse,              // cannot be made safe by this process
};

struct FolderPlan {
  FolderStep step = FolderStep::Refuse;
  std::string why;  // for MoveAsideAndCreate and Refuse
};

// mayBuild: this process may create and repair the folder (elevated on
// Windows). Without it nothing is created or moved, and only a folder
// that is already protected is used.
FolderPlan PlanFolder(const FolderFacts& facts, bool mayBuild);

// The name an untrusted folder is moved to, beside it.
std::string MovedAsideName(const std::string& dir, std::int64_t unixSeconds, int attempt);

}  // namespace sys
