#pragma once
// What orrelin-mls tells the person at the terminal, on standard error: while it projects, a progress
// line (points done, rate, time left) rewritten a few times a second, only when standard error is a
// terminal; at the end a one-line summary (points read, projected, unstable, seconds per phase). Both
// are silenced by --quiet. Standard output carries data only.

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace batch {

class ProgressLine {
 public:
  // Shows nothing unless enabled (the caller passes !quiet && isatty(2)).
  ProgressLine(bool enabled, std::size_t total);
  ~ProgressLine();
  // Called with the number of points done; redraws at most every 0.25 s.
  void update(std::size_t done);
  // Erases the line.
  void finish();

 private:
  bool enabled_;
  bool shown_ = false;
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
