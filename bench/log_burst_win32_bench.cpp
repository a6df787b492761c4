// A burst of session-log lines into the real shell on the Win32 layer:
// four threads post 10,000 lines while the log window is open. Reports the
// UI thread's CPU time per line, against appending the same lines straight
// into the log view (the floor), and how long the main window takes to
// answer a message during the burst.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "ui/app.h"
#include "ui/ids.h"
#include "ui/layer/win32/layer_win32.h"

namespace {

// Both the floor and the burst use kThreads * kPerThread = 10,000 lines, so their per-line costs
// compare directly.
constexpr int kThreads = 4;
constexpr int kPerThread = 2500;

// FILETIME counts 100 ns units: the two halves are joined into one 64-bit count, and dividing by
// 1e7 gives seconds. Kernel and user time are summed.
double threadCpuSeconds(HANDLE thread) {
  FILETIME created, exited, kernel, user;
  GetThreadTimes(thread, &created, &exited, &kernel, &user);
  auto sec = [](FILETIME f) { return ((static_cast<ULONGLONG>(f.dwHighDateTime) << 32) | f.dwLowDateTime) / 1e7; };
  return sec(kernel) + sec(user);
}

std::string line(int thread, int i) {
  return "[Info] burst thread " + std::to_string(thread) + " line " + std::to_string(i) + " of the session log";
}

// Config loading yields a fixed en-US config and saving discards it, so the run reads and writes
// no real settings.
ui::ShellServices quietServices() {
  ui::ShellServices s = ui::ShellServices::System();
  s.loadConfig = [] {
    config::Loaded l;
    l.cfg.Language = "en-US";
    return l;
  };
  s.saveConfig = [](const config::Config&) { return base::Error(); };
  s.logPath = [] { return std::string("bench.log"); };
  return s;
}

}  // namespace

int main() {
  auto layer = ui::layer::win32::NewWin32Layer();
  ui::App app(*layer, base::SystemClock(), base::ThreadTasks(), quietServices(), nullptr, nullptr);
  if (auto err = app.start()) {
    std::fprintf(stderr, "start: %s\n", err.Text().c_str());
    return 1;
  }
  app.openLogWindow();
  HWND logView = GetDlgItem(reinterpret_cast<HWND>(app.logHwnd()), ui::idLogText);
  HWND mainWnd = reinterpret_cast<HWND>(app.hwnd);
  // GetCurrentThread yields a pseudo-handle that means whichever thread uses it. Duplicating it
  // gives a real handle to this UI thread, which the CPU readings below depend on.
  HANDLE uiThread;
  DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &uiThread, 0, FALSE,
                  DUPLICATE_SAME_ACCESS);
  DWORD uiThreadId = GetCurrentThreadId();

  // The floor: the same number of lines appended straight into a view.
  HWND floorWnd = CreateWindowExW(0, L"EDIT", L"", WS_OVERLAPPEDWINDOW | ES_MULTILINE | ES_AUTOHSCROLL | ES_READONLY,
                                  0, 0, 600, 400, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  double f0 = threadCpuSeconds(uiThread);
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kPerThread; ++i) {
      std::wstring w;
      for (char c : line(t, i) + "\r\n") w.push_back(static_cast<wchar_t>(c));
      // Setting the selection to -1 puts the caret at the end, so EM_REPLACESEL appends. Widening
      // char by char works because the lines are ASCII.
      SendMessageW(floorWnd, EM_SETSEL, static_cast<WPARAM>(-1), -1);
      SendMessageW(floorWnd, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(w.c_str()));
    }
  }
  // For example, 0.2 s of UI-thread CPU over 10,000 lines gives 20 us per line.
  double floorPerLine = (threadCpuSeconds(uiThread) - f0) / (kThreads * kPerThread);
  DestroyWindow(floorWnd);

  std::atomic<bool> done{false};
  std::atomic<long long> worstProbeUs{0};
  // The watcher drives the burst from other threads while this thread runs the message loop, and
  // it ends that loop by posting WM_QUIT.
  std::thread watcher([&] {
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
      posters.emplace_back([&app, t] {
        for (int i = 0; i < kPerThread; ++i) app.poster().postLog(line(t, i));
      });
    }
    std::thread probe([&] {
      while (!done) {
        wchar_t buf[64];
        DWORD_PTR result = 0;
        auto t0 = std::chrono::steady_clock::now();
        // SendMessageTimeoutW returns only once the UI thread has handled WM_GETTEXT, so its
        // latency is the main window's responsiveness, capped at 5 s.
        SendMessageTimeoutW(mainWnd, WM_GETTEXT, 64, reinterpret_cast<LPARAM>(buf), SMTO_NORMAL, 5000, &result);
        long long us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
        worstProbeUs = std::max(worstProbeUs.load(), us);
        Sleep(5);
      }
    });
    for (auto& p : posters) p.join();
    app.poster().postLog("END");
    // Every line in the view: the file line, the burst, END and the empty last line.
    const LRESULT want = kThreads * kPerThread + 3;
    // Polls every 5 ms, 12,000 times, so it gives up after about 60 s.
    for (int i = 0; i < 60000 / 5; ++i) {
      DWORD_PTR count = 0;
      SendMessageTimeoutW(logView, EM_GETLINECOUNT, 0, 0, SMTO_NORMAL, 5000, &count);
      if (static_cast<LRESULT>(count) >= want) break;
      Sleep(5);
    }
    // The probe is stopped and joined before WM_QUIT, so it never measures a window whose loop has
    // ended.
    done = true;
    probe.join();
    PostThreadMessageW(uiThreadId, WM_QUIT, 0, 0);
  });

  double c0 = threadCpuSeconds(uiThread);
  auto w0 = std::chrono::steady_clock::now();
  layer->run();
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
  // The divisor is 10,001 because END is posted too; the CPU counted includes all UI work done
  // during the loop.
  double perLine = (threadCpuSeconds(uiThread) - c0) / (kThreads * kPerThread + 1);
  watcher.join();

  LRESULT viewLines = SendMessageW(logView, EM_GETLINECOUNT, 0, 0);
  std::printf("lines posted %d, in memory %zu, in the view %ld (file line and trailing empty line included)\n",
              kThreads * kPerThread + 1, app.logLines().size(), static_cast<long>(viewLines));
  std::printf("UI thread per line: %.1f us (goal < 50); straight append: %.1f us; ratio %.2fx\n", perLine * 1e6,
              floorPerLine * 1e6, floorPerLine > 0 ? perLine / floorPerLine : 0.0);
  std::printf("burst wall time %.2f s; slowest answer of the main window during it: %.1f ms (goal < 100)\n", wall,
              worstProbeUs.load() / 1000.0);
  return 0;
}
