#pragma once
// The Linux product's command line (`marlo connect`, `marlo status`, ...,
// and `marlo service`, the privileged service). Windows keeps its switch
// dispatch unchanged: there this answers nothing.

#include <optional>
#include <string>
#include <vector>

namespace marlo {

// The exit code when args name a command (or a bad one: the usage, 2);
// nothing for a diagnostic switch. On Linux no arguments open the desktop
// window; Windows answers nothing for them.
std::optional<int> RunUserCommand(const std::vector<std::string>& args);

// `marlo service`: serves the socket until SIGTERM; the exit code.
int RunService();

}  // namespace marlo
