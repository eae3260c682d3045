#pragma once
// What orrelin-mls tells the person at the terminal, on standard error: while it projects, a progress
// line (points done, rate, time left; then, with --curve, the tracing's), when standard error is a terminal or --progress asks for it; at
// the end a one-line summary (points read, projected, unstable, seconds per phase). On a terminal the
// line is rewritten a few times a second and erased at the end; elsewhere (a log, a job scheduler's
// file) a whole line is written when the work starts, every 10 seconds, and when it ends. --quiet
// silences both unless --progress is given. Standard output carries data only.

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace batch {

class ProgressLine {
 public:
  // Shows nothing unless enabled; terminal: rewrite one line in place rather than write whole lines.
  // The line reads "ACTION: done of total UNIT (percent), rate UNIT/s, time left".
  ProgressLine(bool enabled, std::size_t total, bool terminal = true, const char* action = "projecting",
               const char* unit = "points");
  ~ProgressLine();
  // Called with the number of points done; redraws at most every 0.25 s (terminal) or 10 s.
  void update(std::size_t done);
  // Erases the line (terminal), or writes the last one.
  void finish();

 private:
  void show(std::size_t done, std::chrono::steady_clock::time_point now);
  bool enabled_, terminal_;
  const char *action_, *unit_;
  bool shown_ = false, finished_ = false;
  std::size_t done_ = 0;
  std::size_t total_;
  std::chrono::steady_clock::time_point start_, last_;
};

// Wall time of the named phases of a run, in the order they were first timed.
class PhaseTimes {
 public:
  void add(const std::string& phase, double seconds);
  std::string text() const;  // "read 0.41 s, index 0.05 s, ..."

 private:
  std::vector<std::pair<std::string, double>> phases_;
};

// Seconds since start.
double secondsSince(std::chrono::steady_clock::time_point start);

}  // namespace batch
