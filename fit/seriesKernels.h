#pragma once
// The vectorised loops of the Gaussian series (fit/gaussSeries.h) and of cells feeding query boxes
// (fit/boxCells.h): a query's contraction of an expansion's moments, a cell's plain moments over its
// points, and the rows of the translation's two matrix products. Compiled for several instruction
// sets; the best one the processor offers is chosen at run time. Lanes are summed in a fixed order:
// the same input gives the same sums on the same machine.

#include <cstddef>

#include "fit/queryBoxSums.h"

namespace mls::serieskernels {

// Rows of the dense layouts below are padded to a multiple of this many doubles (the most lanes of any
// target), so that a row is read and written in whole vectors.
constexpr std::size_t ROW_PADDING = 8;
constexpr std::size_t paddedRow(std::size_t length) { return (length + ROW_PADDING - 1) / ROW_PADDING * ROW_PADDING; }

// Adds to out[d1 * stride + d2], d1 + d2 <= degree, the sums of m u^d1 v^d2 over the columns (u in
// yx, v in yy; padding points have m = 0). stride is a multiple of ROW_PADDING above degree. The
// points go by in chunks that stay in the first-level cache with the sums' lanes, however many.
void addPowerSums(const querybox::Columns& points, int degree, std::size_t stride, double* out);

// out[j] += sum_{i < count} coefficients[i] rows[i * rowStride + j] for j < length, rounded up to whole
// vectors (that padding is read and written: the caller keeps it finite in rows, and ignores it in
// out). rowStride is a multiple of ROW_PADDING.
void addRowCombination(const double* coefficients, int count, const double* rows, std::size_t rowStride, int length,
                       double* out);

// The first product of a cell's translation (fit/boxCells.h), rows of STRIDE doubles:
// t[a * STRIDE + j] += sum_{i < count} phi[a * STRIDE + i] m[i * STRIDE + j] for a < rows, j < STRIDE,
// where row i of m is 0 past column count - 1 - i (moments cut after total degree count - 1; those
// zeros are not read). Two rows of t are kept in registers while the rows of m go by.
constexpr std::size_t STRIDE = 24;
void addFirstProduct(const double* phi, int rows, const double* m, int count, double* t);

// For each g with |g| <= extra: out[momentIndex(g)] = sum over i + j <= degree of
// weights[momentIndex(i, j)] moments[momentIndex(i + g_x, j + g_y)].
void contract(const double* weights, int degree, const double* moments, int extra, double* out);

}  // namespace mls::serieskernels
