// Connect latency and tunnel throughput of the client's session, for
// bench/vpn_lab.sh, which measures the openconnect command line the same way
// in the same lab and prints the ratios.
//   vpn_connect_bench NATIVE_DIR SERVER_URL RUNS [COMMAND ARGS...]
// Prints "connect_ms <median>", the wall-clock time the first connect was
// done ("first_connected_unix_ns"), and, with a command, runs it once while the
// tunnel is up and prints its output.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "native/openconnect.h"
#include "netcfg/netcfg.h"
#include "sys/sys.h"
#include "vpn/helpers.h"
#include "vpn/session.h"

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "-wintun-smoke") return native::RunWintunSmoke();
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s NATIVE_DIR SERVER_URL RUNS [COMMAND ARGS...]\n", argv[0]);
    return 2;
  }
  std::string dir = argv[1], server = argv[2];
  int runs = std::stoi(argv[3]);
  sys::SetDllDir(dir);
  if (base::Error err = native::LoadOpenConnect(); err || native::InitSSL() != 0) {
    std::fprintf(stderr, "load: %s\n", err.Text().c_str());
    return 1;
  }
  std::string stage = (std::filesystem::temp_directory_path() / "marlo-bench-stage").string();
  // As the product runs: every change written to the journal first.
  std::string journalDir = (std::filesystem::temp_directory_path() / "marlo-bench-journal").string();
  std::filesystem::create_directories(journalDir);
  (void)netcfg::ChangeJournal().Open(journalDir);
  vpn::Environment env = vpn::SystemEnvironment();
  env.stageScript = [stage](const std::string& d) { return vpn::ensureAsciiVpncScriptIn(d, stage); };
  vpn::Session session(dir, vpn::LoadedLibrary(), netcfg::SystemNetOps(), base::SystemClock(), base::ThreadTasks(),
                       base::ThreadTasks(), env);
  session.Log = [](const std::string& level, const std::string& text) {
    if (level != "Info") std::fprintf(stderr, "[%s] %s\n", level.c_str(), text.c_str());
  };
  vpn::Options opt;
  opt.ServerURL = server;
  opt.Username = "alice";
  opt.Password = "secret";

  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    if (base::Error err = session.Connect(opt)) {
      std::fprintf(stderr, "connect: %s\n", err.Text().c_str());
      return 1;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    // For a caller that timed this process from its start.
    if (i == 0)
      std::printf("first_connected_unix_ns %lld\n",
                  static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                             std::chrono::system_clock::now().time_since_epoch())
                                             .count()));
    if (i + 1 < runs || argc == 4) session.Disconnect();
  }
  std::sort(ms.begin(), ms.end());
  std::printf("connect_ms %.1f\n", ms[ms.size() / 2]);
  if (argc > 4) {
    std::vector<std::string> args(argv + 5, argv + argc);
    auto r = sys::RunProcess(argv[4], args, 120000);
    std::printf("%s", r ? r->output.c_str() : r.error().Text().c_str());
    session.Disconnect();
  }
  std::filesystem::remove_all(stage);
  std::filesystem::remove_all(journalDir);
  return 0;
}
