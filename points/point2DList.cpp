#include "points/point2DList.h"

#include "points/pointParser.h"

int Point2DList::add(const Point2D& p) {
  points_.push_back(p);
  return size() - 1;
}

int Point2DList::readText(const char* fileName, PointReadStop* stop) {
  std::FILE* file = std::fopen(fileName, "r");
  if (!file) return 0;
  // The whole file is ours, so it is read in large blocks and parsed without going through fscanf;
  // the points are the same as those of the stream form below.
  readPointStream(file, points_, 2, std::size_t{4} << 20, std::size_t{1} << 20, stop);
  std::fclose(file);
  return 1;
}

int Point2DList::readText(std::FILE* stream) {
  if (!stream) return 0;
  // One number pair at a time, so that the stream is left just after the last point read.
  Point2D p;
  while (p.read(stream)) points_.push_back(p);
  return 1;
}

int Point2DList::writeText(const char* fileName) const {
  std::FILE* file = std::fopen(fileName, "w");
  if (!file) return 0;
  const int written = writeText(file);
  // Buffered bytes only reach the file on close, so a full disk may show up only here.
  const bool closed = std::fclose(file) == 0;
  return written && closed ? 1 : 0;
}

int Point2DList::writeText(std::FILE* stream) const {
  if (!stream) return 0;
  for (const Point2D& p : points_) {
    p.write(stream);
    std::fputs("\n", stream);
  }
  return std::ferror(stream) ? 0 : 1;
}

Point2D Point2DList::centroid() const {
  Point2D sum;
  for (const Point2D& p : points_) sum = sum + p;
  return sum / static_cast<double>(size());
}

void Point2DList::translate(const Point2D& offset) {
  for (Point2D& p : points_) p = p + offset;
}

void Point2DList::scale(float factor) {
  const double s = factor;
  for (Point2D& p : points_) p = p * s;
}

float Point2DList::maxDistanceFrom(const Point2D& c) const {
  float largest = 0.0f;
  for (const Point2D& p : points_) {
    const float d = static_cast<float>((c - p).length());
    if (d > largest) largest = d;
  }
  return largest;
}
