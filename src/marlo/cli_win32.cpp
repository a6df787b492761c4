/*
 * Answers nothing for any arguments in this platform's build.
 */
#include "marlo/cli.h"

namespace marlo {

std::optional<int> RunUserCommand(const std::vector<std::string>&) { return std::nullopt; }

}  // namespace marlo
