/*
 * Tests Windows-specific behaviour of RunProcess and OemToUtf8. A helper next to the test binary,
 * handle_lister.exe, receives handle values as hex arguments. It is first started with plain
 * CreateProcessW inheriting everything, as a control, and then through RunProcess, which must pass
 * on nothing but its output pipe. Several threads then run large-output children at once, and each
 * run must get back exactly its own output. Finally, text in the console's OEM code page must come
 * out as UTF-8 for the code pages the test knows.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "base/format.h"
#include "sys/cmdline.h"
#include "support/temp_dir.h"
#include "sys/sys.h"
#include "sys/win32_text.h"

namespace {

// The helper is looked up in the same folder as the running test executable.
std::string lister() { return sys::JoinPath(sys::DirOf(testsupport::SelfPath()), "handle_lister.exe"); }

TEST(RunProcessWin32, AChildInheritsOnlyItsPipe) {
  // Push the values of the handles under test above any a fresh child
  // opens for itself, so "open" in the child can only mean inherited.
  std::vector<HANDLE> filler, inheritable;
  // These events are created with no security attributes, so they are not inheritable. They only
  // use up low handle values.
  for (int i = 0; i < 300; ++i) filler.push_back(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  std::vector<std::string> args;
  for (int i = 0; i < 4; ++i) {
    inheritable.push_back(CreateEventW(&sa, TRUE, FALSE, nullptr));
    // Each handle value is formatted as hex text to be passed on the helper's command line.
    args.push_back(base::Sprintf("%x", static_cast<unsigned long long>(reinterpret_cast<ULONG_PTR>(inheritable.back()))));
  }

  // The control: a start that inherits everything hands all four over.
  std::vector<std::string> all{lister()};
  all.insert(all.end(), args.begin(), args.end());
  std::wstring cmd = sys::Wide(sys::JoinCommandLine(all));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // The TRUE argument lets the child inherit every inheritable handle, including the four events.
  ASSERT_TRUE(CreateProcessW(sys::Wide(lister()).c_str(), cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                             nullptr, nullptr, &si, &pi));
  WaitForSingleObject(pi.hProcess, 30000);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  // The control's exit code of 4 shows that the helper can see handles that really were inherited.
  EXPECT_EQ(code, 4u);

  auto r = sys::RunProcess(lister(), args, 30000);
  ASSERT_TRUE(r) << r.error().Text();
  // An exit code of 0 means none of the four events reached the child. The output must also start
  // with "stdout=pipe".
  EXPECT_EQ(r->exitCode, 0) << r->output;
  EXPECT_EQ(r->output.rfind("stdout=pipe", 0), 0u) << r->output;
  // The handles are closed only after both runs, so their values stay valid for the whole
  // comparison.
  for (HANDLE h : filler) CloseHandle(h);
  for (HANDLE h : inheritable) CloseHandle(h);
}

TEST(RunProcessWin32, ConcurrentRunsEachGetTheirFullOutput) {
  constexpr int kThreads = 3, kRuns = 4;
  // Each thread writes only its own slot, so no lock is needed. The slots are read only after
  // every thread is joined.
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < kRuns; ++i) {
        // Each thread uses a different fill letter, so output crossing between concurrent runs
        // would break the find. The 4 extra bytes allowed in the size check leave room for the
        // child's "|err" marker.
        std::string payload = base::Sprintf("run %d.%d ", t, i) + std::string(20000, static_cast<char>('a' + t));
        auto r = sys::RunProcess(testsupport::SelfPath(), {}, 60000, {}, {"MARLO_TEST_CHILD=print:" + payload});
        if (!r) {
          failures[t] += r.error().Text() + "\n";
        } else if (r->output.size() != payload.size() + 4 || r->output.find(payload) == std::string::npos) {
          failures[t] += base::Sprintf("run %d.%d: %d bytes\n", t, i, r->output.size());
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  for (const auto& f : failures) EXPECT_EQ(f, "");
}

TEST(OemText, ToolOutputIsReadInTheOemCodePage) {
  // "é" and "á" are 0x82 and 0xA0 in code page 437, and 936 reads
  // "\xC4\xE3\xBA\xC3" as "你好"; neither is valid UTF-8.
  UINT cp = GetOEMCP();
  if (cp == 437) EXPECT_EQ(sys::OemToUtf8("route: \x82\xA0"), "route: éá");
  else if (cp == 936) EXPECT_EQ(sys::OemToUtf8("\xC4\xE3\xBA\xC3"), "你好");
  else GTEST_SKIP() << "OEM code page " << cp;
  // Plain ASCII, CR LF included, must come through unchanged in either known code page.
  EXPECT_EQ(sys::OemToUtf8("plain ASCII\r\n"), "plain ASCII\r\n");
}

}  // namespace
