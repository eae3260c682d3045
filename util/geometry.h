#pragma once
// Small value types that carry the viewer's coordinate arithmetic: Point2D (points and vectors in the
// plane), Point3D (quadratic coefficients, 3-vectors of the small solve, RGB colours in 0..1) and
// Matrix4x4 (the normal equations of the quadratic fit). All arithmetic is in double precision.

#include <cmath>
#include <cstdio>
#include <ostream>

#include "util/check.h"

// A point or vector in the plane. Plain value, no dispatch.
struct Point2D {
  double x = 0.0;  // component 0
  double y = 0.0;  // component 1

  Point2D() = default;
  Point2D(double x, double y) : x(x), y(y) {}

  double& operator[](int i) {
    INDEX_CHECK(0<=i && i<2);
    return i == 0 ? x : y;
  }
  const double& operator[](int i) const {
    INDEX_CHECK(0<=i && i<2);
    return i == 0 ? x : y;
  }

  Point2D operator+(const Point2D& q) const { return {x + q.x, y + q.y}; }
  Point2D operator-(const Point2D& q) const { return {x - q.x, y - q.y}; }
  Point2D& operator+=(const Point2D& q) {
    x += q.x;
    y += q.y;
    return *this;
  }
  Point2D& operator-=(const Point2D& q) {
    x -= q.x;
    y -= q.y;
    return *this;
  }
  Point2D operator*(double s) const { return {x * s, y * s}; }
  // Multiplies by the reciprocal, so it may differ from /= in the last bit.
  Point2D operator/(double s) const { return *this * (1.0 / s); }
  // Divides each component directly.
  Point2D& operator/=(double s) {
    x /= s;
    y /= s;
    return *this;
  }
  Point2D operator-() const { return *this * (-1.0); }

  double dot(const Point2D& q) const { return q.x * x + q.y * y; }
  double squaredLength() const { return x * x + y * y; }
  double length() const { return std::sqrt(dot(*this)); }

  // Reads " %f %f " (two 32-bit floats widened to double). Returns 1 and stores the point only when
  // both numbers were converted and are finite; otherwise returns 0 and leaves the point unchanged.
  int read(std::FILE* file);
  // Writes "%f %f " and returns 1.
  int write(std::FILE* file) const;
};

std::ostream& operator<<(std::ostream& os, const Point2D& p);

// Exact equality of both components (so 0 == -0, and a point with a not-a-number is unequal to itself).
inline bool operator==(const Point2D& a, const Point2D& b) { return a.x == b.x && a.y == b.y; }

// True when every component is a finite number.
bool isFinite(const Point2D& p);

// sqrt(a^2 + b^2): from the plain sum of squares where that can neither overflow nor underflow, else
// by std::hypot, whose care for those cases makes it several times slower.
inline double hypotenuse(double a, double b) {
  const double squares = a * a + b * b;
  return squares > 1e-290 && squares < 1e290 ? std::sqrt(squares) : std::hypot(a, b);
}

// Minimal comparison/copy interface for objects handled without knowing their type. Objects on the
// heap known only through this interface are released with dispose(); there is no virtual destructor.
class Comparable {
 public:
  virtual int compare(const Comparable& other) const = 0;
  virtual bool equals(const Comparable& other) const { return compare(other) == 0; }
  virtual Comparable* clone() const = 0;
  virtual void dispose() = 0;

 protected:
  Comparable() = default;
  Comparable(const Comparable&) = default;
  Comparable& operator=(const Comparable&) { return *this; }  // assignment through the interface copies nothing
  ~Comparable() = default;
};

// Three doubles: quadratic coefficients (c0, c1, c2), vectors of the 3x3 solve, or a colour (r, g, b).
class Point3D final : public Comparable {
 public:
  double x = 0.0;  // component 0 (red)
  double y = 0.0;  // component 1 (green)
  double z = 0.0;  // component 2 (blue)

  Point3D() = default;
  Point3D(double x, double y, double z) : x(x), y(y), z(z) {}
  Point3D(const Point3D& p) : Comparable(), x(p.x), y(p.y), z(p.z) {}
  Point3D& operator=(const Point3D& p) {
    x = p.x;
    y = p.y;
    z = p.z;
    return *this;
  }
  ~Point3D() = default;

  double& operator[](int i) {
    INDEX_CHECK(0<=i && i<3);
    return i == 0 ? x : (i == 1 ? y : z);
  }
  const double& operator[](int i) const {
    INDEX_CHECK(0<=i && i<3);
    return i == 0 ? x : (i == 1 ? y : z);
  }

  Point3D operator+(const Point3D& q) const { return {x + q.x, y + q.y, z + q.z}; }
  Point3D& operator+=(const Point3D& q) {
    x += q.x;
    y += q.y;
    z += q.z;
    return *this;
  }
  Point3D& operator-=(const Point3D& q) {
    x -= q.x;
    y -= q.y;
    z -= q.z;
    return *this;
  }
  Point3D operator*(double s) const { return {s * x, s * y, s * z}; }
  double dot(const Point3D& q) const { return q.x * x + q.y * y + q.z * z; }

  // Lexicographic order on (x, y, z); a difference that is not a number counts as less than zero.
  int compare(const Comparable& other) const override;
  Comparable* clone() const override;  // null when the allocation fails
  void dispose() override;
};

std::ostream& operator<<(std::ostream& os, const Point3D& p);

// True when every component is a finite number.
bool isFinite(const Point3D& p);

// 4x4 matrix of doubles stored column by column, as OpenGL stores matrices: element(i, j) is column i,
// row j, at position 4*i + j. A default-constructed matrix is all zeros.
class Matrix4x4 {
 public:
  Matrix4x4() = default;

  static Matrix4x4 identity();

  Matrix4x4 operator*(double s) const;

  double& element(int i, int j) {
    INDEX_CHECK(0<=i && 0<=j && i<4 && j<4);
    return m[4 * i + j];
  }
  double element(int i, int j) const {
    INDEX_CHECK(0<=i && 0<=j && i<4 && j<4);
    return m[4 * i + j];
  }

  // Applies the upper-left 3x3 block: out[j] = (m(0,j)*v.x + m(1,j)*v.y) + m(2,j)*v.z.
  Point3D transformVector(const Point3D& v) const;

  // Conjugate-gradient solve of A*x = b for the upper-left 3x3 block A, at most three steps, stopping
  // as soon as the squared residual is not greater than 0 (or is not a number). No singularity test.
  Point3D conjugateGradientSolve(const Point3D& b) const;

 private:
  double m[16] = {};
};

std::ostream& operator<<(std::ostream& os, const Matrix4x4& m);
