#pragma once
// The answer of the client's last-chance crash filter, after it has logged
// the crash. Values as the system defines them: 1 runs the handler (the
// process ends quietly, no error-reporting dialog), 0 searches on (the
// system's dialog), -1 resumes execution.

namespace sys {

inline constexpr long kCrashExecuteHandler = 1;
inline constexpr long kCrashContinueSearch = 0;

// previousIsRuntime: the filter we replaced belongs to the C runtime linked
// into our own program. That handler answers "search on" for faults it does
// not translate into signals (an access violation among them), which would
// bring up the dialog the client promises not to show; its "search on" is
// taken as ours. Any other previous filter's answer is kept.
inline long CrashFilterAnswer(bool hasPrevious, bool previousIsRuntime, long previousAnswer) {
  if (!hasPrevious) return kCrashExecuteHandler;
  if (previousIsRuntime && previousAnswer == kCrashContinueSearch) return kCrashExecuteHandler;
  return previousAnswer;
}

}  // namespace sys
