// Orientation of normals along connected pieces: random signs made consistent, pieces found and
// numbered by their first point, crossings not followed, results independent of the index's cells.

#include "engine/normalOrientation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

struct Cloud {
  std::vector<Point2D> points, normals, truth;  // truth: the expected oriented normal
};

// Two circles (normals expected out of them) and a straight segment, which has no outward side: its
// normals are only checked for consistency (truth 0). Every input normal has a random sign.
Cloud makeCloud(unsigned seed) {
  std::mt19937 rng{seed};
  std::bernoulli_distribution coin(0.5);
  Cloud c;
  auto add = [&](Point2D p, Point2D n, bool check) {
    c.points.push_back(p);
    c.normals.push_back(coin(rng) ? n : -n);
    c.truth.push_back(check ? n : Point2D(0, 0));
  };
  for (int i = 0; i < 400; ++i) {
    double t = 2 * M_PI * i / 400;
    add({std::cos(t), std::sin(t)}, {std::cos(t), std::sin(t)}, true);
    if (i % 2 == 0) add({4 + 0.5 * std::cos(t), 0.5 * std::sin(t)}, {std::cos(t), std::sin(t)}, true);
  }
  for (int i = 0; i < 100; ++i) add({-3 + 0.02 * i, 3.0}, {0, 1}, false);
  return c;
}

TEST(NormalOrientation, PiecesConsistentAndOutward) {
  for (double cellSize : {0.0, 0.013, 0.5}) {
    SCOPED_TRACE(cellSize);
    Cloud c = makeCloud(1);
    mls::NeighbourIndex index(c.points, cellSize);
    std::vector<Point2D> normals = c.normals;
    const double radius[] = {0.05};
    mls::NormalOrientation o = mls::orientNormals(index, normals, radius);
    EXPECT_EQ(o.pieces, 3u);
    const std::uint32_t segmentPiece = o.piece.back();
    for (std::size_t i = 0; i < c.points.size(); ++i) {
      if (c.truth[i].squaredLength() > 0) {
        EXPECT_GT(normals[i].dot(c.truth[i]), 0.99) << i;
      } else {
        EXPECT_EQ(normals[i].y, normals.back().y) << i;
        EXPECT_EQ(o.piece[i], segmentPiece);
      }
      EXPECT_EQ(o.flipped[i], normals[i].dot(c.normals[i]) < 0) << i;
    }
    EXPECT_EQ(o.piece[0], 0u);  // first circle: from row 0
    EXPECT_EQ(o.piece[1], 1u);  // second circle: from row 1
    EXPECT_EQ(segmentPiece, 600u);
  }
}

// Two lines crossing at right angles: the walk does not turn the corner, so each line is its own
// piece; a point without a normal is a piece of its own and links nothing.
TEST(NormalOrientation, CrossingsAndMissingNormals) {
  std::vector<Point2D> points, normals;
  for (int i = -50; i <= 50; ++i) {
    points.push_back({0.01 * i, 0.0});
    normals.push_back(i % 3 ? Point2D(0, 1) : Point2D(0, -1));
  }
  for (int i = -50; i <= 50; ++i) {
    points.push_back({0.0, 0.01 * i + 0.005});
    normals.push_back(i % 2 ? Point2D(1, 0) : Point2D(-1, 0));
  }
  points.push_back({0.2, 0.0005});
  normals.push_back({NAN, NAN});
  mls::NeighbourIndex index(points);
  const double radius[] = {0.03};
  mls::NormalOrientation o = mls::orientNormals(index, normals, radius);
  EXPECT_EQ(o.pieces, 3u);
  for (int i = 0; i < 101; ++i) {
    EXPECT_EQ(normals[i].y, normals[0].y);
    EXPECT_EQ(o.piece[i], 0u);
    EXPECT_EQ(normals[101 + i].x, normals[101].x);
    EXPECT_EQ(o.piece[101 + i], 101u);
  }
  EXPECT_EQ(o.piece[202], 202u);
  EXPECT_TRUE(std::isnan(normals[202].x));
}

// Per-point link radii: a point links to a neighbour only within the smaller of the two radii.
TEST(NormalOrientation, PerPointRadiiAreSymmetric) {
  std::vector<Point2D> points = {{0, 0}, {0.1, 0}, {0.2, 0}};
  std::vector<Point2D> normals = {{0, 1}, {0, -1}, {0, 1}};
  mls::NeighbourIndex index(points);
  const std::vector<double> radii = {1.0, 0.05, 1.0};  // the middle point reaches nobody
  mls::NormalOrientation o = mls::orientNormals(index, normals, radii);
  EXPECT_EQ(o.piece, (std::vector<std::uint32_t>{0, 1, 0}));
}

}  // namespace
