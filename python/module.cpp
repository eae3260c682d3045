// The Python module `orrelin`: the whole-set MLS engine on numpy arrays. orrelin.project gives the
// numbers orrelin-mls writes for the same points (engine/setProjection.h computes both); Engine
// answers fits, projections and the field at any query points; read_points reads the files the
// tool reads. Engine work runs without the GIL and stays answerable to Ctrl-C (python/interruption.h).

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "batch/errors.h"
#include "batch/pointTable.h"
#include "engine/field.h"
#include "engine/mlsEngine.h"
#include "engine/setProjection.h"
#include "python/arguments.h"
#include "python/interruption.h"

namespace py = pybind11;
using namespace orrelin_python;

namespace {

using Doubles = py::array_t<double>;
// Stands in the results of a point without a fit. Input coordinates are checked to be finite, so
// it does not come from them.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Valid for the contiguous N x 2 arrays that pointsArray makes, where row i holds the x and y of
// point i. It relies on the Point2D layout asserted in pointsOf.
Point2D* pointsIn(Doubles& a) { return reinterpret_cast<Point2D*>(a.mutable_data()); }
std::span<Point2D> pointSpan(Doubles& a) { return {pointsIn(a), static_cast<std::size_t>(a.shape(0))}; }
template <class T>
std::span<T> span(py::array_t<T>& a) {
  return {a.mutable_data(), static_cast<std::size_t>(a.size())};
}
// The memory of a new array is not initialised, here and in column(), so the work that follows has
// to write each element, including those of points without a fit.
Doubles pointsArray(std::size_t n) { return Doubles({static_cast<py::ssize_t>(n), py::ssize_t{2}}); }
template <class T>
py::array_t<T> column(std::size_t n) {
  return py::array_t<T>(static_cast<py::ssize_t>(n));
}

// One point's results instead of an array of one: element 0 of each array.
py::object first(const py::object& a) { return a.is_none() ? a : a.attr("__getitem__")(0); }

// Runs work(i) for every i < count on all cores, without the GIL; the calling thread polls the
// interruption between its chunks. False when it stopped the work.
bool parallelFor(std::size_t count, Interruption& interruption, const std::function<void(std::size_t)>& work) {
  // The number of points a thread takes at a time. It is also the distance between polls: the
  // calling thread asks after each chunk of its own, so slow work per point makes it answer later.
  constexpr std::size_t CHUNK = 64;
  // hardware_concurrency() may return 0 when the number is unknown; at least one thread is assumed
  // then.
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  // No more threads than chunks, rounded up: 130 points make (130 + 63) / 64 = 3 chunks, so at
  // most 3 threads. A count of 0 gives 0 threads; no helper starts and the calling thread returns
  // from its first pass.
  const std::size_t threads = std::min(cores, (count + CHUNK - 1) / CHUNK);
  std::atomic<std::size_t> next{0}, done{0};
  std::atomic<bool> stop{false};
  auto loop = [&](bool polls) {
    while (!stop.load(std::memory_order_relaxed)) {
      // Each fetch_add hands out a range of its own, so no index is worked on twice. With 130
      // points the ranges begin at 0, 64 and 128, the last one cut to end at 130; the next caller
      // gets 192 and leaves. Relaxed order is enough because the counter carries no other data
      // between threads.
      const std::size_t begin = next.fetch_add(CHUNK, std::memory_order_relaxed);
      if (begin >= count) return;
      const std::size_t end = std::min(count, begin + CHUNK);
      for (std::size_t i = begin; i < end; ++i) work(i);
      // fetch_add returns the sum before this chunk, hence the second addition. The total counts
      // the finished chunks of the other threads too, so progress is that of the whole job and not
      // of the calling thread's share.
      const std::size_t total = done.fetch_add(end - begin) + (end - begin);
      // Interruption has no locking of its own, so the helpers leave it alone and just watch stop.
      // After a stop each thread still finishes the chunk it is in; elements of chunks not handed
      // out stay unwritten.
      if (polls && !interruption.poll(total)) stop.store(true);
    }
  };
  std::vector<std::thread> helpers;
  for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(loop, false);
  // The calling thread takes chunks like the helpers, which is why the loop above starts counting
  // at 1.
  loop(true);
  // The helpers use this function's locals and the caller's work by reference, so they must end
  // before it returns. Joining also makes what they wrote visible to the calling thread.
  for (auto& helper : helpers) helper.join();
  return !stop.load();
}

// What a projection gives, one element (or row) per point.
struct ProjectionResult {
  // Plain Python objects rather than typed arrays, because a member may hold an array, one element
  // of it after single(), or None, as piece does from Engine::project. The results are built by
  // brace lists, so a change of this order has to be made in those lists as well.
  py::object points, normals, curvature, residual, neighbours, weight, width, stable, steps, piece;

