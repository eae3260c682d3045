#include "util/denseMatrix.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <new>
#include <utility>

const char* MatrixError::what() const noexcept {
  switch (status_) {
    case STATUS_OUT_OF_MEMORY:
      return "DenseMatrix: out of memory";
    case STATUS_INVALID_ARGUMENT:
      return "DenseMatrix: index out of range";
    default:
      return "DenseMatrix: error";
  }
}

namespace {

// Storage for rows*cols doubles, null when there are none. A count whose byte size does not fit in
// the address space is reported like any other allocation failure.
double* allocate(unsigned rows, unsigned cols) {
  const std::size_t count = std::size_t{rows} * cols;
  if (count == 0) return nullptr;
  if (count > std::numeric_limits<std::size_t>::max() / sizeof(double)) throw MatrixError(STATUS_OUT_OF_MEMORY);
  double* p = new (std::nothrow) double[count];
  if (!p) throw MatrixError(STATUS_OUT_OF_MEMORY);
  return p;
}

}  // namespace

DenseMatrix::DenseMatrix(unsigned rows, unsigned cols) : data_(allocate(rows, cols)), rows_(rows), cols_(cols) {}

DenseMatrix::~DenseMatrix() { delete[] data_; }

// The new storage is obtained before the old one is released, so a failed allocation leaves the
// matrix as it was.
DenseMatrix& DenseMatrix::operator=(const DenseMatrix& other) {
  if (this == &other) return *this;
  double* fresh = allocate(other.rows_, other.cols_);
  if (fresh) std::copy_n(other.data_, std::size_t{other.rows_} * other.cols_, fresh);
  delete[] data_;
  data_ = fresh;
  rows_ = other.rows_;
  cols_ = other.cols_;
  return *this;
}

double& DenseMatrix::at(unsigned r, unsigned c) {
  if (r >= rows_ || c >= cols_) throw MatrixError(STATUS_INVALID_ARGUMENT);
  return data_[std::size_t{r} * cols_ + c];
}

double DenseMatrix::at(unsigned r, unsigned c) const {
  if (r >= rows_ || c >= cols_) throw MatrixError(STATUS_INVALID_ARGUMENT);
  return data_[std::size_t{r} * cols_ + c];
}

void DenseMatrix::resize(unsigned rows, unsigned cols, double fill) {
  double* fresh = allocate(rows, cols);
  if (fresh) std::fill_n(fresh, std::size_t{rows} * cols, fill);
  delete[] data_;
  data_ = fresh;
  rows_ = rows;
  cols_ = cols;
}

std::ostream& operator<<(std::ostream& os, const DenseMatrix& m) {
  os << m.rows() << 'x' << m.cols() << " [";
  for (unsigned r = 0; r < m.rows(); ++r) {
    os << (r ? ", [" : "[");
    for (unsigned c = 0; c < m.cols(); ++c) os << (c ? ", " : "") << m.at(r, c);
    os << ']';
  }
  return os << ']';
}

