// Checks and conversions of the module's arguments, worded as orrelin-mls words its options.

#include "python/arguments.h"

#include <cmath>
#include <sstream>

namespace orrelin_python {

namespace py = pybind11;

namespace {

// Shapes read as Python writes tuples: five values give (5,) with the comma, a 4 by 3 array gives
// (4, 3), and a zero-dimensional array gives ().
std::string shapeText(const py::array& a) {
  std::ostringstream text;
  text << "(";
  for (py::ssize_t d = 0; d < a.ndim(); ++d) text << (d ? ", " : "") << a.shape(d);
  text << (a.ndim() == 1 ? ",)" : ")");
  return text.str();
}

// A number as the tool shows a rejected argument: Python's text of it, in quotes.
std::string numberText(double v) { return "'" + std::string(py::str(py::float_(v))) + "'"; }

}  // namespace

// The checks run on the array as numpy first made it, before the conversion to double, so the
// messages name the caller's own dtype and shape.
py::array_t<double, py::array::c_style> pointArray(const py::handle& object, const char* name, bool* single) {
  py::array array = py::array::ensure(object);
  if (!array) {
    PyErr_Clear();
    throw py::value_error(std::string(name) + ": expected an array of shape (N, 2)");
  }
  const char kind = array.dtype().kind();
  // The conversion further down casts by force, so booleans, complex numbers and strings have to
  // be refused here by their dtype kind.
  if (kind != 'f' && kind != 'i' && kind != 'u')
    throw py::value_error(std::string(name) + ": expected numbers, got an array of " +
                          std::string(py::str(array.dtype())));
  // An array of shape (2, 2) is two points, not one. An empty list arrives with shape (0,) and is
  // refused; a set of no points needs shape (0, 2).
  const bool one = single && array.ndim() == 1 && array.shape(0) == 2;
  if (!one && !(array.ndim() == 2 && array.shape(1) == 2))
    throw py::value_error(std::string(name) + ": expected an array of shape (N, 2)" + (single ? " or (2,)" : "") +
                          ", got shape " + shapeText(array));
  if (single) *single = one;
  auto points = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(array);
  if (!points) throw py::error_already_set();
  // A lone point becomes one row, so callers loop over rows in both cases and use single to undo
  // it on their results.
  if (one) points = points.reshape({py::ssize_t{1}, py::ssize_t{2}});
  return points;
}

// The span borrows the array's memory, so the caller has to keep the array alive while using it.
// The assertion holds Point2D to the size of two doubles, which is what lets row i be read as
// point i.
std::span<const Point2D> pointsOf(const py::array_t<double, py::array::c_style>& array) {
  static_assert(sizeof(Point2D) == 2 * sizeof(double) && alignof(Point2D) == alignof(double));
  return {reinterpret_cast<const Point2D*>(array.data()), static_cast<std::size_t>(array.shape(0))};
}

void requireFinite(std::span<const Point2D> points, const char* name) {
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (std::isfinite(points[i].x) && std::isfinite(points[i].y)) continue;
    // When both coordinates are bad, x is the one reported.
    const double bad = std::isfinite(points[i].x) ? points[i].y : points[i].x;
    throw py::value_error(std::string(name) + " row " + std::to_string(i) + ": coordinate " + numberText(bad) +
                          " is not finite");
  }
}

mls::Kernel kernelNamed(const std::string& name) {
  const std::optional<mls::Kernel> kernel = mls::Kernel::parse(name);
  if (!kernel) throw py::value_error("kernel: unknown kernel '" + name + "'");
  return *kernel;
}

mls::WidthRule widthRule(const std::optional<double>& width, const std::optional<int>& neighbours, double factor) {
  if (width && neighbours) throw py::value_error("width excludes neighbours");
  if (!width && !neighbours) throw py::value_error("width or neighbours is required");
  if (width) {
    if (!(std::isfinite(*width) && *width > 0.0))
      throw py::value_error("width: expected a number > 0, got " + numberText(*width));
    return mls::WidthRule::fixed(*width);
  }
  checkedInt(*neighbours, 1, 1 << 20, "neighbours");
  if (!(std::isfinite(factor) && factor > 0.0))
    throw py::value_error("neighbour_factor: expected a number > 0, got " + numberText(factor));
  return mls::WidthRule::adaptive(*neighbours, factor);
}

// Both bounds are allowed values. Returning the value lets callers check it inside an assignment
// or initialiser.
int checkedInt(int value, int lo, int hi, const char* name) {
  if (value < lo || value > hi)
    throw py::value_error(std::string(name) + ": Value " + std::to_string(value) + " not in range " +
                          std::to_string(lo) + " to " + std::to_string(hi));
  return value;
}

double checkedNonNegative(double value, const char* name) {
  if (!(std::isfinite(value) && value >= 0.0))
    throw py::value_error(std::string(name) + ": expected a number >= 0, got " + numberText(value));
  return value;
}

}  // namespace orrelin_python