  // Takes row 0 of N x 2 members, leaving shape (2,), and element 0 of columns, leaving a numpy
  // scalar. A member that is None passes through first() unchanged.
  ProjectionResult single() const {
    return {first(points), first(normals),   first(curvature), first(residual), first(neighbours),
            first(weight), first(width),     first(stable),    first(steps),    first(piece)};
  }
};

// What a fit gives, one element (or row) per query point.
struct FitResult {
  // Filled by position from the brace list in Engine::fit and from single() below; as the members
  // share one type, a swapped pair would still compile.
  py::object foot, normal, quadratic, width, curvature, residual, neighbours, weight, eigenvalue_ratio, stable;

  FitResult single() const {
    return {first(foot),   first(normal),     first(quadratic), first(width),           first(curvature),
            first(residual), first(neighbours), first(weight),  first(eigenvalue_ratio), first(stable)};
  }
};

// Options are checked before the points are converted, so a bad option is reported without the
// cost of a large conversion. Everything that touches Python, from the checks to the allocation of
// the results, comes before the GIL is released.
ProjectionResult project(const py::handle& points, std::optional<double> width, std::optional<int> neighbours,
                         double neighbourFactor, const std::string& kernel, int iterations, double tolerance,
                         int threads, const py::object& progress) {
  mls::SetProjectionRequest request;
  request.kernel = kernelNamed(kernel);
  request.width = widthRule(width, neighbours, neighbourFactor);
  request.rule.maxSteps = checkedInt(iterations, 0, 1000000, "iterations");
  request.rule.tolerance = checkedNonNegative(tolerance, "tolerance");
  request.threads = checkedInt(threads, 0, 4096, "threads");
  // Held in a local until the end of the call: input points into its memory, and for a list or an
  // integer array this converted copy has no other owner.
  const auto array = pointArray(points, "points");
  const std::span<const Point2D> input = pointsOf(array);
  requireFinite(input, "points");
  const std::size_t n = input.size();
  // The piece column stores row indices as uint32, so the size of the set has to stay within that
  // type.
  if (n > mls::MAX_SET_POINTS) throw py::value_error("points: more than 4294967294 points");

  Doubles point = pointsArray(n), normal = pointsArray(n);
  Doubles curvature = column<double>(n), residual = column<double>(n), neighbourCount = column<double>(n),
          weight = column<double>(n), widths = column<double>(n);
  py::array_t<bool> stable = column<bool>(n);
  py::array_t<std::int32_t> steps = column<std::int32_t>(n);
  py::array_t<std::uint32_t> piece = column<std::uint32_t>(n);
  // The output is a set of views into the numpy arrays above. projectSet writes straight into
  // them, with no copy afterwards, and the arrays have to outlive the call.
  mls::SetProjectionOutput out;
  out.point = pointSpan(point);
  out.normal = pointSpan(normal);
  out.curvature = span(curvature), out.residual = span(residual), out.neighbours = span(neighbourCount);
  out.weight = span(weight), out.width = span(widths);
  // The engine writes its flags as bytes, while numpy stores a bool in one byte; the cast gives it
  // that memory directly. The values written have to be 0 or 1.
  out.stable = {reinterpret_cast<std::uint8_t*>(stable.mutable_data()), n};
  out.steps = span(steps), out.piece = span(piece);

  // Made while the GIL is held, as its constructor handles Python objects. Its first interval
  // starts here, after the arguments are converted.
  Interruption interruption(progress);
  {
    py::gil_scoped_release release;
    // The callback returns false to ask for a stop. What ended the work is kept in interruption,
    // so finish() after this block decides between raising and returning.
    mls::projectSet(input, request, out, [&](std::size_t done) { return interruption.poll(done); });
  }
  // The inner block has ended, so the GIL is held again as finish() needs. It reports the points
  // since the last poll, which brings the sum given to progress up to n, or raises before
  // half-filled arrays can be returned.
  interruption.finish(n);
  return {point, normal, curvature, residual, neighbourCount, weight, widths, stable, steps, piece};
}

// An engine over a point set, in the frame of orrelin.project (offsets from an exact centre, scaled
// by a power of two), answering queries in the points' own coordinates.
class Engine {
 public:
  // The points are stored as frame offsets, so queries go through frame_.toEngine and results come
  // back through frame_.fromEngine or a factor of the scale. The checks come first because they
  // raise Python exceptions, which needs the GIL.
  Engine(const py::handle& points, std::optional<double> width, std::optional<int> neighbours, double neighbourFactor,
         const std::string& kernel) {
    const mls::Kernel k = kernelNamed(kernel);
    mls::WidthRule rule = widthRule(width, neighbours, neighbourFactor);
    const auto array = pointArray(points, "points");
    const std::span<const Point2D> input = pointsOf(array);
    requireFinite(input, "points");
    // Declared after array and so destroyed before it: the GIL is held again when array gives up
    // its reference. The lines below may read input but must not touch Python objects.
    py::gil_scoped_release release;
    frame_ = mls::ExactFrame::of(input);
    std::vector<Point2D> offsets(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) offsets[i] = frame_.toEngine(input[i]);
    // A neighbour count of 0 marks a fixed width, which is a length and has to follow the points
    // into the frame: with scale 4, a width of 0.5 becomes 2. An adaptive rule has a count and a
    // plain factor, and its distances are measured between points already scaled.
    if (rule.neighbours == 0) rule.width *= frame_.scale;
    engine_.emplace(offsets, k, rule, mls::EngineOptions::queriesOnly());
    size_ = input.size();
  }

