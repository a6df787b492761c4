#pragma once
// Folders as another user could have left them in ProgramData: owned by
// someone else with rights for everyone, or a junction to elsewhere.

#include <string>

namespace testsupport {

// Creates dir owned by an ordinary account (where the system keeps owners)
// with full control for everyone.
bool MakeForeignFolder(const std::string& dir);
// Creates link as a junction (mount point) to target. False when the file
// system does not support junctions.
bool MakeJunction(const std::string& link, const std::string& target);

}  // namespace testsupport
