// Cleanup of orrelin-mls on SIGINT, SIGTERM and SIGHUP, on a thread that waits for them.

#include "batch/interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

namespace batch::interrupt {
namespace {

std::mutex lock;
std::vector<std::string> temporaries;  // guarded by lock

const int SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

void wait(sigset_t set) {
  int signal = 0;
  while (sigwait(&set, &signal) != 0) {
  }
  std::lock_guard<std::mutex> guard(lock);  // held until _exit: no rename after this point
  for (const std::string& temporary : temporaries) unlink(temporary.c_str());
  const char* name = signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "SIGHUP";
  char line[96];
  const int n = std::snprintf(line, sizeof line, "\r\033[Korrelin-mls: interrupted by %s\n", name);
  // The escape clears a progress line on a terminal; elsewhere the line starts plainly.
  const int skip = isatty(2) ? 0 : 4;
  if (n > skip) (void)!write(2, line + skip, static_cast<std::size_t>(n - skip));
  _exit(128 + signal);
}

}  // namespace

void install() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : SIGNALS) {
    struct sigaction current;
    if (sigaction(s, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    sigaddset(&set, s);
  }
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread(wait, set).detach();
}

void addTemporary(const std::string& path) {
  std::lock_guard<std::mutex> guard(lock);
  temporaries.push_back(path);
}

int renameAndClear(const std::string& from, const std::string& to) {
  std::lock_guard<std::mutex> guard(lock);
  const int result = std::rename(from.c_str(), to.c_str());
  if (result == 0) std::erase(temporaries, from);
  return result;
}

void removeTemporary(const std::string& path) {
  std::lock_guard<std::mutex> guard(lock);
  std::erase(temporaries, path);
}

}  // namespace batch::interrupt