  std::size_t size() const { return size_; }
  std::string repr() const {
    // The rule is read back from the engine, where a fixed width is in frame units. Dividing by
    // the scale returns it to the points' units, so 2 at scale 4 shows as 0.5 again.
    const mls::WidthRule rule = engine_->widthRule();
    std::string width = rule.neighbours > 0 ? "neighbours=" + std::to_string(rule.neighbours) +
                                                  ", neighbour_factor=" + std::string(py::str(py::float_(rule.factor)))
                                            : "width=" + std::string(py::str(py::float_(rule.width / frame_.scale)));
    return "<orrelin.Engine of " + std::to_string(size_) + " points, " + width + ", kernel='" +
           engine_->kernel().name() + "'>";
  }

  // Works in three stages: checks and allocation with the GIL, the fits in run() without it, and
  // the packing into a Fit with it held again. A query of shape (2,) is computed as an array of
  // one row and reduced at the end.
  py::object fit(const py::handle& q) const {
    bool single = false;
    const auto array = pointArray(q, "q", &single);
    const std::span<const Point2D> qs = pointsOf(array);
    requireFinite(qs, "q");
    const std::size_t m = qs.size();
    Doubles foot = pointsArray(m), normal = pointsArray(m);
    Doubles quadratic({static_cast<py::ssize_t>(m), py::ssize_t{3}});
    Doubles width = column<double>(m), curvature = column<double>(m), residual = column<double>(m),
            neighbours = column<double>(m), weight = column<double>(m), ratio = column<double>(m);
    py::array_t<bool> stable = column<bool>(m);
    // The raw pointers are taken here, with the GIL held, so that the worker threads write to
    // memory and call nothing of Python or numpy.
    Point2D* feet = pointsIn(foot);
    Point2D* normals = pointsIn(normal);
    double *c = quadratic.mutable_data(), *w = width.mutable_data(), *k = curvature.mutable_data(),
           *r = residual.mutable_data(), *e = neighbours.mutable_data(), *t = weight.mutable_data(),
           *er = ratio.mutable_data();
    bool* s = stable.mutable_data();
    // Results are taken back by their dimension: lengths such as the width, residual and c0 by
    // unscale, curvature and c2, which are one over a length, by scale. Normals, c1, weights,
    // counts and ratios have no length in them and stay as they are.
    const double scale = frame_.scale, unscale = 1.0 / scale;
    // Runs on several threads at once. Index i writes its own row in each array, so no lock is
    // needed; engine_ and frame_ are shared and must stay unchanged during the call.
    run(m, [&](std::size_t i) {
      const mls::PointFit f = engine_->fit(frame_.toEngine(qs[i]));
      const mls::FitDiagnostics& d = f.diagnostics;
      const bool finite = f.isFinite();
      feet[i] = finite ? frame_.fromEngine(f.local.line.foot) : Point2D(NaN, NaN);
      normals[i] = finite ? f.local.line.normal : Point2D(NaN, NaN);
      // At scale 4 a c0 of 2 in the frame is 0.5 in the points' units, while a c2 of 0.5 becomes
      // 2: from 4v = 0.5 (4u)^2 follows v = 2 u^2.
      c[3 * i] = finite ? f.local.quadratic.c0 * unscale : NaN;
      c[3 * i + 1] = finite ? f.local.quadratic.c1 : NaN;
      c[3 * i + 2] = finite ? f.local.quadratic.c2 * scale : NaN;
      // The width, neighbours, weight and eigenvalue ratio are given as the engine reports them
      // even without a finite fit, so a caller can look into why a query failed.
      w[i] = f.width * unscale;
      k[i] = finite ? d.curvature * scale : NaN;
      r[i] = finite ? d.rmsResidual * unscale : NaN;
      e[i] = d.effectiveNeighbours;
      t[i] = d.totalWeight;
      er[i] = d.eigenvalueRatio;
      // A fit that is not finite is never reported stable, whatever the diagnostics say, so stable
      // can serve as a mask for the NaN rows.
      s[i] = finite && d.stable;
    });
    FitResult result{foot, normal, quadratic, width, curvature, residual, neighbours, weight, ratio, stable};
    return py::cast(single ? result.single() : result);
  }

