#include "sys/console_plan.h"

namespace sys {

ConsolePlan PlanConsole(const ConsoleStart& s, bool hasConsole) {
  ConsolePlan p;
  if (!hasConsole) return p;  // nothing to reopen onto
  p.reopenIn = s.in == StreamKind::Missing;
  p.reopenOut = s.out == StreamKind::Missing;
  p.reopenErr = s.err == StreamKind::Missing;
  // After reopening, a stream is a console exactly when it was missing or
  // already one; only then does the code page matter.
  auto console = [](StreamKind k) { return k != StreamKind::FileOrPipe; };
  p.utf8CodePage = console(s.out) || console(s.err);
  return p;
}

WriteWay ChooseWriteWay(StreamKind target) {
  switch (target) {
    case StreamKind::Console: return WriteWay::Wide;
    case StreamKind::FileOrPipe: return WriteWay::Bytes;
    case StreamKind::Missing: return WriteWay::Drop;
  }
  return WriteWay::Drop;
}

}  // namespace sys