namespace {

// sqrt(a^2 + b^2) from the squares. When a square leaves the normal double range (entries below
// about 1e-154 or above 1e154) the direct form underflows, loses digits or overflows; only then is
// the rescaled form used.
double pythag(double a, double b) {
  const double sum = a * a + b * b;
  if ((sum >= DBL_MIN && sum <= DBL_MAX) || std::isnan(sum) || (a == 0 && b == 0)) return std::sqrt(sum);
  return std::hypot(a, b);
}

// The rotation (c, s) that turns (a, b) into (r, 0); returns r. A zero pair needs no rotation.
double givens(double a, double b, double& c, double& s) {
  const double r = pythag(a, b);
  if (r == 0) {
    c = 1;
    s = 0;
  } else {
    c = a / r;
    s = b / r;
  }
  return r;
}

// (M(p, t), M(q, t)) <- (c*M(p, t) + s*M(q, t), c*M(q, t) - s*M(p, t)).
void rotateRows(DenseMatrix& M, unsigned p, unsigned q, unsigned t, double c, double s) {
  const double a = M.at(p, t);
  const double b = M.at(q, t);
  M.at(p, t) = c * a + s * b;
  M.at(q, t) = c * b - s * a;
}

// (M(t, p), M(t, q)) <- (c*M(t, p) + s*M(t, q), c*M(t, q) - s*M(t, p)).
void rotateColumns(DenseMatrix& M, unsigned p, unsigned q, unsigned t, double c, double s) {
  const double a = M.at(t, p);
  const double b = M.at(t, q);
  M.at(t, p) = c * a + s * b;
  M.at(t, q) = c * b - s * a;
}

void rotateWholeRows(DenseMatrix& M, unsigned p, unsigned q, double c, double s) {
  for (unsigned t = 0; t < M.cols(); ++t) rotateRows(M, p, q, t, c, s);
}

void rotateWholeColumns(DenseMatrix& M, unsigned p, unsigned q, double c, double s) {
  for (unsigned t = 0; t < M.rows(); ++t) rotateColumns(M, p, q, t, c, s);
}

// The working state of one decomposition: B is reduced to diagonal form while the rotations are
// accumulated into the left factor (columns) and the right factor (rows), keeping A = left*B*right.
class Decomposition {
 public:
  Decomposition(DenseMatrix& B, int k) : B_(B), k_(k) {}

  double& d(int i) { return B_.at(i, i); }
  double& e(int i) { return B_.at(i, i + 1); }

  // Removes B(t-1, t) by rotating columns of B against column t, chasing the entry it creates upwards
  // through column t; the rotations go into the rows of right.
  void upwardChase(int t, DenseMatrix& right) {
    for (int i = t - 1; i >= 0; --i) {
      const double x = B_.at(i, t);
      if (x == 0) break;
      const double y = d(i);
      double c, s;
      const double r = givens(y, x, c, s);
      B_.at(i, t) = 0;
      d(i) = r;
      if (i > 0) rotateColumns(B_, i, t, i - 1, c, s);
      rotateWholeRows(right, i, t, c, s);
    }
  }

  // Removes e_z (d_z negligible) by rotating rows of B against row z, chasing the entry it creates to
  // the right along row z up to column j; the rotations go into the columns of left.
  void rightwardChase(int z, int j, DenseMatrix& left) {
    for (int i = z + 1; i <= j; ++i) {
      const double x = B_.at(z, i);
      if (x == 0) break;
      const double y = d(i);
      double c, s;
      const double r = givens(y, x, c, s);
      B_.at(z, i) = 0;
      d(i) = r;
      if (i < j) rotateRows(B_, i, z, i + 1, c, s);
      rotateWholeColumns(left, i, z, c, s);
    }
  }

  // One implicit-shift QR step on the unreduced block l..j (l < j).
  void qrSweep(int l, int j, DenseMatrix& left, DenseMatrix& right) {
    // Shift: the eigenvalue of the trailing 2x2 block of B^T B nearer to its last diagonal entry.
    const double ePrev = j >= 2 ? e(j - 2) : 0.0;
    const double t11 = ePrev * ePrev + d(j - 1) * d(j - 1);
    const double t12 = d(j - 1) * e(j - 1);
    const double t22 = e(j - 1) * e(j - 1) + d(j) * d(j);
    const double g = (t11 - t22) * 0.5;
    double rho = pythag(g, t12);
    if (g > 0) rho = -rho;
    const double mu = t22 + g + rho;

    double c, s;
    givens(d(l) * d(l) - mu, d(l) * e(l), c, s);
    rotateColumns(B_, l, l + 1, l, c, s);
    rotateColumns(B_, l, l + 1, l + 1, c, s);
    rotateWholeRows(right, l, l + 1, c, s);

    // Chase the bulge down the block, alternately below the diagonal and right of the superdiagonal.
    for (int i = l;; ++i) {
      d(i) = givens(d(i), B_.at(i + 1, i), c, s);
      B_.at(i + 1, i) = 0;
      rotateRows(B_, i, i + 1, i + 1, c, s);
      if (i + 1 != j) rotateRows(B_, i, i + 1, i + 2, c, s);
      rotateWholeColumns(left, i, i + 1, c, s);
      if (i + 1 == j) break;

      e(i) = givens(e(i), B_.at(i, i + 2), c, s);
      B_.at(i, i + 2) = 0;
      rotateColumns(B_, i + 1, i + 2, i + 1, c, s);
      rotateColumns(B_, i + 1, i + 2, i + 2, c, s);
      rotateWholeRows(right, i + 1, i + 2, c, s);
    }
  }