  // Follows the same stages as fit(), with up to steps moves per query. Unlike the module's
  // project(), it treats each query by itself: no pieces are found and no normals are oriented
  // against one another.
  py::object project(const py::handle& q, int steps, double tolerance) const {
    bool single = false;
    const auto array = pointArray(q, "q", &single);
    const std::span<const Point2D> qs = pointsOf(array);
    requireFinite(qs, "q");
    const mls::ProjectionRule rule{checkedInt(steps, 0, 1000000, "steps"), checkedNonNegative(tolerance, "tolerance")};
    const std::size_t m = qs.size();
    Doubles point = pointsArray(m), normal = pointsArray(m);
    Doubles curvature = column<double>(m), residual = column<double>(m), neighbours = column<double>(m),
            weight = column<double>(m), width = column<double>(m);
    py::array_t<bool> stable = column<bool>(m);
    py::array_t<std::int32_t> stepCount = column<std::int32_t>(m);
    Point2D* points = pointsIn(point);
    Point2D* normals = pointsIn(normal);
    double *k = curvature.mutable_data(), *r = residual.mutable_data(), *e = neighbours.mutable_data(),
           *t = weight.mutable_data(), *w = width.mutable_data();
    bool* s = stable.mutable_data();
    std::int32_t* n = stepCount.mutable_data();
    const double scale = frame_.scale, unscale = 1.0 / scale;
    run(m, [&](std::size_t i) {
      const mls::Projection p = engine_->project(frame_.toEngine(qs[i]), rule);
      const mls::FitDiagnostics& d = p.fit.diagnostics;
      // Both have to be finite: the last fit's line, from which the normal is taken, and the point
      // that the steps led to.
      const bool fitted = p.fit.local.line.isFinite() && ::isFinite(p.point);
      // Going into the frame and back could round, which the test for steps avoids. A query
      // without a final fit also returns to q, even if earlier steps had moved it, and its normal,
      // curvature and residual are NaN.
      points[i] = fitted && p.steps > 0 ? frame_.fromEngine(p.point) : qs[i];  // no step: q itself, exactly
      normals[i] = fitted ? p.fit.local.line.normal : Point2D(NaN, NaN);
      k[i] = fitted ? d.curvature * scale : NaN;
      r[i] = fitted ? d.rmsResidual * unscale : NaN;
      e[i] = d.effectiveNeighbours;
      t[i] = d.totalWeight;
      w[i] = p.fit.width * unscale;
      s[i] = fitted && d.stable;
      // The engine's own count, also for a query whose point was put back to q.
      n[i] = p.steps;
    });
    ProjectionResult result{point, normal, curvature, residual, neighbours, weight, width, stable, stepCount, py::none()};
    return py::cast(single ? result.single() : result);
  }

