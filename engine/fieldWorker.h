#pragma once
// Computes MLS fields (engine/field.h) in the background, for a viewer that must never wait for them.
//
// A request carries copies of everything the computation reads: the points (shared, immutable), the
// kernel and width by value, the grid and the levels of the lines to trace, and a generation number
// chosen by the caller. One worker thread, at a lower scheduling priority than its caller so that the
// drawing thread keeps its core (its large fits sum half their points on the fits' background helper,
// at such a priority too: fit/fitThreads.h), takes the newest request, builds the engine (or
// reuses the last one when points, kernel and width are the same) and computes the field coarse to
// fine. After each level it publishes a FieldResult tagged with the request's generation: the field
// so far and its level lines traced by marching squares, the zero set cut to the parts the data
// support (engine/curveSupport.h). A request may instead ask for the curve traced as polylines
// (engine/curveTracer.h), where no field is needed: the worker then projects the request's seeds,
// traces the curve from them and publishes the pieces once, complete. A new request cancels the running one
// between rows; results of older generations are never published after a newer request was made, and
// the caller shows a result only when its generation is the one it asked for last. While the user
// interacts (the caller says so with pauseFor), the computation waits between rows: on two cores, its
// thread would otherwise take one that the drawing needs for every frame.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "engine/curveSupport.h"
#include "engine/curveTracer.h"
#include "engine/field.h"
#include "engine/marchingSquares.h"
#include "engine/mlsEngine.h"

namespace mls {

struct FieldRequest {
  std::uint64_t generation = 0;
  // The engine to use; or, when null, the points, over which the worker builds (and keeps) one.
  std::shared_ptr<const MlsEngine> engine;
  std::shared_ptr<const std::vector<Point2D>> points;  // never changed once shared
  Kernel kernel;
  double width = 0.0;  // > 0
  SampleGrid grid;     // positions of the finest grid; its values are not read
  FieldOptions options;
  std::vector<double> isolevels;  // levels of the isolines besides the zero set

  // What to compute: the field (grid, options and isolevels above), or the curve traced from `seeds`
  // (each projected by trace.projection, one at a time on the worker's thread, then traceCurve with
  // `trace`, its walks on the worker's thread alone; grid, options and isolevels are not read). Work on a trace waits while paused and stops
  // on a newer request, as the field's does, between projections and every few hundred vertices.
  enum class Output { FIELD, TRACED_CURVE };
  Output output = Output::FIELD;
  std::shared_ptr<const std::vector<Point2D>> seeds;  // TRACED_CURVE: never changed once shared
  CurveTraceOptions trace;
};

struct FieldResult {
  std::uint64_t generation = 0;
  SampleGrid field;                             // the finest level computed so far
  int stride = 1;                               // of that level, in samples of the requested grid (1: complete)
  std::vector<Polyline> curve;                  // the zero set of `field` where the data support it
  std::vector<std::vector<Polyline>> isolines;  // one list per requested isolevel
  // A traced curve (FieldRequest::Output::TRACED_CURVE; field, curve and isolines empty, stride 1):
  // its pieces, and the share of the seeds that lie on one of them (1 without seeds).
  bool traced = false;
  std::vector<CurvePiece> pieces;
  double placedShare = 1.0;
  bool complete() const { return stride == 1; }
};

class FieldWorker {
 public:
  // niceIncrement: how much lower than the caller's the worker thread's priority is.
  explicit FieldWorker(int niceIncrement = 10);
  ~FieldWorker();
  FieldWorker(const FieldWorker&) = delete;
  FieldWorker& operator=(const FieldWorker&) = delete;

  // Replaces any pending request and cancels the running one. Generations are > 0 and increase.
  void request(FieldRequest request);
  // Cancels the running and pending work; nothing is published for them afterwards.
  void cancel();
  // The newest published result (null before the first), whatever its generation.
  std::shared_ptr<const FieldResult> latest() const;
  // True while a request is pending or being computed (paused included).
  bool busy() const;
  // Holds the computation at its next check between rows until `seconds` from now (a later call may
  // extend that; requests made meanwhile wait too). A newer request or cancel() cancels a held
  // computation at once, and destruction does not wait for the pause to end.
  void pauseFor(double seconds);

 private:
  void run(int niceIncrement);
  void compute(const FieldRequest& request);
  // The curve traced from the request's seeds; false when the request went stale meanwhile.
  bool trace(const FieldRequest& request, const std::function<bool()>& stale);

  mutable std::mutex mutex;
  std::condition_variable wake;
  std::optional<FieldRequest> pending;
  std::uint64_t wanted = 0;  // generation of the newest request, 0 after cancel(); other work stops
  bool working = false;
  bool stopping = false;
  std::chrono::steady_clock::time_point pausedUntil;
  std::shared_ptr<const FieldResult> published;

  // Kept by the worker thread between requests.
  struct EngineKey {
    std::shared_ptr<const std::vector<Point2D>> points;
    Kernel kernel;
    double width = 0.0;
  };
  std::optional<EngineKey> engineKey;
  std::shared_ptr<const MlsEngine> engine;
  std::unique_ptr<CurveSupport> support;  // over `engine`, keeping its samples' fits between requests

  std::thread thread;  // last: starts after everything above exists
};

}  // namespace mls
