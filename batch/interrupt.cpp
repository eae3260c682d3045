// Cleanup of orrelin-mls on SIGINT, SIGTERM and SIGHUP, on a thread that waits for them.

#include "batch/interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

namespace batch::interrupt {
namespace {

std::mutex lock;
std::string temporary;  // guarded by lock

const int SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

void wait(sigset_t set) {
  int signal = 0;
  while (sigwait(&set, &signal) != 0) {
  }
  std::lock_guard<std::mutex> guard(lock);  // held until _exit: no rename after this point
  if (!temporary.empty()) unlink(temporary.c_str());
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

void setTemporary(const std::string& path) {
  std::lock_guard<std::mutex> guard(lock);
  temporary = path;
}

int renameAndClear(const std::string& from, const std::string& to) {
  std::lock_guard<std::mutex> guard(lock);
  const int result = std::rename(from.c_str(), to.c_str());
  if (result == 0) temporary.clear();
  return result;
}

void clearTemporary() {
  std::lock_guard<std::mutex> guard(lock);
  temporary.clear();
}

}  // namespace batch::interrupt
