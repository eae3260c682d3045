#pragma once
// The module's arguments turned into the engine's values, with the checks and the wording of
// orrelin-mls's options (a ValueError instead of a usage error): point arrays of shape (N, 2) with
// finite coordinates, kernel names, exactly one of width and neighbours, and the numeric ranges.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <optional>
#include <span>
#include <string>

#include "engine/mlsEngine.h"
#include "util/geometry.h"

namespace orrelin_python {

// Float64 C-contiguous points of shape (N, 2): the array itself when it is one, else one converted
// copy. `single` (when not null) also accepts one point of shape (2,) and says whether it was one.
// ValueError for any other shape, for values that are not numbers and, when finite is set, for a
// coordinate that is not finite, naming its row.
pybind11::array_t<double, pybind11::array::c_style> pointArray(const pybind11::handle& object, const char* name,
                                                                bool* single = nullptr);
// The points of such an array.
std::span<const Point2D> pointsOf(const pybind11::array_t<double, pybind11::array::c_style>& array);
// ValueError naming the first row of `name` with a coordinate that is not finite.
void requireFinite(std::span<const Point2D> points, const char* name);

mls::Kernel kernelNamed(const std::string& name);
mls::WidthRule widthRule(const std::optional<double>& width, const std::optional<int>& neighbours, double factor);
int checkedInt(int value, int lo, int hi, const char* name);
double checkedNonNegative(double value, const char* name);

}  // namespace orrelin_python
