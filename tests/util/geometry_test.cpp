/*
 * Pins down the behaviour of the 2D and 3D points and the 4x4 matrix with small inputs whose
 * results can be worked out by hand. Exact equality is used where the arithmetic has one defined
 * result, including rounding order, signed zeros and not-a-number; the tolerances are kept for
 * results that may carry rounding. Point text input and output go through temporary streams built
 * by two helpers, and the solver tests fill their matrices through a third. No test depends on
 * state left by another.
 */
#include "util/geometry.h"

#include "support/files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// A temporary stream holding the given text, rewound for reading.
std::unique_ptr<std::FILE, int (*)(std::FILE*)> streamWith(const char* text) {
  std::FILE* f = std::tmpfile();
  std::fputs(text, f);
  // Repositioning is required here: C does not allow reading straight after writing on the same
  // stream.
  std::rewind(f);
  // The caller's pointer closes the stream when it goes out of scope, which also deletes the
  // temporary file.
  return {f, &std::fclose};
}

// Returns the bytes that write() produced, read back from a temporary stream. At most 127 bytes
// fit the buffer, so longer output would come back cut off.
std::string writtenText(const Point2D& p) {
  std::FILE* f = std::tmpfile();
  EXPECT_EQ(p.write(f), 1);
  std::rewind(f);
  char buf[128] = {};
  std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  return std::string(buf, n);
}

TEST(Point2DTest, ArithmeticFollowsTheComponentRules) {
  Point2D p(1.5, -2.0), q(0.25, 4.0);
  EXPECT_EQ(p + q, Point2D(1.75, 2.0));
  EXPECT_EQ(p - q, Point2D(1.25, -6.0));
  EXPECT_EQ(p * 2.0, Point2D(3.0, -4.0));
  EXPECT_DOUBLE_EQ(p.dot(q), 1.5 * 0.25 - 8.0);
  EXPECT_DOUBLE_EQ(Point2D(3, 4).length(), 5.0);
  EXPECT_DOUBLE_EQ(Point2D(3, 4).squaredLength(), 25.0);
  // Every value here is exact in binary (1.5 + 0.25 = 1.75, then back to 1.5), so adding and
  // subtracting must restore p exactly.
  Point2D r = p;
  r += q;
  r -= q;
  EXPECT_EQ(r, p);
  EXPECT_EQ(p[0], 1.5);
  EXPECT_EQ(p[1], -2.0);
}

TEST(Point2DTest, NegatingZeroGivesNegativeZero) {
  Point2D n = -Point2D(0, 0);
  // The sign bit is tested because -0.0 == 0.0 holds; negation written as 0 - x would give +0 and
  // fail here.
  EXPECT_TRUE(std::signbit(n.x));
  EXPECT_TRUE(std::signbit(n.y));
}

TEST(Point2DTest, DivisionByScalarUsesReciprocalWhileInPlaceDivisionDividesDirectly) {
  // 1/3 is inexact, so multiplying by it differs from dividing for some values.
  int differing = 0;
  // The exact comparisons fix the rounding of both forms, and the counter proves that the inputs
  // can tell them apart.
  for (int i = 1; i < 1000; ++i) {
    Point2D p(i * 0.1, 1.0), viaOperator = p / 3.0, inPlace = p;
    inPlace /= 3.0;
    EXPECT_EQ(viaOperator.x, p.x * (1.0 / 3.0));
    EXPECT_EQ(inPlace.x, p.x / 3.0);
    differing += viaOperator.x != inPlace.x;
  }
  EXPECT_GT(differing, 0);
  // The reciprocal is infinite, so x becomes 1 * inf = inf and y becomes 0 * inf, which is not a
  // number.
  Point2D z = Point2D(1, 0) / 0.0;
  EXPECT_TRUE(std::isinf(z.x));
  EXPECT_TRUE(std::isnan(z.y));
}

