// The viewer on a million points answers a drag of the probe and a key while the panel's ring layer
// is still being built, and shows the rings done so far meanwhile. The layer's work per frame is
// kept small through ORRELIN_RING_BUDGET, so that it builds over many frames whatever the machine.

#include <cstdio>
#include <cstdlib>
#include <random>

#include "e2e/harness.h"

namespace e2e {
namespace {

// Share of the pixels of the points' disc (world radius 0.45 about the centre) that show a ring.
double blueShare(const Image& image) {
  int blue = 0, all = 0;
  const Point2D centre = toScreen({0.5, 0.5});
  const double radius = 0.45 * std::min(PANEL[2], PANEL[3]);
  for (int y = PANEL[1]; y < PANEL[1] + PANEL[3]; y++) {
    for (int x = PANEL[0]; x < PANEL[0] + PANEL[2]; x++) {
      if (distance(Point2D(x + 0.5, y + 0.5), centre) > radius) continue;
      all++;
      blue += isBlue(pixel(image, x + 0.5, y + 0.5));
    }
  }
  return all ? static_cast<double>(blue) / all : 0.0;
}

TEST_F(OrrelinTest, AnswersADragAndAKeyWhileAMillionPointLayerBuilds) {
  const std::string file = dir.file("million.txt");
  {
    std::FILE* out = std::fopen(file.c_str(), "w");
    ASSERT_NE(out, nullptr);
    std::mt19937 rng{0};
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int i = 0; i < 1000000; i++) {
      const double x = unit(rng);
      std::fprintf(out, "%f %f\n", x, unit(rng));
    }
    ASSERT_EQ(std::fclose(out), 0);
  }
  // A complete layer covers the whole disc: a million rings leave no pixel of it white.
  setenv("ORRELIN_RING_BUDGET", "0.0002", 1);
  start({file});
  unsetenv("ORRELIN_RING_BUDGET");

  const Point2D probe = toScreen({0.5, 0.5});
  const Point2D grab = probe + Point2D(3, 2), motion(70, -50);
  drag(grab, grab + motion);
  const Point2D expected = probe + motion;
  Image image;
  ASSERT_TRUE(waitForScreen([&](const Image& i) { return distance(redCentre(i, expected), expected) < 1.0; }, &image))
      << "the probe did not follow the drag";
  const double share = blueShare(image);
  EXPECT_GT(share, 0.0) << "the rings done so far are shown";
  EXPECT_LT(share, 0.9) << "the layer was complete before the drag had been answered";

  hover(100, 300);
  ASSERT_TRUE(xdotool("key Escape"));
  EXPECT_EQ(program->exitStatus(), 0);
}

}  // namespace
}  // namespace e2e
