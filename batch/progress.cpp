// Progress line and phase times of orrelin-mls.

#include "batch/progress.h"

#include <cmath>

namespace batch {

// Reports the advance of a long step on standard error and adds up seconds per named phase.
// Callers pass running totals to update, which draws nothing until enough time has passed since
// the last line; show formats the line and restarts that interval. finish takes effect once,
// whether called directly or from the destructor, and later updates are ignored. Phase times are a
// separate list, joined into one string on request.
double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

ProgressLine::ProgressLine(bool enabled, std::size_t total, bool terminal, const char* action, const char* unit)
    : enabled_(enabled), terminal_(terminal), action_(action), unit_(unit), total_(total), start_(std::chrono::steady_clock::now()), last_(start_) {
  // On a terminal nothing is drawn yet: last_ equals start_, so a run shorter than 250 ms leaves
  // no trace there.
  if (enabled_ && !terminal_) show(0, start_);
}

ProgressLine::~ProgressLine() { finish(); }

void ProgressLine::update(std::size_t done) {
  if (!enabled_ || finished_) return;
  // Stored before the interval test, so that finish can write the latest count to a log even when
  // this call draws nothing.
  done_ = done;
  auto now = std::chrono::steady_clock::now();
  if (now - last_ < (terminal_ ? std::chrono::milliseconds(250) : std::chrono::milliseconds(10000))) return;
  show(done, now);
}

void ProgressLine::show(std::size_t done, std::chrono::steady_clock::time_point now) {
  last_ = now;
  double elapsed = std::chrono::duration<double>(now - start_).count();
  double rate = elapsed > 0 ? done / elapsed : 0.0;
  char left[32] = "?";
  if (rate > 0) {
    // For example, 2000 of 10000 done after 20 s is a rate of 100 per second, which leaves 80 s,
    // shown as 1:20.
    double seconds = (total_ - done) / rate;
    std::snprintf(left, sizeof left, "%d:%02d", static_cast<int>(seconds / 60), static_cast<int>(seconds) % 60);
  }
  double percent = total_ > 0 ? 100.0 * done / total_ : 100.0;
  if (terminal_)
    std::fprintf(stderr, "\r\033[K%s: %zu of %zu %s (%.0f%%), %.3g %s/s, %s left", action_, done, total_, unit_,
                 percent, rate, unit_, left);
  else
    std::fprintf(stderr, "orrelin-mls: %s: %zu of %zu %s (%.0f%%), %.3g %s/s, %s left\n", action_, done, total_,
                 unit_, percent, rate, unit_, left);
  std::fflush(stderr);
  shown_ = true;
}

void ProgressLine::finish() {
  if (!enabled_ || finished_) return;
  finished_ = true;
  if (!terminal_) {
    show(done_, std::chrono::steady_clock::now());
    return;
  }
  if (!shown_) return;
  std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
  shown_ = false;
}

void PhaseTimes::add(const std::string& phase, double seconds) {
  for (auto& p : phases_)
    if (p.first == phase) {
      p.second += seconds;
      return;
    }
  phases_.emplace_back(phase, seconds);
}

std::string PhaseTimes::text() const {
  std::string out;
  for (const auto& [phase, seconds] : phases_) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s%s %.3g s", out.empty() ? "" : ", ", phase.c_str(), seconds);
    out += buffer;
  }
  return out;
}

}  // namespace batch
