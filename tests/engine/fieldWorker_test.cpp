#include "engine/fieldWorker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <cmath>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

std::shared_ptr<const std::vector<Point2D>> circle(int count, double radius) {
  auto points = std::make_shared<std::vector<Point2D>>();
  for (int i = 0; i < count; ++i) {
    const double a = 2 * M_PI * i / count;
    points->emplace_back(0.5 + radius * std::cos(a), 0.5 + radius * std::sin(a));
  }
  return points;
}

mls::FieldRequest request(std::uint64_t generation, std::shared_ptr<const std::vector<Point2D>> points, double width,
                          int columns) {
  mls::FieldRequest r;
  r.generation = generation;
  r.points = std::move(points);
  r.kernel = mls::Kernel::gaussian();
  r.width = width;
  r.grid = mls::SampleGrid({0, 0}, {1.0 / (columns - 1), 1.0 / (columns - 1)}, columns, columns);
  r.options.levels = 3;
  r.isolevels = {-width, width};
  return r;
}

// Waits until the worker has published a complete result of `generation`.
std::shared_ptr<const mls::FieldResult> waitForComplete(const mls::FieldWorker& worker, std::uint64_t generation) {
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < deadline) {
    auto result = worker.latest();
    if (result && result->generation == generation && result->complete()) return result;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return nullptr;
}

double worstDistanceFromCircle(const std::vector<mls::Polyline>& lines, double radius) {
  double worst = 0;
  for (const mls::Polyline& line : lines)
    for (const Point2D& p : line) worst = std::max(worst, std::abs((p - Point2D(0.5, 0.5)).length() - radius));
  return worst;
}

// The worker's result is the field of the request's own inputs, with its curve and isolines.
TEST(FieldWorkerTest, PublishesTheFieldOfTheRequest) {
  mls::FieldWorker worker;
  EXPECT_EQ(worker.latest(), nullptr);
  worker.request(request(1, circle(300, 0.3), 0.03, 65));
  const auto result = waitForComplete(worker, 1);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->field.columns, 65);
  ASSERT_EQ(result->curve.size(), 1u);
  EXPECT_LT(worstDistanceFromCircle(result->curve, 0.3), 2e-3);
  ASSERT_EQ(result->isolines.size(), 2u);
  // Isolines a width inside and outside the curve.
  EXPECT_NEAR(worstDistanceFromCircle(result->isolines[0], 0.3), 0.03, 5e-3);
  EXPECT_NEAR(worstDistanceFromCircle(result->isolines[1], 0.3), 0.03, 5e-3);
}

// Requests made while the worker is busy replace the older ones: only the newest generation is ever
// published afterwards, and it is the field of the newest inputs.
TEST(FieldWorkerTest, NewerRequestsReplaceOlderOnes) {
  mls::FieldWorker worker;
  const auto big = circle(20000, 0.3);  // slow enough to be still running when the next one comes
  for (std::uint64_t g = 1; g <= 5; ++g) worker.request(request(g, big, 0.02 + 0.01 * g, 129));
  worker.request(request(6, circle(300, 0.2), 0.03, 65));
  const auto result = waitForComplete(worker, 6);
  ASSERT_NE(result, nullptr);
  EXPECT_LT(worstDistanceFromCircle(result->curve, 0.2), 2e-3);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(worker.latest()->generation, 6u);
  EXPECT_FALSE(worker.busy());
}

