#pragma once
// The input points of the viewer, in file order.
//
// Point file format (read by readText): plain text holding decimal floating-point numbers separated by
// any white space. There is no header, count or comment syntax, and line breaks carry no meaning:
// each pair of consecutive numbers, counted from the start of the file, is one point (x, then y).
// Every number is parsed as a 32-bit float and widened to double. Reading stops at the first
// pair that does not parse (end of file, a word, an unpaired last number, or a number that is not
// finite such as "inf", "nan" or 1e40); the points before it are kept, and readText can tell where it
// stopped.
//
// Example:
//   0.10 0.25
//   0.12 0.31
//   1e-3 -2.5

#include <cstdio>
#include <vector>

#include "points/pointParser.h"
#include "util/geometry.h"

class Point2DList {
 public:
  Point2DList() = default;

  int size() const { return static_cast<int>(points_.size()); }
  Point2D& operator[](int i) { return points_[i]; }  // no range check
  const Point2D& operator[](int i) const { return points_[i]; }
  const Point2D* data() const { return points_.data(); }

  // Appends a copy of p; returns its index.
  int add(const Point2D& p);

  // Appends every point of the file (see the format above). 0 when the file cannot be opened. When
  // `stop` is given it tells where reading ended before the end of the file, and of a failed read.
  int readText(const char* fileName, PointReadStop* stop = nullptr);
  int readText(std::FILE* stream);  // the stream is left open
  // Writes "%f %f \n" per point. 0 when the file cannot be created.
  int writeText(const char* fileName) const;
  int writeText(std::FILE* stream) const;  // the stream is left open

  // Arithmetic mean of the points (not-a-number components for an empty list).
  Point2D centroid() const;
  void translate(const Point2D& offset);
  void scale(float factor);
  // Largest Euclidean distance from c to a point, compared and returned as a 32-bit float; 0 when empty.
  float maxDistanceFrom(const Point2D& c) const;

 private:
  std::vector<Point2D> points_;
};