  // Drives the superdiagonal to zero, bottom up, and makes the converged diagonal non-negative.
  void diagonalise(DenseMatrix& left, DenseMatrix& right) {
    double norm = 0;
    for (int i = 0; i < k_; ++i) norm = std::max(norm, std::fabs(d(i)) + (i > 0 ? std::fabs(e(i - 1)) : 0.0));
    const auto negligible = [norm](double x) { return norm + x == norm; };

    for (int j = k_ - 1; j >= 0; --j) {
      for (int pass = 0; pass < 30; ++pass) {
        int l = j;
        while (l > 0) {
          if (negligible(e(l - 1))) {
            e(l - 1) = 0;
            break;
          }
          --l;
        }
        if (l == j) {
          if (d(j) < 0) {
            d(j) = -d(j);
            for (unsigned c = 0; c < right.cols(); ++c) right.at(j, c) = -right.at(j, c);
          }
          break;
        }
        int z = j;
        while (z >= l && !negligible(d(z))) --z;
        if (z < l) {
          qrSweep(l, j, left, right);
        } else if (z == j) {
          upwardChase(j, right);
        } else {
          rightwardChase(z, j, left);
        }
      }
    }
  }

 private:
  DenseMatrix& B_;
  int k_;
};

// Householder reflection of the entries x[lo..hi) (every stride-th double) of a row or column, scaled
// by their 1-norm. On return v[lo..hi) holds the reflection vector, h its normalising factor (the
// reflection is I + v*v^T/h) and lead the new leading entry. Returns false when all entries are 0.
bool householder(const double* x, std::ptrdiff_t stride, int lo, int hi, double* v, double& h, double& lead) {
  double scale = 0;
  for (int r = lo; r < hi; ++r) scale += std::fabs(x[r * stride]);
  if (scale == 0) return false;
  double sigma = 0;
  for (int r = lo; r < hi; ++r) {
    v[r] = x[r * stride] / scale;
    sigma += v[r] * v[r];
  }
  const double alpha = v[lo] > 0 ? -std::sqrt(sigma) : std::sqrt(sigma);
  h = v[lo] * alpha - sigma;
  v[lo] -= alpha;
  lead = scale * alpha;
  return true;
}

}  // namespace

