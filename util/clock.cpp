/*
 * Reads the system clock in whole milliseconds, behind a replaceable function pointer; 12345 ms
 * becomes 12.345.
 */
#include "util/clock.h"

#include <chrono>

double wallClockSeconds() {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  return static_cast<double>(ms / 1000) + static_cast<double>(ms % 1000) / 1000.0;
}

ClockFunction currentTime = wallClockSeconds;
