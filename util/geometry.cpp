/*
 * Reads and prints points, orders triples, and does the matrix arithmetic behind a small linear
 * solve. Reading converts into locals and stores them only after both checks pass. The solve
 * reaches the matrix only through transformVector, so the fourth row and column never affect its
 * result.
 */
#include "util/geometry.h"

#include <cmath>
#include <new>

int Point2D::read(std::FILE* file) {
  float fx = 0.0f;
  float fy = 0.0f;
  // End of file yields EOF rather than 2, so it also returns 0.
  if (std::fscanf(file, " %f %f ", &fx, &fy) != 2) return 0;
  // A non-finite number ("inf", "nan", or beyond the float range) would poison every later
  // computation on the point set, so it ends the read like a word does.
  if (!std::isfinite(fx) || !std::isfinite(fy)) return 0;
  x = fx;
  y = fy;
  return 1;
}

int Point2D::write(std::FILE* file) const {
  std::fprintf(file, "%f %f ", x, y);
  return 1;
}

bool isFinite(const Point2D& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

std::ostream& operator<<(std::ostream& os, const Point2D& p) { return os << '(' << p.x << ", " << p.y << ')'; }

bool isFinite(const Point3D& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

int Point3D::compare(const Comparable& other) const {
  const auto* o = dynamic_cast<const Point3D*>(&other);
  FATAL_CHECK(o);
  const double d[3] = {x - o->x, y - o->y, z - o->z};
  // The first nonzero difference decides: (1, 5, 0) against (1, 3, 9) gives 1 at y. A NaN
  // difference gives -1 from either side.
  for (double c : d) {
    if (c > 0) return 1;
    if (c < 0 || std::isnan(c)) return -1;
  }
  return 0;
}

Comparable* Point3D::clone() const { return new (std::nothrow) Point3D(*this); }

void Point3D::dispose() { delete this; }

std::ostream& operator<<(std::ostream& os, const Point3D& p) {
  return os << '(' << p.x << ", " << p.y << ", " << p.z << ')';
}

Matrix4x4 Matrix4x4::identity() {
  Matrix4x4 r;
  for (int i = 0; i < 4; ++i) r.element(i, i) = 1.0;
  return r;
}

Matrix4x4 Matrix4x4::operator*(double s) const {
  Matrix4x4 r;
  for (int k = 0; k < 16; ++k) r.m[k] = m[k] * s;
  return r;
}

Point3D Matrix4x4::transformVector(const Point3D& v) const {
  Point3D out;
  for (int j = 0; j < 3; ++j) out[j] = (element(0, j) * v.x + element(1, j) * v.y) + element(2, j) * v.z;
  return out;
}

Point3D Matrix4x4::conjugateGradientSolve(const Point3D& b) const {
  Point3D x(0, 0, 0);
  // Starting from x = 0 makes the first residual b itself, so a zero b returns zero without
  // dividing.
  Point3D r = b;
  Point3D p = b;
  double rho = r.dot(r);
  for (int step = 0; step < 3 && rho > 0; ++step) {
    const Point3D q = transformVector(p);
    const double alpha = rho / p.dot(q);
    x += p * alpha;
    r -= q * alpha;
    const double rhoNext = r.dot(r);
    // For a symmetric block, beta makes the next direction conjugate to the last. It needs the old
    // rho, so rho is updated only afterwards.
    const double beta = rhoNext / rho;
    rho = rhoNext;
    p = r + p * beta;
  }
  return x;
}

std::ostream& operator<<(std::ostream& os, const Matrix4x4& m) {
  os << '[';
  for (int j = 0; j < 4; ++j) {
    os << (j ? "; " : "");
    for (int i = 0; i < 4; ++i) os << (i ? ", " : "") << m.element(i, j);
  }
  return os << ']';
}