  // Reduces each axis to a first value, a step and a count, since the grid is described by these
  // and not by its single coordinates. Samples therefore lie at first + i * step, within the
  // tolerance checked below of the values passed in.
  Doubles field(const py::handle& xsObject, const py::handle& ysObject) const {
    struct Axis {
      int count;
      double first, step;
    };
    auto axis = [](const py::handle& object, const char* name) {
      const auto a = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(object);
      if (!a || a.ndim() != 1 || a.shape(0) < 1) {
        PyErr_Clear();
        throw py::value_error(std::string(name) + ": expected a one-dimensional array of at least one number");
      }
      const std::size_t n = static_cast<std::size_t>(a.shape(0));
      // Also keeps the length well inside the int that Axis stores.
      if (n > (1u << 20)) throw py::value_error(std::string(name) + ": more than 1048576 values");
      const double* v = a.data();
      for (std::size_t i = 0; i < n; ++i)
        if (!std::isfinite(v[i])) throw py::value_error(std::string(name) + ": values must be finite");
      // The mean step between the two ends: 0, 0.5, 1 gives (1 - 0) / 2 = 0.5. A single value has
      // no step, and 1 is used to give the grid a positive one.
      const double step = n > 1 ? (v[n - 1] - v[0]) / static_cast<double>(n - 1) : 1.0;
      // Refuses axes whose last value is equal to or below the first; values out of order in
      // between are caught by the spacing check that follows.
      if (!(step > 0.0)) throw py::value_error(std::string(name) + ": values must increase");
      // Each value is compared with its place on the even grid rather than with its neighbour, so
      // small errors cannot add up along the axis. With a step of 0.5 a value may be off by 5e-7,
      // which leaves room for rounding but not for a changed order.
      for (std::size_t i = 0; i < n; ++i)
        if (std::fabs(v[i] - (v[0] + step * static_cast<double>(i))) > 1e-6 * step)
          throw py::value_error(std::string(name) + ": values must be evenly spaced (as numpy.linspace makes them)");
      return Axis{static_cast<int>(n), v[0], step};
    };
    const Axis x = axis(xsObject, "xs"), y = axis(ysObject, "ys");
    const int columns = x.count, rows = y.count;
    // The origin is a position and takes the whole transformation, offset and scale. The step is a
    // difference of positions, so it is scaled and not shifted; x and y may have different steps.
    mls::SampleGrid grid(frame_.toEngine({x.first, y.first}), Point2D(x.step, y.step) * frame_.scale, columns, rows);
    Interruption interruption{py::none()};
    bool complete;
    {
      py::gil_scoped_release release;
      // The callback here has the opposite sense to projectSet's: true asks for a stop, hence the
      // negation. No points are counted, so poll(0) serves just to let Python handle signals.
      complete = mls::computeField(*engine_, grid, {}, {}, [&] { return !interruption.poll(0); });
    }
    interruption.finish(0);
    // Reached when the engine gave up for some other reason than an interruption, since finish()
    // would have raised that one already.
    if (!complete) throw std::runtime_error("the field was not completed");
    // Rows are the ys and columns the xs. The flat copy below takes grid.values row after row with
    // x running fastest: for 3 xs and 2 ys, element 4 lands at [1, 1].
    Doubles values({static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(columns)});
    double* v = values.mutable_data();
    const double unscale = 1.0 / frame_.scale;
    // The samples are distances and so go back by unscale; NaN samples stay NaN.
    for (std::size_t i = 0; i < grid.values.size(); ++i) v[i] = grid.values[i] * unscale;
    return values;
  }