void svd(const DenseMatrix& A, DenseMatrix& U, DenseMatrix& W, DenseMatrix& V) {
  const int m = static_cast<int>(A.rows());
  const int n = static_cast<int>(A.cols());
  const int k = std::min(m, n);

  // The working copy is taken before the outputs are resized, so A may itself be one of them.
  DenseMatrix B;
  B = A;
  U.resize(m, k, 0.0);
  W.resize(k, 1, 0.0);
  V.resize(k, n, 0.0);

  // Full-size accumulators; an output of the right (square) shape serves as its own.
  DenseMatrix uWork, vWork;
  DenseMatrix& left = m == k ? U : uWork;
  DenseMatrix& right = n == k ? V : vWork;
  if (m != k) uWork.resize(m, m, 0.0);
  if (n != k) vWork.resize(n, n, 0.0);
  for (int i = 0; i < m; ++i) left.at(i, i) = 1;
  for (int i = 0; i < n; ++i) right.at(i, i) = 1;

  DenseMatrix scratch(std::max(m, n), 1);
  double* v = scratch.data();
  double* b = B.data();

  // Householder reduction to upper bidiagonal form: B <- P*B*Q, left <- left*P, right <- Q*right.
  for (int i = 0; i < k; ++i) {
    double h = 0;
    double lead = 0;
    if (householder(b + i, n, i, m, v, h, lead)) {
      B.at(i, i) = lead;
      for (int r = i + 1; r < m; ++r) B.at(r, i) = 0;
      for (int c = i + 1; c < n; ++c) {
        double f = 0;
        for (int r = i; r < m; ++r) f += B.at(r, c) * v[r];
        f /= h;
        for (int r = i; r < m; ++r) B.at(r, c) += f * v[r];
      }
      for (int q = 0; q < m; ++q) {
        double f = 0;
        for (int r = i; r < m; ++r) f += left.at(q, r) * v[r];
        f /= h;
        for (int r = i; r < m; ++r) left.at(q, r) += f * v[r];
      }
    }
    if (householder(b + std::ptrdiff_t{i} * n, 1, i + 1, n, v, h, lead)) {
      B.at(i, i + 1) = lead;
      for (int c = i + 2; c < n; ++c) B.at(i, c) = 0;
      for (int r = i + 1; r < m; ++r) {
        double f = 0;
        for (int c = i + 1; c < n; ++c) f += B.at(r, c) * v[c];
        f /= h;
        for (int c = i + 1; c < n; ++c) B.at(r, c) += f * v[c];
      }
      for (int q = 0; q < n; ++q) {
        double f = 0;
        for (int c = i + 1; c < n; ++c) f += right.at(c, q) * v[c];
        f /= h;
        for (int c = i + 1; c < n; ++c) right.at(c, q) += f * v[c];
      }
    }
  }

  // The rotations below square the entries. For a matrix whose largest entry is far outside
  // [2^-250, 2^250] the squares would underflow or overflow, so B is brought to order 1 by an exact
  // power of two and the singular values are scaled back at the end. The rotations do not depend on
  // the scale, and ordinary matrices are left as they are.
  const std::size_t count = std::size_t(m) * n;
  int exponent = 0;
  double largest = 0;
  for (std::size_t i = 0; i < count; ++i) largest = std::max(largest, std::fabs(b[i]));
  if (std::isfinite(largest) && largest > 0) {
    std::frexp(largest, &exponent);
    if (std::abs(exponent) <= 250) exponent = 0;
  }
  if (exponent != 0)
    for (std::size_t i = 0; i < count; ++i) b[i] = std::ldexp(b[i], -exponent);

  Decomposition dec(B, k);
  // With fewer rows than columns the last reflection leaves B(k-1, k) outside the square part.
  if (m < n) dec.upwardChase(k, right);

  if (m > n)
    for (int r = 0; r < m; ++r)
      for (int c = 0; c < k; ++c) U.at(r, c) = uWork.at(r, c);
  if (n > m)
    for (int r = 0; r < k; ++r)
      for (int c = 0; c < n; ++c) V.at(r, c) = vWork.at(r, c);

  dec.diagonalise(U, V);

  for (int i = 0; i < k; ++i) W.at(i, 0) = std::ldexp(dec.d(i), exponent);

  // Insertion sort into non-increasing order; equal values keep their order, and each value takes its
  // column of U and row of V along.
  for (int i = 1; i < k; ++i) {
    for (int p = i; p > 0 && W.at(p - 1, 0) < W.at(p, 0); --p) {
      std::swap(W.at(p - 1, 0), W.at(p, 0));
      for (int r = 0; r < m; ++r) std::swap(U.at(r, p - 1), U.at(r, p));
      for (int c = 0; c < n; ++c) std::swap(V.at(p - 1, c), V.at(p, c));
    }
  }
}
