// Linux: the three signals are blocked in every thread (threads inherit the
// mask of the one that makes them) and taken by sigwait on a thread of
// their own, so no library thread can be the one a signal ends.
#include <pthread.h>
#include <signal.h>

#include <thread>

#include "sys/stop.h"

namespace sys {

void InstallStopHandler(std::function<void(int exitCode)> onStop, base::Millis) {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, sig);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set, onStop = std::move(onStop)] {
    bool fired = false;
    for (;;) {
      int sig = 0;
      if (sigwait(&set, &sig) != 0 || fired) continue;
      fired = true;  // a second Ctrl-C must not cut the restore short
      onStop(128 + sig);
    }
  }).detach();
}

void StopHandled() {}

}  // namespace sys