 private:
  // Shared by fit() and project(). The result of parallelFor can be left aside: it stops early
  // when poll() has stored an exception, and finish() then raises it, so the callers do not return
  // arrays with unwritten rows.
  void run(std::size_t count, const std::function<void(std::size_t)>& work) const {
    Interruption interruption{py::none()};
    {
      py::gil_scoped_release release;
      parallelFor(count, interruption, work);
    }
    interruption.finish(count);
  }

  // Set once in the constructor and read by all queries; engine_ holds its points in this frame,
  // so the two belong together.
  mls::ExactFrame frame_;
  // Optional because the engine can be built only after the frame is known, in the constructor's
  // body. It holds a value in each constructed Engine, so the methods use it without asking.
  std::optional<mls::MlsEngine> engine_;
  std::size_t size_ = 0;
};

// Both ways of naming a column become text: the int 2 and the str "2" reach the table reader as
// the same request.
std::string columnReference(const py::object& column) {
  if (column.is_none()) return {};
  if (py::isinstance<py::int_>(column)) return std::to_string(column.cast<long long>());
  if (py::isinstance<py::str>(column)) return column.cast<std::string>();
  throw py::type_error("a column is named by a str or a 1-based int");
}

Doubles readPoints(const py::object& path, const py::object& x, const py::object& y) {
  // os.fsdecode takes str, bytes and os.PathLike objects such as pathlib.Path, and raises
  // TypeError for others.
  const py::object fspath = py::module_::import("os").attr("fsdecode")(path);
  const std::string name = fspath.cast<std::string>();
  batch::TableRequest request;
  request.xColumn = columnReference(x);
  request.yColumn = columnReference(y);
  std::FILE* stream = std::fopen(name.c_str(), "rb");
  if (!stream) {
    // Reads errno, so nothing that could change it may come between the failed fopen and this
    // call. Python picks the fitting subclass, for instance FileNotFoundError, and attaches the
    // file name.
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, fspath.ptr());
    throw py::error_already_set();
  }
  batch::PointTable table;
  try {
    // Belongs to the try block, so unwinding takes the GIL back before the outer handlers run;
    // they create Python exceptions and need it.
    py::gil_scoped_release release;
    try {
      table = batch::readPointTable(stream, name, request);
    } catch (...) {
      // Closes the file for any exception, then passes it on to the outer handlers or to pybind11.
      std::fclose(stream);
      throw;
    }
    std::fclose(stream);
  } catch (const batch::DataError& e) {
    throw py::value_error(e.what());
  } catch (const batch::UsageError& e) {
    throw py::value_error(e.what());
  }
  Doubles points = pointsArray(table.points.size());
  std::copy(table.points.begin(), table.points.end(), pointsIn(points));
  return points;
}

// Docstrings.

constexpr const char* MODULE_DOC = R"(Moving-least-squares (MLS) fits and projections of 2D point sets, on numpy arrays.

project(points, width=...)          every point moved onto its MLS curve, as orrelin-mls does
Engine(points, width=...)           fits, projections and the MLS field at any query points
read_points(path)                   the point files and tables orrelin-mls reads

Points are any array-like of shape (N, 2); float64 C-contiguous arrays are used without a copy,
others are converted once. The engine works without the GIL, on all cores; Ctrl-C interrupts a
long call within about a second.)";

// The first line gives the signature by hand. Its names and defaults have to be kept equal to the
// py::arg list in the module definition, as nothing compares them.
constexpr const char* PROJECT_DOC = R"(project(points, *, width=None, neighbours=None, neighbour_factor=1.0, kernel="gaussian", iterations=3, tolerance=0.0, threads=0, progress=None) -> Projection

Moves every point onto its moving-least-squares curve: the numbers orrelin-mls writes for the
same points and options, bit for bit.

points            array-like of shape (N, 2), finite coordinates
width             kernel width in the points' units (a number > 0), or
neighbours        adaptive width: neighbour_factor times the distance from a point to its
                  neighbours-th nearest point (1 ... 1048576). Give exactly one of the two.
