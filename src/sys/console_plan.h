#pragma once
// What a console diagnostic run does with its standard streams, decided from
// what each stream is when it starts. A stream the user redirected (to a file
// or a pipe) is kept as it is; only a stream with no usable handle is
// reopened on the console. Text reaches a console as UTF-16, so the console's
// code page does not garble it; a file or pipe gets the UTF-8 bytes.

namespace sys {

enum class StreamKind {
  Missing,     // no handle, or one that leads nowhere
  Console,     // a console screen buffer or input
  FileOrPipe,  // anything else: redirected by the user
};

struct ConsoleStart {
  StreamKind in = StreamKind::Missing, out = StreamKind::Missing, err = StreamKind::Missing;
};

struct ConsolePlan {
  bool reopenIn = false, reopenOut = false, reopenErr = false;
  // Switch the console's output code page to UTF-8 (for text that bypasses
  // our writer) and put the old one back when the process exits.
  bool utf8CodePage = false;
};

// hasConsole: the process has a console after attaching or allocating one.
ConsolePlan PlanConsole(const ConsoleStart& start, bool hasConsole);

enum class WriteWay { Wide, Bytes, Drop };
WriteWay ChooseWriteWay(StreamKind target);

}  // namespace sys
