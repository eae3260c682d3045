// The helper threads of the fits' passes: each part runs exactly once, and the background helper runs
// below the process's priority while the shared one does not.

#include "fit/fitThreads.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace {

struct Record {
  std::atomic<int> runs[2] = {0, 0};
  std::atomic<long> thread[2] = {0, 0};
  std::atomic<int> nice[2] = {0, 0};

  static void task(void* self, int part) {
    Record& r = *static_cast<Record*>(self);
    const long tid = syscall(SYS_gettid);
    r.runs[part]++;
    r.thread[part] = tid;
    r.nice[part] = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    // Part 0 runs on the caller: a moment gives the helper time to take part 1.
    if (part == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
};

// Runs until part 1 ran on a thread other than the caller's (the caller takes it itself when the
// helper has not started it in time); returns that record's nice value of part 1, or -100 if the
// helper never took it.
template <class Run>
int niceOfHelper(const Run& run) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    Record record;
    run(&record);
    EXPECT_EQ(record.runs[0], 1);
    EXPECT_EQ(record.runs[1], 1);
    if (record.thread[1] != record.thread[0]) return record.nice[1];
  }
  return -100;
}

TEST(FitThreadsTest, TheBackgroundHelperRunsBelowTheProcessPriorityAndTheSharedOneDoesNot) {
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one core: no helper threads";
  const int process = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
  const int background = niceOfHelper([](Record* r) { fitthreads::runTwoPartsInBackground(&Record::task, r); });
  const int shared = niceOfHelper([](Record* r) { fitthreads::runTwoParts(&Record::task, r, true); });
  EXPECT_EQ(background, std::min(process + 10, 19));
  EXPECT_EQ(shared, process);

  // Not parallel: both parts on the caller.
  Record alone;
  fitthreads::runTwoParts(&Record::task, &alone, false);
  EXPECT_EQ(alone.runs[0], 1);
  EXPECT_EQ(alone.runs[1], 1);
  EXPECT_EQ(alone.thread[0], alone.thread[1]);
}

}  // namespace
