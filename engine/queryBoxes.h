#pragma once
// The query boxes of one whole-set projection: square boxes on a fixed grid over the queries, and the
// expansion (fit/queryBox.h) of each box that holds enough queries to repay it, built the first time a
// fit in it asks for it and then shared by every fit in it, on any thread.
//
// Boxes sit on multiples of their side, so a box and its expansion depend only on its position and
// the points, never on which queries or thread came first: the results of a projection do not depend
// on the thread count.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "fit/queryBox.h"
#include "util/geometry.h"

namespace mls {

class QueryBoxes {
 public:
  using Build = std::function<querybox::BoxExpansion(Point2D centre)>;

  // Boxes of the given side that hold at least minQueries of queries (non-finite ones ignored).
  QueryBoxes(std::span<const Point2D> queries, double side, std::size_t minQueries, Build build);
  ~QueryBoxes();

  // The expansion of q's box, or null when the box holds too few queries.
  const querybox::BoxExpansion* at(Point2D q) const;
  // Builds the expansion of box k (0 <= k < boxCount()) now, if no fit has asked for it yet: for
  // building them all on several threads ahead of the fits, which then never wait for one another.
  void prepare(std::size_t k) const;
  std::size_t boxCount() const { return keys_.size(); }
  // The centre of box k.
  Point2D centre(std::size_t k) const { return centreOf(keys_[k]); }
  bool empty() const { return keys_.empty(); }

 private:
  struct Slot {
    std::once_flag once;
    querybox::BoxExpansion box;
  };
  // The key of q's box, false beyond the grid's range.
  bool keyOf(Point2D q, std::uint64_t& key) const;
  Point2D centreOf(std::uint64_t key) const;

  double side_;
  Build build_;
  std::vector<std::uint64_t> keys_;  // sorted
  std::unique_ptr<Slot[]> slots_;
};

}  // namespace mls