TEST(Point2DTest, ReadParsesThirtyTwoBitFloats) {
  // A failed read must leave both components at 7, even where the first number parsed, as in "1.5
  // word". 1e40 is a valid double but exceeds the float range, so it fails too.
  struct Case {
    const char* text;
    int result;
    Point2D expected;  // expected point afterwards (starts at (7, 7))
  } cases[] = {
      {"1.5 2.25", 1, {1.5, 2.25}},
      {"\n\t 0.1\n\n0.2  ", 1, {double(0.1f), double(0.2f)}},
      {"-1e-3 +4E2", 1, {double(-1e-3f), 400.0}},
      {"1.5", 0, {7, 7}},
      {"1.5 word", 0, {7, 7}},
      {"", 0, {7, 7}},
      {"inf 1", 0, {7, 7}},
      {"1 nan", 0, {7, 7}},
      {"1e40 1", 0, {7, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto f = streamWith(c.text);
    Point2D p(7, 7);
    EXPECT_EQ(p.read(f.get()), c.result);
    EXPECT_EQ(p, c.expected);
  }
  EXPECT_NE(double(0.1f), 0.1);  // the read really goes through float
}

TEST(Point2DTest, WriteUsesSixDecimalsAndTrailingBlanks) {
  EXPECT_EQ(writtenText(Point2D(1, -2.5)), "1.000000 -2.500000 ");
}

// Equality compares the numbers: signed zeros are equal, a not-a-number equals nothing. isFinite
// rejects any component that is infinite or not a number, and nothing else.
TEST(PointPredicatesTest, EqualityAndFiniteness) {
  const double inf = INFINITY, nan = NAN, big = 1.7976931348623157e308, tiny = 4.9e-324;
  struct Case {
    Point2D a, b;
    bool equal;
  } pairs[] = {
      {{1, 2}, {1, 2}, true},      {{1, 2}, {2, 1}, false},    {{0.0, -0.0}, {-0.0, 0.0}, true},
      {{1, nan}, {1, nan}, false}, {{inf, 1}, {inf, 1}, true}, {{1, 2}, {1, std::nextafter(2.0, 3.0)}, false},
  };
  for (const Case& c : pairs) {
    SCOPED_TRACE(testing::Message() << c.a << " " << c.b);
    EXPECT_EQ(c.a == c.b, c.equal);
    EXPECT_EQ(c.a != c.b, !c.equal);
  }
  // The probed value takes each component position in turn, so a check that skips one component is
  // caught.
  for (double v : {0.0, -0.0, big, -big, tiny}) {
    SCOPED_TRACE(v);
    EXPECT_TRUE(isFinite(Point2D(v, 1)) && isFinite(Point2D(1, v)));
    EXPECT_TRUE(isFinite(Point3D(v, 1, 1)) && isFinite(Point3D(1, v, 1)) && isFinite(Point3D(1, 1, v)));
  }
  for (double v : {inf, -inf, nan}) {
    SCOPED_TRACE(v);
    EXPECT_FALSE(isFinite(Point2D(v, 1)) || isFinite(Point2D(1, v)));
    EXPECT_FALSE(isFinite(Point3D(v, 1, 1)) || isFinite(Point3D(1, v, 1)) || isFinite(Point3D(1, 1, v)));
  }
}

TEST(Point3DTest, ArithmeticAndDot) {
  Point3D p(1, 2, 3), q(4, 5, 6);
  Point3D s = p + q;
  EXPECT_EQ(s.x, 5);
  EXPECT_EQ(s.y, 7);
  EXPECT_EQ(s.z, 9);
  EXPECT_DOUBLE_EQ(p.dot(q), 32.0);
  Point3D t = p * 2.0;
  EXPECT_EQ(t[2], 6.0);
  t -= p;
  EXPECT_TRUE(t.equals(p));
  t += p;
  EXPECT_EQ(t[1], 4.0);
}

// The first differing component decides: (1, 3, 0) ranks above (1, 2, 9) because 3 > 2, whatever z
// holds. The last two rows put the not-a-number on the left and then on the right, and both expect
// -1.
TEST(Point3DTest, CompareIsLexicographicWithNotANumberBelow) {
  struct Case {
    Point3D a, b;
    int expected;
  } cases[] = {
      {{1, 5, 0}, {2, 0, 0}, -1}, {{1, 2, 3}, {1, 2, 3}, 0}, {{1, 2, 4}, {1, 2, 3}, 1},
      {{1, 3, 0}, {1, 2, 9}, 1},  {{NAN, 0, 0}, {0, 0, 0}, -1}, {{0, 0, 0}, {0, 0, NAN}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.a << " vs " << c.b);
    EXPECT_EQ(c.a.compare(c.b), c.expected);
    EXPECT_EQ(c.a.equals(c.b), c.expected == 0);
  }
}

TEST(Point3DTest, CloneIsAnIndependentEqualCopyThroughTheInterface) {
  Point3D p(1, 2, 3);
  const Comparable& asInterface = p;
  Comparable* copy = asInterface.clone();
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(copy->equals(p));
  p.x = 10;
  EXPECT_FALSE(copy->equals(p));
  // The clone belongs to the caller, who releases it through the interface's dispose().
  copy->dispose();
}

// The matrix whose upper-left block holds the rows given (column i, row j = block[j][i]).
Matrix4x4 withBlock(const double block[3][3]) {
  Matrix4x4 m;
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) m.element(i, j) = block[j][i];
  return m;
}

TEST(Matrix4x4Test, IdentityScalarProductAndColumnMajorTransform) {
  Matrix4x4 zero = Matrix4x4::identity() * 0.0;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_EQ(zero.element(i, j), 0.0);
  Matrix4x4 m;
  m.element(1, 0) = 2.0;  // column 1, row 0: contributes 2*v.y to out.x
  m.element(0, 2) = 3.0;  // column 0, row 2: contributes 3*v.x to out.z
  m.element(3, 0) = 100;  // translation column is ignored
  // x = 2 * 10 = 20 and z = 3 * 1 = 3; a translation that was applied would make x 120.
  Point3D out = m.transformVector(Point3D(1, 10, 100));
  EXPECT_EQ(out.x, 20.0);
  EXPECT_EQ(out.y, 0.0);
  EXPECT_EQ(out.z, 3.0);
}

TEST(Matrix4x4Test, ConjugateGradientSolvesSmallSystems) {
  {
    // A step from zero has length r.r / r.Ar = 14 / 14 = 1 for the identity, so the answer is
    // reached without rounding and can be compared exactly.
    Point3D x = Matrix4x4::identity().conjugateGradientSolve(Point3D(1, 2, 3));
    EXPECT_EQ(x.x, 1.0);
    EXPECT_EQ(x.y, 2.0);
    EXPECT_EQ(x.z, 3.0);
  }
  {
    const double d[3][3] = {{2, 0, 0}, {0, 4, 0}, {0, 0, 8}};
    // Three distinct eigenvalues need the method's full three steps, hence a tolerance.
    Point3D x = withBlock(d).conjugateGradientSolve(Point3D(2, 4, 8));
    EXPECT_NEAR(x.x, 1.0, 1e-15);
    EXPECT_NEAR(x.y, 1.0, 1e-15);
    EXPECT_NEAR(x.z, 1.0, 1e-15);
  }
  {
    // Normal equations of t = -1, 0, 1, 2 on 1 + 2t + 3t^2, unit weights.
    const double a[3][3] = {{4, 2, 6}, {2, 6, 8}, {6, 8, 18}};
    Matrix4x4 m = withBlock(a);
    // The matrix holds the sums of t^0 to t^4: 4, 2, 6, 8, 18. The samples are 2, 1, 6, 17, so the
    // right side is 26, then -2 + 0 + 6 + 34 = 38, then 2 + 0 + 6 + 68 = 76.
    Point3D x = m.conjugateGradientSolve(Point3D(26, 38, 76));
    EXPECT_NEAR(x.x, 1.0, 2e-14);
    EXPECT_NEAR(x.y, 2.0, 2e-14);
    EXPECT_NEAR(x.z, 3.0, 2e-14);
    // The fourth row and column never enter the solve.
    m.element(3, 3) = 1.0;
    m.element(3, 0) = 42.0;
    m.element(1, 3) = -7.0;
    Point3D y = m.conjugateGradientSolve(Point3D(26, 38, 76));
    EXPECT_EQ(y.x, x.x);
    EXPECT_EQ(y.y, x.y);
    EXPECT_EQ(y.z, x.z);
  }
}

TEST(Matrix4x4Test, ConjugateGradientDegenerateCases) {
  Matrix4x4 zero;
  // A zero right side must yield zero, not the 0 / 0 that an unguarded step length would give.
  Point3D none = zero.conjugateGradientSolve(Point3D(0, 0, 0));
  EXPECT_EQ(none.x, 0.0);
  EXPECT_EQ(none.y, 0.0);
  EXPECT_EQ(none.z, 0.0);
  // No solution exists, and the result shows it by having at least one non-finite component, which
  // a caller can detect with isFinite.
  Point3D bad = zero.conjugateGradientSolve(Point3D(1, 0, 0));
  EXPECT_FALSE(std::isfinite(bad.x) && std::isfinite(bad.y) && std::isfinite(bad.z));
}

}  // namespace
