#pragma once
// How the width of a local fit is chosen: a fixed width, or a multiple of the distance from the query
// point to its k-th nearest point (adaptive, for data whose density varies).

namespace mls {

struct WidthRule {
  double width = 0.0;   // used when neighbours == 0; must be > 0 then
  int neighbours = 0;   // k > 0: adaptive width
  double factor = 1.0;  // multiplies the k-th neighbour distance

  static WidthRule fixed(double width) { return {width, 0, 1.0}; }
  static WidthRule adaptive(int neighbours, double factor) { return {0.0, neighbours, factor}; }
};

}  // namespace mls