// After cancel nothing more is published until the next request.
TEST(FieldWorkerTest, CancelStopsPublishing) {
  mls::FieldWorker worker;
  worker.request(request(1, circle(20000, 0.3), 0.05, 129));
  worker.cancel();
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (worker.busy() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(worker.busy());
  const auto after = worker.latest();
  EXPECT_TRUE(after == nullptr || !after->complete()) << "a cancelled request ran to its end";
  worker.request(request(2, circle(300, 0.3), 0.03, 33));
  EXPECT_NE(waitForComplete(worker, 2), nullptr);
}

// A paused worker publishes nothing until the pause ends, then completes the request; destroying a
// paused worker does not wait for the pause.
TEST(FieldWorkerTest, PauseHoldsTheComputationUntilItEnds) {
  mls::FieldWorker worker;
  const auto start = Clock::now();
  worker.pauseFor(3.0);
  worker.request(request(1, circle(300, 0.3), 0.03, 65));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(worker.latest(), nullptr);
  EXPECT_TRUE(worker.busy());
  ASSERT_NE(waitForComplete(worker, 1), nullptr);
  EXPECT_GE(Clock::now() - start, std::chrono::seconds(3));

  const auto destroyed = Clock::now();
  {
    mls::FieldWorker held;
    held.pauseFor(600.0);
    held.request(request(1, circle(300, 0.3), 0.03, 65));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_LT(Clock::now() - destroyed, std::chrono::seconds(30));
}

// Requests without a usable width or points are dropped, not computed.
TEST(FieldWorkerTest, UnusableRequestsPublishNothing) {
  mls::FieldWorker worker;
  worker.request(request(1, circle(300, 0.3), 0.0, 33));
  worker.request(request(2, nullptr, 0.03, 33));
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (worker.busy() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(worker.latest(), nullptr);
}

// A trace request over one of the shapes below, traced from every point.
mls::FieldRequest traceRequest(std::uint64_t generation, std::shared_ptr<const std::vector<Point2D>> points,
                               double width) {
  mls::FieldRequest r;
  r.generation = generation;
  r.points = points;
  r.kernel = mls::Kernel::gaussian();
  r.width = width;
  r.output = mls::FieldRequest::Output::TRACED_CURVE;
  r.seeds = std::move(points);
  return r;
}

std::shared_ptr<const std::vector<Point2D>> sine(int count) {
  auto points = std::make_shared<std::vector<Point2D>>();
  for (int i = 0; i < count; ++i) {
    const double x = 0.1 + 0.8 * i / (count - 1);
    points->emplace_back(x, 0.5 + 0.2 * std::sin(2 * M_PI * (x - 0.1) / 0.8));
  }
  return points;
}

std::shared_ptr<const std::vector<Point2D>> twoCircles(int count) {
  auto points = std::make_shared<std::vector<Point2D>>();
  for (int i = 0; i < count; ++i) {
    const double a = 2 * M_PI * i / count;
    points->emplace_back(0.25 + 0.15 * std::cos(a), 0.5 + 0.15 * std::sin(a));
    points->emplace_back(0.75 + 0.15 * std::cos(a), 0.5 + 0.15 * std::sin(a));
  }
  return points;
}

// A trace request publishes the traced pieces, once and complete, and no field: a circle one closed
// piece on it, two circles two, a sine one open piece whose ends lie within a width of the data's ends.
TEST(FieldWorkerTest, TraceRequestsPublishTheTracedPieces) {
  const double width = 0.03;
  struct Case {
    const char* name;
    std::shared_ptr<const std::vector<Point2D>> points;
    std::size_t pieces;
    bool closed;
  };
  const Case cases[] = {{"circle", circle(300, 0.3), 1, true},
                        {"two circles", twoCircles(200), 2, true},
                        {"sine", sine(300), 1, false}};
  mls::FieldWorker worker;
  std::uint64_t generation = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    worker.request(traceRequest(++generation, c.points, width));
    const auto result = waitForComplete(worker, generation);
    ASSERT_NE(result, nullptr);
    EXPECT_TRUE(result->traced);
    EXPECT_EQ(result->field.columns * result->field.rows, 0) << "no field";
    EXPECT_TRUE(result->curve.empty());
    EXPECT_GT(result->placedShare, 0.99);
    ASSERT_EQ(result->pieces.size(), c.pieces);
    // Every vertex near the data.
    for (const mls::CurvePiece& piece : result->pieces) {
      EXPECT_EQ(piece.closed, c.closed);
      EXPECT_GT(piece.vertices.size(), 20u);
      for (const mls::CurveVertex& v : piece.vertices) {
        double nearest = 1e9;
        for (const Point2D& p : *c.points) nearest = std::min(nearest, (p - v.position).length());
        EXPECT_LT(nearest, 0.5 * width) << v.position;
        if (HasFailure()) return;
      }
    }
    if (!c.closed) {
      const mls::CurvePiece& piece = result->pieces.front();
      const Point2D first = c.points->front(), last = c.points->back();
      const Point2D a = piece.vertices.front().position, b = piece.vertices.back().position;
      const double ends = std::min(std::max((a - first).length(), (b - last).length()),
                                   std::max((a - last).length(), (b - first).length()));
      EXPECT_LT(ends, width) << "ends " << a << " " << b;
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(worker.latest()->generation, generation) << "published once";
}

// Tracing waits while the worker is paused and gives way to a newer request.
TEST(FieldWorkerTest, TracingPausesAndGivesWayToNewerRequests) {
  mls::FieldWorker worker;
  const auto start = Clock::now();
  worker.pauseFor(2.0);
  worker.request(traceRequest(1, circle(300, 0.3), 0.03));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(worker.latest(), nullptr);
  ASSERT_NE(waitForComplete(worker, 1), nullptr);
  EXPECT_GE(Clock::now() - start, std::chrono::seconds(2));

  // A long trace (a small width over many points) replaced by a short one.
  worker.request(traceRequest(2, circle(200000, 0.3), 0.002));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  worker.request(traceRequest(3, circle(300, 0.2), 0.03));
  const auto result = waitForComplete(worker, 3);
  ASSERT_NE(result, nullptr);
  ASSERT_EQ(result->pieces.size(), 1u);
  for (const mls::CurveVertex& v : result->pieces.front().vertices)
    EXPECT_NEAR((v.position - Point2D(0.5, 0.5)).length(), 0.2, 1e-3);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(worker.latest()->generation, 3u);
  EXPECT_FALSE(worker.busy());
}

}  // namespace
