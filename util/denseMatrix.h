#pragma once
// Heap-allocated matrix of doubles of any size, row-major, with range-checked element access, and its
// singular value decomposition (Golub-Kahan-Reinsch: Householder bidiagonalisation followed by
// implicit-shift QR sweeps with Givens rotations).

#include <cstdint>
#include <exception>
#include <ostream>

// Status codes carried by MatrixError.
inline constexpr std::uint32_t STATUS_OUT_OF_MEMORY = 0x8007000E;
inline constexpr std::uint32_t STATUS_INVALID_ARGUMENT = 0x80070057;

// The exception DenseMatrix raises: out of memory or an index out of range.
class MatrixError : public std::exception {
 public:
  explicit MatrixError(std::uint32_t status) : status_(status) {}
  std::uint32_t status() const { return status_; }
  const char* what() const noexcept override;

 private:
  std::uint32_t status_;
};

class DenseMatrix {
 public:
  DenseMatrix() = default;
  // Storage is allocated but not initialised; none when rows*cols is 0.
  DenseMatrix(unsigned rows, unsigned cols);
  DenseMatrix(const DenseMatrix&) = delete;  // copies are made by assignment only
  ~DenseMatrix();

  // Releases the old storage, takes the other's size and copies every element.
  DenseMatrix& operator=(const DenseMatrix& other);

  // Throws MatrixError(STATUS_INVALID_ARGUMENT) when r >= rows or c >= cols.
  double& at(unsigned r, unsigned c);
  double at(unsigned r, unsigned c) const;

  // Releases the old storage and allocates rows*cols elements, all set to fill.
  void resize(unsigned rows, unsigned cols, double fill);

  unsigned rows() const { return rows_; }
  unsigned cols() const { return cols_; }
  double* data() { return data_; }
  const double* data() const { return data_; }

 private:
  double* data_ = nullptr;
  std::uint32_t rows_ = 0;
  std::uint32_t cols_ = 0;
};

std::ostream& operator<<(std::ostream& os, const DenseMatrix& m);

// A = U * diag(W) * V with m = A.rows, n = A.cols, k = min(m, n): U is m x k with orthonormal columns,
// W is k x 1 with the singular values in non-increasing order, V is k x n with the right singular
// vectors as rows. A is not changed.
void svd(const DenseMatrix& A, DenseMatrix& U, DenseMatrix& W, DenseMatrix& V);
