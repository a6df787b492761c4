#pragma once
// Process entry: switch dispatch, the windowed start-up sequence and the
// fatal-error box.

#include <string>
#include <vector>

namespace marlo {

// The build version, also shown by the shell.
extern const char* const version;

// Runs the process for these arguments (those after the program path) and
// returns its exit code.
int Main(const std::vector<std::string>& args);

bool isCLIMode(const std::vector<std::string>& args);
void attachCLIConsole();
// Logs the message, shows the error box captioned "澜桥速联" with the log path
// and prints the message to standard error. Returns; the caller ends.
void fatal(const std::string& message);

// The message box text of fatal (same in both UI languages).
std::string fatalBoxText(const std::string& message, const std::string& logPath);

}  // namespace marlo
