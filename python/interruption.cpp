// Signals and progress reports during the module's calls that run without the GIL.

#include "python/interruption.h"

namespace orrelin_python {

namespace py = pybind11;

namespace {
constexpr std::chrono::milliseconds INTERVAL{100};
}

// None becomes a null object, so progress_ tests false when there is nothing to call.
Interruption::Interruption(py::object progress)
    : progress_(progress.is_none() ? py::object() : std::move(progress)),
      next_(std::chrono::steady_clock::now() + INTERVAL) {
  if (progress_ && !PyCallable_Check(progress_.ptr())) throw py::type_error("progress: expected a callable or None");
}

bool Interruption::report(std::size_t done) {
  try {
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    if (progress_ && done > reported_) {
      const std::size_t step = done - reported_;
      // Recorded before the call: with 64 and then 192 points done, progress gets 64 and then 128.
      reported_ = done;
      progress_(step);
    }
  } catch (py::error_already_set& e) {
    error_.emplace(std::move(e));
    return false;
  }
  return true;
}

bool Interruption::poll(std::size_t done) {
  if (error_) return false;
  const auto now = std::chrono::steady_clock::now();
  // Until the interval is over, a poll costs one clock reading and leaves the GIL alone.
  if (now < next_) return true;
  bool go;
  {
    py::gil_scoped_acquire gil;
    go = report(done);
  }
  // Counted from the end of the report, so a slow callback does not use up the next interval.
  next_ = std::chrono::steady_clock::now() + INTERVAL;
  return go;
}

void Interruption::finish(std::size_t done) {
  if (!error_) report(done);
  if (error_) {
    py::error_already_set e = std::move(*error_);
    error_.reset();
    throw e;
  }
}

}  // namespace orrelin_python