neighbour_factor  factor of the neighbour distance (a number > 0; with neighbours)
kernel            "gaussian", "inverse1" ... "inverse8" (1 / (x^n + 1)), "wendland"
iterations        projection steps per point (0 fits at the points without moving them)
tolerance         stop a point early when a step moves less than tolerance times the width
threads           threads to use; 0: all cores
progress          None, or a callable given the number of points done since its previous call
                  (a tqdm bar's update, for instance); an exception it raises cancels the call

Returns a Projection whose attributes are numpy arrays, one row per point, in input order:
points (N x 2), normals (N x 2, oriented consistently along each connected piece of the curve,
out of closed curves), curvature (signed, follows the normal), residual, neighbours, weight,
width, stable (bool), steps (int32), piece (uint32: the smallest row index of the point's piece).
A point without a fit keeps its position and has NaN normal, curvature and residual.

Raises ValueError for bad points or options, worded as orrelin-mls words them.)";

constexpr const char* ENGINE_DOC = R"(Engine(points, *, width=None, neighbours=None, neighbour_factor=1.0, kernel="gaussian")

An MLS engine over a point set (options as for project), answering queries at any points in the
points' own coordinates. The points are copied into the engine's index. Methods take one point,
shape (2,), or an array of shape (M, 2), and give scalars or arrays accordingly.)";

constexpr const char* FIT_DOC = R"(fit(q) -> Fit

The local fit at q: the weighted total-least-squares line (foot and unit normal) and the quadratic
v = c0 + c1 u + c2 u^2 over it (u along the tangent (normal[1], -normal[0]) from the foot, v along
the normal), with the fit's diagnostics. Not-a-number where q has no fit.)";

constexpr const char* ENGINE_PROJECT_DOC = R"(project(q, steps=3, tolerance=0.0) -> Projection

q moved onto the local quadratic, step after step, until a step moves less than tolerance times the
width or steps steps were taken. The normals are those of each point's own fit (their sign is not
oriented, unlike orrelin.project); piece is None.)";

constexpr const char* FIELD_DOC = R"(field(xs, ys) -> numpy.ndarray

The MLS field on the grid of xs by ys (evenly spaced increasing values, as numpy.linspace makes):
at each sample, the signed distance from it to its own local fit, whose zero set is the MLS curve.
The result has shape (len(ys), len(xs)), [j, i] at (xs[i], ys[j]); NaN where the fit is not
stable. Neighbouring samples orient their fits alike, as the viewer draws the field.)";

constexpr const char* READ_DOC = R"(read_points(path, *, x=None, y=None) -> numpy.ndarray

Reads the points of a file as orrelin-mls does: the viewer's point file (numbers in pairs) or a
CSV or white-space table with a header. x and y name the columns of the coordinates (a header name,
or a 1-based index); by default the columns named x and y, else the first two. Returns an array of
shape (N, 2). Raises OSError when the file cannot be opened and ValueError, naming the line and the
token, when it cannot be read.)";

}  // namespace

