#pragma once
// Long engine calls of the module run without the GIL; this is how they stay answerable. The calling
// thread's work asks poll() now and then; at most every tenth of a second poll() takes the GIL back
// briefly, lets Python handle pending signals (Ctrl-C raises KeyboardInterrupt there) and reports the
// points done since the last report to the caller's `progress` callable. An exception from either
// stops the work: poll() returns false from then on, and finish() raises it once the GIL is held again.

#include <pybind11/pybind11.h>

#include <chrono>
#include <cstddef>
#include <optional>

namespace orrelin_python {

class Interruption {
 public:
  // Constructed with the GIL held. progress: None or a callable taking the number of points done
  // since its previous call (a tqdm bar's update, for instance); TypeError for anything else.
  explicit Interruption(pybind11::object progress);
  Interruption(const Interruption&) = delete;
  Interruption& operator=(const Interruption&) = delete;

  // From the thread that constructed it, without the GIL: false when the work is to stop.
  bool poll(std::size_t done);
  // With the GIL held, after the work: raises the exception that stopped it, else reports the points
  // not reported yet (done) and raises what progress raises.
  void finish(std::size_t done);

 private:
  bool report(std::size_t done);  // with the GIL

  pybind11::object progress_;
  std::size_t reported_ = 0;
  std::chrono::steady_clock::time_point next_;
  std::optional<pybind11::error_already_set> error_;
};

}  // namespace orrelin_python
