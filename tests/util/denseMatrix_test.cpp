#include "util/denseMatrix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <utility>
#include <vector>

namespace {

using Rows = std::vector<std::vector<double>>;

// DenseMatrix is not copy-constructible, so the helpers fill a matrix the caller owns.
void load(DenseMatrix& M, const Rows& rows) {
  M.resize(static_cast<unsigned>(rows.size()), static_cast<unsigned>(rows[0].size()), 0.0);
  for (unsigned r = 0; r < M.rows(); ++r)
    for (unsigned c = 0; c < M.cols(); ++c) M.at(r, c) = rows[r][c];
}

void loadRandom(DenseMatrix& M, unsigned m, unsigned n, std::mt19937& rng) {
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  M.resize(m, n, 0.0);
  for (unsigned r = 0; r < m; ++r)
    for (unsigned c = 0; c < n; ++c) M.at(r, c) = dist(rng);
}

// Checks that (U, W, V) is a singular value decomposition of A: shapes, A = U*diag(W)*V, orthonormal
// columns of U and rows of V, W non-negative and non-increasing. Errors are relative to the largest
// singular value.
void expectSvdOf(const DenseMatrix& A, const DenseMatrix& U, const DenseMatrix& W, const DenseMatrix& V,
                 double tol = 1e-13) {
  const unsigned m = A.rows(), n = A.cols(), k = std::min(m, n);
  ASSERT_EQ(U.rows(), m);
  ASSERT_EQ(U.cols(), k);
  ASSERT_EQ(W.rows(), k);
  ASSERT_EQ(W.cols(), 1u);
  ASSERT_EQ(V.rows(), k);
  ASSERT_EQ(V.cols(), n);

  for (unsigned i = 0; i < k; ++i) {
    EXPECT_GE(W.at(i, 0), 0.0) << "W = " << W;
    if (i > 0) {
      EXPECT_GE(W.at(i - 1, 0), W.at(i, 0)) << "W = " << W;
    }
  }
  const double w0 = k > 0 ? W.at(0, 0) : 0.0;
  for (unsigned r = 0; r < m; ++r)
    for (unsigned c = 0; c < n; ++c) {
      double sum = 0;
      for (unsigned i = 0; i < k; ++i) sum += U.at(r, i) * W.at(i, 0) * V.at(i, c);
      EXPECT_LE(std::fabs(sum - A.at(r, c)), tol * w0)
          << "at (" << r << ", " << c << ")\nA = " << A << "\nU = " << U << "\nW = " << W << "\nV = " << V;
    }
  for (unsigned i = 0; i < k; ++i)
    for (unsigned j = 0; j < k; ++j) {
      double uu = 0, vv = 0;
      for (unsigned r = 0; r < m; ++r) uu += U.at(r, i) * U.at(r, j);
      for (unsigned c = 0; c < n; ++c) vv += V.at(i, c) * V.at(j, c);
      EXPECT_NEAR(uu, i == j ? 1.0 : 0.0, tol) << "columns " << i << ", " << j << " of U = " << U;
      EXPECT_NEAR(vv, i == j ? 1.0 : 0.0, tol) << "rows " << i << ", " << j << " of V = " << V;
    }
}

// Number of singular values that are zero relative to the largest one.
unsigned zeroSingularValues(const DenseMatrix& W) {
  unsigned count = 0;
  for (unsigned i = 0; i < W.rows(); ++i) count += W.at(i, 0) <= 1e-13 * W.at(0, 0);
  return count;
}

TEST(DenseMatrixTest, AtChecksTheRange) {
  DenseMatrix M(2, 2);
  M.at(1, 1) = 7.5;
  EXPECT_NO_THROW(M.at(1, 1));
  EXPECT_EQ(M.data()[3], 7.5);
  const DenseMatrix& cm = M;
  EXPECT_EQ(cm.at(1, 1), 7.5);

  for (auto [r, c] : {std::pair{2u, 0u}, {0u, 2u}, {static_cast<unsigned>(-1), 0u}}) {
    SCOPED_TRACE(testing::Message() << "at(" << r << ", " << c << ")");
    try {
      M.at(r, c) = 1.0;
      ADD_FAILURE() << "no exception";
    } catch (const MatrixError& e) {
      EXPECT_EQ(e.status(), 0x80070057u);
    }
    EXPECT_THROW(cm.at(r, c), MatrixError);
  }
  EXPECT_THROW(DenseMatrix().at(0, 0), MatrixError);
}

TEST(DenseMatrixTest, EmptyMatricesHaveNoStorage) {
  EXPECT_EQ(DenseMatrix().data(), nullptr);
  DenseMatrix M(0, 5);
  EXPECT_EQ(M.rows(), 0u);
  EXPECT_EQ(M.cols(), 5u);
  EXPECT_EQ(M.data(), nullptr);
  M.resize(3, 0, 1.0);
  EXPECT_EQ(M.data(), nullptr);
}

TEST(DenseMatrixTest, ResizeFillsAndAssignmentCopies) {
  DenseMatrix M;
  M.resize(2, 3, 1.25);
  ASSERT_EQ(M.rows(), 2u);
  ASSERT_EQ(M.cols(), 3u);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(M.data()[i], 1.25);
  M.at(1, 2) = -4.0;

  DenseMatrix C(5, 1);
  C = M;
  ASSERT_EQ(C.rows(), 2u);
  ASSERT_EQ(C.cols(), 3u);
  EXPECT_NE(C.data(), M.data());
  EXPECT_EQ(C.at(1, 2), -4.0);
  EXPECT_EQ(C.at(0, 0), 1.25);
  M.at(0, 0) = 9.0;  // the copy owns its elements
  EXPECT_EQ(C.at(0, 0), 1.25);

  const double* before = C.data();
  DenseMatrix& self = C;
  C = self;
  EXPECT_EQ(C.data(), before);
  EXPECT_EQ(C.at(1, 2), -4.0);

  C = DenseMatrix();
  EXPECT_EQ(C.rows(), 0u);
  EXPECT_EQ(C.data(), nullptr);
}

TEST(DenseMatrixTest, ImpossibleSizesRaiseOutOfMemory) {
  const unsigned huge = 0xFFFFFFFFu;  // huge*huge doubles exceed the address space
  try {
    DenseMatrix M(huge, huge);
    ADD_FAILURE() << "no exception";
  } catch (const MatrixError& e) {
    EXPECT_EQ(e.status(), 0x8007000Eu);
    EXPECT_STRNE(e.what(), "");
  }
  DenseMatrix M(1, 2);
  M.at(0, 1) = 3.0;
  try {
    M.resize(huge, huge, 0.0);
    ADD_FAILURE() << "no exception";
  } catch (const MatrixError& e) {
    EXPECT_EQ(e.status(), 0x8007000Eu);
  }
  // The failed resize left the matrix intact.
  ASSERT_EQ(M.rows(), 1u);
  ASSERT_EQ(M.cols(), 2u);
  EXPECT_EQ(M.at(0, 1), 3.0);
}

struct Shape {
  unsigned m, n;
};

// Random matrices of many shapes, full rank and with built-in rank deficiencies. The outputs are
// reused across calls with other shapes, so svd must size them itself.
TEST(SvdTest, DecomposesRandomMatricesOfEveryShape) {
  std::mt19937 rng{0};
  DenseMatrix U, W, V;
  const Shape shapes[] = {{1, 1}, {2, 2}, {3, 2}, {2, 3}, {1, 4}, {4, 1}, {5, 3}, {3, 5}, {6, 6}, {8, 8}, {8, 3}};
  for (const Shape& shape : shapes) {
    const unsigned m = shape.m, n = shape.n, k = std::min(m, n);
    for (int trial = 0; trial < 12; ++trial) {
      SCOPED_TRACE(testing::Message() << m << "x" << n << " trial " << trial);
      DenseMatrix A;
      loadRandom(A, m, n, rng);
      unsigned rankBound = k;
      switch (trial % 4) {
        case 1:  // duplicate row
          if (m >= 2) {
            for (unsigned c = 0; c < n; ++c) A.at(m - 1, c) = A.at(0, c);
            rankBound = std::min(m - 1, n);
          }
          break;
        case 2:  // zero column in the middle
          for (unsigned r = 0; r < m; ++r) A.at(r, n / 2) = 0.0;
          rankBound = std::min(m, n - 1);
          break;
        case 3: {  // rank one: an outer product
          DenseMatrix x, y;
          loadRandom(x, m, 1, rng);
          loadRandom(y, 1, n, rng);
          for (unsigned r = 0; r < m; ++r)
            for (unsigned c = 0; c < n; ++c) A.at(r, c) = x.at(r, 0) * y.at(0, c);
          rankBound = std::min(k, 1u);
          break;
        }
        default:
          break;
      }
      DenseMatrix original;
      original = A;
      svd(A, U, W, V);
      expectSvdOf(A, U, W, V);
      EXPECT_GE(zeroSingularValues(W), k - rankBound) << "W = " << W;
      for (unsigned r = 0; r < m; ++r)
        for (unsigned c = 0; c < n; ++c) ASSERT_EQ(A.at(r, c), original.at(r, c)) << "A was changed";
    }
  }
}

TEST(SvdTest, SymmetricPositiveMatrixHasMatchingFactors) {
  DenseMatrix A, U, W, V;
  load(A, {{4, 1.5}, {1.5, 1}});
  svd(A, U, W, V);
  expectSvdOf(A, U, W, V);
  EXPECT_NEAR(W.at(0, 0), (5 + std::sqrt(18.0)) / 2, 1e-14);
  EXPECT_NEAR(W.at(1, 0), (5 - std::sqrt(18.0)) / 2, 1e-14);

  const double angle = M_PI / 8;  // 22.5 degrees
  const double rows[2][2] = {{std::cos(angle), std::sin(angle)}, {-std::sin(angle), std::cos(angle)}};
  for (unsigned i = 0; i < 2; ++i) {
    SCOPED_TRACE(testing::Message() << "row " << i << " of V = " << V);
    const double sign = V.at(i, 0) * rows[i][0] + V.at(i, 1) * rows[i][1] < 0 ? -1.0 : 1.0;
    EXPECT_NEAR(V.at(i, 0), sign * rows[i][0], 1e-14);
    EXPECT_NEAR(V.at(i, 1), sign * rows[i][1], 1e-14);
    // For a symmetric positive definite matrix the left and right vectors coincide, sign included.
    EXPECT_NEAR(U.at(0, i), V.at(i, 0), 1e-14);
    EXPECT_NEAR(U.at(1, i), V.at(i, 1), 1e-14);
  }
}

// Diagonal matrices: the singular values are the absolute diagonal entries, sorted; equal ones keep
// their order, and each singular pair stays on the axis of its entry.
TEST(SvdTest, SortsDiagonalEntriesAndKeepsTiesInOrder) {
  struct Case {
    std::vector<double> diagonal;
    std::vector<unsigned> axes;  // axis of the i-th singular pair
  };
  const Case cases[] = {
      {{1, 4}, {1, 0}},
      {{2, 3, 3, 1}, {1, 2, 0, 3}},
      {{-3, 1, -5}, {2, 0, 1}},
      {{1, 1, 1}, {0, 1, 2}},
  };
  DenseMatrix U, W, V;
  for (const Case& tc : cases) {
    const unsigned k = static_cast<unsigned>(tc.diagonal.size());
    SCOPED_TRACE(testing::Message() << "diagonal of size " << k << " starting " << tc.diagonal[0]);
    DenseMatrix A;
    A.resize(k, k, 0.0);
    for (unsigned i = 0; i < k; ++i) A.at(i, i) = tc.diagonal[i];
    svd(A, U, W, V);
    expectSvdOf(A, U, W, V);
    for (unsigned i = 0; i < k; ++i) {
      const unsigned axis = tc.axes[i];
      EXPECT_EQ(W.at(i, 0), std::fabs(tc.diagonal[axis]));
      EXPECT_EQ(std::fabs(V.at(i, axis)), 1.0) << "V = " << V;
      EXPECT_EQ(std::fabs(U.at(axis, i)), 1.0) << "U = " << U;
    }
  }
}

TEST(SvdTest, ZeroMatrixGivesIdentityFactors) {
  DenseMatrix A, U, W, V;
  A.resize(2, 2, 0.0);
  svd(A, U, W, V);
  for (unsigned i = 0; i < 2; ++i) {
    EXPECT_EQ(W.at(i, 0), 0.0);
    for (unsigned j = 0; j < 2; ++j) {
      EXPECT_EQ(U.at(i, j), i == j ? 1.0 : 0.0) << "U = " << U;
      EXPECT_EQ(V.at(i, j), i == j ? 1.0 : 0.0) << "V = " << V;
    }
  }
}

// Bidiagonal input with exact zeros on the diagonal: one inside (removed by a chase along its row) and
// one at the end (removed by a chase up its column).
TEST(SvdTest, HandlesZerosOnTheBidiagonal) {
  const Rows cases[] = {
      {{2, 1, 0, 0}, {0, 0, 3, 0}, {0, 0, 1, 0.5}, {0, 0, 0, 4}},
      {{2, 1, 0}, {0, 3, 1}, {0, 0, 0}},
      {{0, 1, 0}, {0, 0, 2}, {0, 0, 3}},
  };
  DenseMatrix A, U, W, V;
  for (const Rows& rows : cases) {
    load(A, rows);
    SCOPED_TRACE(testing::Message() << "A = " << A);
    svd(A, U, W, V);
    expectSvdOf(A, U, W, V);
    EXPECT_EQ(zeroSingularValues(W), 1u) << "W = " << W;
    double frobenius = 0, squares = 0;
    for (unsigned i = 0; i < A.rows(); ++i) {
      squares += W.at(i, 0) * W.at(i, 0);
      for (unsigned j = 0; j < A.cols(); ++j) frobenius += A.at(i, j) * A.at(i, j);
    }
    EXPECT_NEAR(squares, frobenius, 1e-12 * frobenius);
  }
}

TEST(SvdTest, TallAndWideShapes) {
  // A^T A = [[2, 1], [1, 2]] has the eigenvalues 3 and 1.
  const Rows tall = {{1, 0}, {0, 1}, {1, 1}};
  const Rows wide = {{1, 0, 1}, {0, 1, 1}};
  DenseMatrix A, U, W, V;
  for (const Rows* rows : {&tall, &wide}) {
    load(A, *rows);
    SCOPED_TRACE(testing::Message() << "A = " << A);
    svd(A, U, W, V);
    expectSvdOf(A, U, W, V);
    EXPECT_NEAR(W.at(0, 0), std::sqrt(3.0), 1e-14);
    EXPECT_NEAR(W.at(1, 0), 1.0, 1e-14);
  }
}

// Scaling a matrix by a power of ten far outside the usual range scales the singular values and leaves
// the decomposition intact (the squares taken by the rotations would leave the double range).
TEST(SvdTest, ExtremeMagnitudesScaleTheSingularValues) {
  std::mt19937 rng{0};
  DenseMatrix U, W, V, Ws, Us, Vs;
  for (const Shape& shape : {Shape{2, 2}, Shape{3, 5}, Shape{6, 4}}) {
    DenseMatrix A;
    loadRandom(A, shape.m, shape.n, rng);
    svd(A, U, W, V);
    for (double factor : {1e-300, 1e-170, 1e-100, 1e100, 1e170, 1e300}) {
      SCOPED_TRACE(testing::Message() << shape.m << "x" << shape.n << " times " << factor);
      DenseMatrix As;
      As = A;
      for (unsigned r = 0; r < A.rows(); ++r)
        for (unsigned c = 0; c < A.cols(); ++c) As.at(r, c) *= factor;
      svd(As, Us, Ws, Vs);
      expectSvdOf(As, Us, Ws, Vs);
      for (unsigned i = 0; i < W.rows(); ++i) EXPECT_NEAR(Ws.at(i, 0) / factor, W.at(i, 0), 1e-13 * W.at(0, 0));
    }
  }
}

TEST(SvdTest, NonFiniteInputEndsAndPropagates) {
  DenseMatrix A, U, W, V;
  load(A, {{1, NAN}, {2, 3}});
  svd(A, U, W, V);
  EXPECT_TRUE(std::isnan(W.at(0, 0)) || std::isnan(W.at(1, 0))) << "W = " << W;
}

}  // namespace