PYBIND11_MODULE(orrelin, m) {
  // The docstrings name the signatures in Python's terms themselves.
  py::options options;
  // Applies to the functions defined while options is alive, so it has to come before them.
  // Without it pybind11 would put its own C++ flavoured signature above the handwritten one.
  options.disable_function_signatures();
  m.doc() = MODULE_DOC;
  m.attr("__version__") = ORRELIN_VERSION;

  // No constructor is bound, so Python code gets a Projection from the two project calls and
  // cannot make one itself. The attributes cannot be replaced, though the arrays they hold can
  // still be written to.
  py::class_<ProjectionResult>(m, "Projection", "Projected points and their fits, one row per point (numpy arrays).")
      .def_readonly("points", &ProjectionResult::points, "projected points, N x 2")
      .def_readonly("normals", &ProjectionResult::normals, "unit normals of the last fit, N x 2")
      .def_readonly("curvature", &ProjectionResult::curvature, "signed curvature, positive when bending towards the normal")
      .def_readonly("residual", &ProjectionResult::residual, "weighted RMS distance of the neighbours from the fit")
      .def_readonly("neighbours", &ProjectionResult::neighbours, "effective number of neighbours, (sum w)^2 / sum w^2")
      .def_readonly("weight", &ProjectionResult::weight, "total weight of the fit")
      .def_readonly("width", &ProjectionResult::width, "kernel width used")
      .def_readonly("stable", &ProjectionResult::stable, "whether the fit is stable (bool)")
      .def_readonly("steps", &ProjectionResult::steps, "projection steps taken (int32)")
      .def_readonly("piece", &ProjectionResult::piece,
                    "smallest row index of the point's connected piece (uint32); None from Engine.project")
      .def("__len__", [](const ProjectionResult& r) {
        // After single() points has shape (2,), and its first dimension counts coordinates. One
        // dimension therefore means one point; otherwise the length would come out as 2.
        const py::array p(r.points);
        return p.ndim() == 1 ? py::ssize_t{1} : p.shape(0);
      })
      .def("__repr__", [](const ProjectionResult& r) {
        const py::array p(r.points);
        return p.ndim() == 1 ? std::string("<orrelin.Projection of one point>")
                             : "<orrelin.Projection of " + std::to_string(p.shape(0)) + " points>";
      });

  py::class_<FitResult>(m, "Fit", "Local fits at query points (numpy arrays, or scalars for one point).")
      .def_readonly("foot", &FitResult::foot, "foot of the query point on the fitted line")
      .def_readonly("normal", &FitResult::normal, "unit normal of the fitted line")
      .def_readonly("quadratic", &FitResult::quadratic, "c0, c1, c2 of v = c0 + c1 u + c2 u^2 over the line")
      .def_readonly("width", &FitResult::width, "kernel width used")
      .def_readonly("curvature", &FitResult::curvature, "signed curvature at the foot")
      .def_readonly("residual", &FitResult::residual, "weighted RMS distance of the neighbours from the fit")
      .def_readonly("neighbours", &FitResult::neighbours, "effective number of neighbours")
      .def_readonly("weight", &FitResult::weight, "total weight of the fit")
      .def_readonly("eigenvalue_ratio", &FitResult::eigenvalue_ratio,
                    "smaller over larger eigenvalue of the weighted scatter, in [0, 1]")
      .def_readonly("stable", &FitResult::stable, "whether the fit is stable (bool)")
      .def("__repr__", [](const FitResult& f) {
        // As in Projection, a one-dimensional foot is the mark of a single query point.
        const py::array foot(f.foot);
        return foot.ndim() == 1 ? std::string("<orrelin.Fit at one point>")
                                : "<orrelin.Fit at " + std::to_string(foot.shape(0)) + " points>";
      });

  // pybind11 matches the py::arg entries to the parameters of project by position, so their order
  // must follow the C++ declaration. After kw_only() the options have to be named by the caller.
  m.def("project", &project, PROJECT_DOC, py::arg("points"), py::kw_only(), py::arg("width") = py::none(),
        py::arg("neighbours") = py::none(), py::arg("neighbour_factor") = 1.0, py::arg("kernel") = "gaussian",
        py::arg("iterations") = 3, py::arg("tolerance") = 0.0, py::arg("threads") = 0,
        py::arg("progress") = py::none());

  // The types in py::init have to match the constructor's parameters. ENGINE_DOC is given twice,
  // once for the class and once for __init__, so help on either shows it.
  py::class_<Engine>(m, "Engine", ENGINE_DOC)
      .def(py::init<const py::handle&, std::optional<double>, std::optional<int>, double, const std::string&>(),
           py::arg("points"), py::kw_only(), py::arg("width") = py::none(), py::arg("neighbours") = py::none(),
           py::arg("neighbour_factor") = 1.0, py::arg("kernel") = "gaussian", ENGINE_DOC)
      .def("fit", &Engine::fit, FIT_DOC, py::arg("q"))
      .def("project", &Engine::project, ENGINE_PROJECT_DOC, py::arg("q"), py::arg("steps") = 3,
           py::arg("tolerance") = 0.0)
      .def("field", &Engine::field, FIELD_DOC, py::arg("xs"), py::arg("ys"))
      .def("__len__", &Engine::size, "__len__() -> int\n\nThe number of points.")
      .def("__repr__", &Engine::repr);

  // x and y default to None, which columnReference turns into an empty request.
  m.def("read_points", &readPoints, READ_DOC, py::arg("path"), py::kw_only(), py::arg("x") = py::none(),
        py::arg("y") = py::none());
}
