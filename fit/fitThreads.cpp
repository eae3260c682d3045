#include "fit/fitThreads.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace fitthreads {
namespace {

// How long the helper keeps polling for the next part before it sleeps.
constexpr auto SPIN_TIME = std::chrono::microseconds(200);

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Part 1 of job g is claimed once, by the helper or by the caller when the helper has not started it
// by the time part 0 is done (the helper may be asleep or descheduled): claim_ holds 4 g + state.
constexpr std::uint64_t OPEN = 0, HELPER = 1, CALLER = 2;

// How much lower than the process's the background helper's priority is.
constexpr int BACKGROUND_NICE = 10;

class Helper {
 public:
  explicit Helper(int niceIncrement = 0) : thread_([this, niceIncrement] { loop(niceIncrement); }) {}

  // False when another caller holds the helper; the caller then runs part 1 itself.
  bool run(void (*task)(void*, int), void* context) {
    std::unique_lock<std::mutex> claim(busy_, std::try_to_lock);
    if (!claim.owns_lock()) return false;
    const std::uint64_t generation = posted_.load(std::memory_order_relaxed) + 1;
    task_ = task;
    context_ = context;
    claim_.store(4 * generation + OPEN);
    posted_.store(generation);
    // The helper announces its sleep under the mutex before it checks posted_ again, so either it
    // sees the new generation or this caller sees it asleep and wakes it.
    if (sleeping_.load()) {
      std::lock_guard<std::mutex> lock(mutex_);
      wake_.notify_one();
    }
    task(context, 0);
    std::uint64_t open = 4 * generation + OPEN;
    if (claim_.compare_exchange_strong(open, 4 * generation + CALLER)) {
      task(context, 1);
      return true;
    }
    // The helper has part 1: wait for it; it reads the context until it is done. Past a short spin
    // the caller sleeps, which leaves its core idle for the helper should that have been preempted.
    const auto done = static_cast<std::uint32_t>(generation);
    for (unsigned spins = 0;; ++spins) {
      const std::uint32_t finished = finished_.load(std::memory_order_acquire);
      if (finished == done) break;
      if (spins < 4096) {
        cpuRelax();
      } else {
        finished_.wait(finished, std::memory_order_acquire);
      }
    }
    return true;
  }

 private:
  void loop(int niceIncrement) {
    // Linux schedules threads one by one: this lowers the helper's priority alone, to niceIncrement
    // below the process's main thread (whatever the thread that started it had).
    if (niceIncrement > 0) {
      const auto self = static_cast<id_t>(syscall(SYS_gettid));
      const int wanted = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid())) + niceIncrement;
      if (getpriority(PRIO_PROCESS, self) < wanted) setpriority(PRIO_PROCESS, self, wanted);
    }
    std::uint64_t seen = 0;
    for (;;) {
      const std::uint64_t generation = waitForWork(seen);
      seen = generation;
      std::uint64_t open = 4 * generation + OPEN;
      if (!claim_.compare_exchange_strong(open, 4 * generation + HELPER)) continue;  // taken or outdated
      task_(context_, 1);
      finished_.store(static_cast<std::uint32_t>(generation), std::memory_order_release);
      finished_.notify_one();
    }
  }

  std::uint64_t waitForWork(std::uint64_t seen) {
    const auto until = std::chrono::steady_clock::now() + SPIN_TIME;
    for (unsigned spins = 1;; ++spins) {
      const std::uint64_t generation = posted_.load();
      if (generation != seen) return generation;
      if (spins % 256 == 0 && std::chrono::steady_clock::now() > until) break;
      cpuRelax();
    }
    std::unique_lock<std::mutex> lock(mutex_);
    sleeping_.store(true);
    wake_.wait(lock, [&] { return posted_.load() != seen; });
    sleeping_.store(false);
    return posted_.load();
  }

  std::mutex busy_;  // held by the caller whose pass the helper serves
  std::mutex mutex_;
  std::condition_variable wake_;
  std::atomic<std::uint64_t> posted_{0};
  std::atomic<std::uint64_t> claim_{0};
  std::atomic<std::uint32_t> finished_{0};  // low bits of the last generation the helper finished
  std::atomic<bool> sleeping_{false};
  void (*task_)(void*, int) = nullptr;
  void* context_ = nullptr;
  std::thread thread_;  // last: started once every other member is initialised
};

// Never destroyed: the thread sleeps until the process ends, and a pass run from a static destructor
// still finds its helper.
Helper* helper() {
  static Helper* const instance = std::thread::hardware_concurrency() >= 2 ? new Helper : nullptr;
  return instance;
}

Helper* backgroundHelper() {
  static Helper* const instance = std::thread::hardware_concurrency() >= 2 ? new Helper(BACKGROUND_NICE) : nullptr;
  return instance;
}

// Part 1 on h where it takes it; otherwise both parts on the calling thread.
void runWith(Helper* h, void (*task)(void* context, int part), void* context) {
  if (h && h->run(task, context)) return;
  task(context, 0);
  task(context, 1);
}

}  // namespace

void runTwoPartsInBackground(void (*task)(void* context, int part), void* context) {
  runWith(backgroundHelper(), task, context);
}

void runTwoParts(void (*task)(void* context, int part), void* context, bool parallel) {
  runWith(parallel ? helper() : nullptr, task, context);
}

}  // namespace fitthreads
