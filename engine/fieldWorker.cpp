/*
 * Runs one background thread that turns the newest request into either a field refined level by
 * level or a traced curve, and hands results back as shared snapshots. Callers and worker meet
 * only in the members guarded by the mutex; the engine, its key and the support are used by the
 * worker thread alone and need no lock. Work is cancelled by comparing generations: a computation
 * carries its own and gives up once `wanted` differs, which the `stale` check reports between
 * steps and again just before publishing.
 */
#include "engine/fieldWorker.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

namespace mls {

FieldWorker::FieldWorker(int niceIncrement) : thread([this, niceIncrement] { run(niceIncrement); }) {}

// Generations are above 0, so setting `wanted` to 0 makes running work stale, while `stopping`
// ends the idle wait. The join comes after the lock is released because the worker needs the mutex
// to finish.
FieldWorker::~FieldWorker() {
  {
    std::lock_guard lock(mutex);
    stopping = true;
    wanted = 0;
  }
  wake.notify_all();
  thread.join();
}

void FieldWorker::request(FieldRequest request) {
  {
    std::lock_guard lock(mutex);
    wanted = request.generation;
    pending = std::move(request);
  }
  wake.notify_all();
}

void FieldWorker::cancel() {
  {
    std::lock_guard lock(mutex);
    pending.reset();
    wanted = 0;  // no work publishes any more until the next request
  }
  wake.notify_all();
}

// Publishing swaps the pointer and leaves the old object untouched, so a caller can go on reading
// its result without the lock. cancel() does not clear it.
std::shared_ptr<const FieldResult> FieldWorker::latest() const {
  std::lock_guard lock(mutex);
  return published;
}

bool FieldWorker::busy() const {
  std::lock_guard lock(mutex);
  return pending.has_value() || working;
}

void FieldWorker::pauseFor(double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                            std::chrono::duration<double>(seconds));
  std::lock_guard lock(mutex);
  // The maximum keeps a shorter pause from cutting a longer one.
  pausedUntil = std::max(pausedUntil, until);
}

void FieldWorker::run(int niceIncrement) {
  // Linux schedules threads one by one: lowering this thread's priority leaves the caller's alone.
  if (niceIncrement > 0) {
    // With an increment of 10, a thread at nice 0 goes to 10; Linux caps the sum at 19.
    const int current = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), current + niceIncrement);
  }
  // Work in the background: large fits of any engine, the panel's shared one included, put their second
  // half on the low-priority helper.
  MlsEngine::runFitsInBackgroundOnThisThread();
  while (true) {
    FieldRequest request;
    {
      std::unique_lock lock(mutex);
      wake.wait(lock, [this] { return stopping || pending.has_value(); });
      if (stopping) return;
      request = std::move(*pending);
      // Emptied under the same lock that sets `working`, so busy() sees no gap between the two.
      pending.reset();
      working = true;
    }
    compute(request);
    std::lock_guard lock(mutex);
    working = false;
  }
}

void FieldWorker::compute(const FieldRequest& request) {
  // Also serves as the pause point: it blocks while paused, and the loop reads `pausedUntil` again
  // after each wait, so a pause extended from 1 s to 3 s is held to the end.
  const auto stale = [this, generation = request.generation] {
    std::unique_lock lock(mutex);
    const auto ended = [&] { return stopping || wanted != generation; };
    while (!ended() && std::chrono::steady_clock::now() < pausedUntil) wake.wait_until(lock, pausedUntil, ended);
    return wanted != generation;
  };
  if ((!request.engine && !request.points) || !(request.width > 0) || stale()) return;

  // Points are compared by pointer, not content, which holds because they never change once
  // shared; the key's own reference keeps that address from being reused.
  const bool sameEngine = request.engine ? engine == request.engine
                                         : engine && engineKey && engineKey->points == request.points &&
                                               engineKey->kernel == request.kernel && engineKey->width == request.width;
  if (request.engine) {
    if (!sameEngine) {
      // Goes first because it was built over the engine about to be released.
      support.reset();
      engineKey.reset();
      engine = request.engine;
      support = std::make_unique<CurveSupport>(*engine);
    }
  } else if (!sameEngine) {
    support.reset();
    engine.reset();
    engineKey.reset();
    WidthRule rule;
    rule.width = request.width;
    EngineOptions options;
    options.execution.inputOrder = false;
    options.execution.backgroundHelper = true;
    engine = std::make_shared<const MlsEngine>(std::span<const Point2D>(*request.points), request.kernel, rule, options);
    engineKey = EngineKey{request.points, request.kernel, request.width};
    support = std::make_unique<CurveSupport>(*engine);
  }
  if (stale()) return;
  if (request.output == FieldRequest::Output::TRACED_CURVE) {
    trace(request, stale);
    return;
  }

  SampleGrid grid = request.grid;
  const auto publish = [&](const SampleGrid& level, int stride) {
    auto result = std::make_shared<FieldResult>();
    result->generation = request.generation;
    result->field = level;
    result->stride = stride;
    // Taken from this level's spacing, so coarser levels allow larger jumps: 0.5 by 0.25 gives
    // 1.5.
    const double maxJump = fieldMaxJump(level.spacing);
    result->curve = support->filter(traceLevel(level, 0.0, maxJump), stale);
    if (stale()) return false;
    for (double isolevel : request.isolevels) result->isolines.push_back(traceLevel(level, isolevel, maxJump));
    std::lock_guard lock(mutex);
    // Checked again under the lock that guards the assignment, since a new request may arrive
    // after stale() let go of it.
    if (wanted != request.generation) return false;
    published = std::move(result);
    return true;
  };
  computeField(*engine, grid, request.options, publish, stale);
}

bool FieldWorker::trace(const FieldRequest& request, const std::function<bool()>& stale) {
  // Between two looks at whether the request is still wanted (and not paused).
  constexpr std::size_t PROJECTIONS_PER_CHECK = 256;
  std::vector<Point2D> projected;
  if (request.seeds) {
    projected.reserve(request.seeds->size());
    for (std::size_t i = 0; i < request.seeds->size(); ++i) {
      // For 600 seeds this asks at 0, 256 and 512.
      if (i % PROJECTIONS_PER_CHECK == 0 && stale()) return false;
      projected.push_back(engine->project((*request.seeds)[i], request.trace.projection).point);
    }
  }
  // The worker keeps to its own thread in the background: the two walks of a piece take turns on it
  // (the trace is the same as on two threads).
  CurveTraceOptions options = request.trace;
  options.threads = 1;
  CurveTrace traced = traceCurve(*engine, projected, options, [&](std::size_t, std::size_t) { return !stale(); });
  if (stale()) return false;

  auto result = std::make_shared<FieldResult>();
  result->generation = request.generation;
  result->traced = true;
  result->pieces = std::move(traced.pieces);
  // With 200 seeds and 50 left over the share is 0.75; without seeds the default of 1 stays and
  // 0/0 is avoided.
  if (!projected.empty())
    result->placedShare = static_cast<double>(projected.size() - traced.leftOver.size()) / static_cast<double>(projected.size());
  std::lock_guard lock(mutex);
  if (wanted != request.generation) return false;
  published = std::move(result);
  return true;
}

}  // namespace mls
