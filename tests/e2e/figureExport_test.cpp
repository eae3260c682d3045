// The figure keys e and E on a large point set and on a squeezed window, as a person uses them: the
// window keeps answering while figures are written, every figure gets its own number and its line
// on the console once complete, and the files are read back by independent tools (the system's
// Python XML parser for SVG, pdfinfo and pdftoppm for PDF) and compared with the window.

#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace e2e {
namespace {

// Runs the system's Python on an SVG file; prints "width height images blue-paths".
std::string svgSummary(const testsupport::TempDir& scratch, const std::string& file) {
  const std::string script = scratch.file("summary.py");
  testsupport::writeFile(script,
                         "import sys, xml.etree.ElementTree as ET\n"
                         "root = ET.parse(sys.argv[1]).getroot()\n"
                         "tags = [(e.tag.split('}')[-1], e.get('style', '')) for e in root.iter()]\n"
                         "images = sum(1 for t, s in tags if t == 'image')\n"
                         "blue = sum(1 for t, s in tags if t == 'path' and 'stroke:rgb(0%,0%,100%);' in s)\n"
                         "print(root.get('width'), root.get('height'), images, blue)\n");
  return commandOutput("timeout 60 /usr/bin/python3 " + script + " " + file + " 2>&1");
}

// Whether a pixel shows something other than the white background.
bool inked(const Colour& c) { return !near(c, WHITE, 60); }

// 10^5 points in a band around a wavy closed curve, so that the panel has rings and white.
class LargeFigureTest : public OrrelinTest {
 protected:
  void SetUp() override {
    OrrelinTest::SetUp();
    std::FILE* out = std::fopen(pointFile().c_str(), "w");
    ASSERT_NE(out, nullptr);
    std::mt19937 rng{1};
    std::uniform_real_distribution<double> angle(0.0, 2 * M_PI);
    std::normal_distribution<double> noise(0.0, 0.02);
    for (int i = 0; i < 100000; ++i) {
      const double a = angle(rng), r = 1 + 0.2 * std::sin(5 * a) + noise(rng);
      std::fprintf(out, "%.6f %.6f\n", r * std::cos(a), r * std::sin(a));
    }
    ASSERT_EQ(std::fclose(out), 0);
  }
};

TEST_F(LargeFigureTest, WindowAnswersWhileFiguresAreWrittenAndFilesStaySmall) {
  setenv("ORRELIN_RING_BUDGET", "10", 1);  // the ring layer in the first frame: the screen is final
  start({pointFile()});
  unsetenv("ORRELIN_RING_BUDGET");
  const Image screen = shot();
  ASSERT_TRUE(screen.ok());

  // Eight figures asked for in a row, then a resize: the window answers it while they are written.
  hover(250, 300);
  ASSERT_TRUE(xdotool("key E e e e e e e e windowsize " + program->window + " 400 400"));
  ASSERT_TRUE(program->waitForLine("400 400")) << program->out();
  EXPECT_LT(program->occurrences("Wrote to file: "), 8) << "the resize waited for the figures";
  ASSERT_TRUE(program->waitForCount("Wrote to file: ", 8, 120)) << program->out();
  std::string expected = "";
  const std::string names[] = {"orrelin_000.pdf", "orrelin_000.svg", "orrelin_001.svg", "orrelin_002.svg",
                               "orrelin_003.svg", "orrelin_004.svg", "orrelin_005.svg", "orrelin_006.svg"};
  for (const std::string& name : names)
    expected +=
        "Rings drawn as one image in " + name + " (100000 rings, more than 10000)\nWrote to file: " + name + "\n";
  EXPECT_EQ(program->outputAfter("400 400"), expected);

  // The SVG: valid XML of the panel's size, the rings one image, a few MB at most.
  for (const std::string& name : names) {
    const auto size = std::filesystem::file_size(dir.file(name));
    EXPECT_LT(size, 4u << 20) << name;
  }
  EXPECT_EQ(svgSummary(scratch, dir.file("orrelin_006.svg")), "496pt 421pt 1 0\n");

  // The PDF: one page of the panel's size whose picture at one pixel a point is the panel's.
  const std::string info = commandOutput("timeout 60 pdfinfo " + dir.file("orrelin_000.pdf") + " 2>&1");
  EXPECT_NE(info.find("Pages:           1\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Page size:       496 x 421 pts"), std::string::npos) << info;
  const std::string raster = scratch.file("page");
  ASSERT_EQ(std::system(("timeout 60 pdftoppm -r 72 -singlefile " + dir.file("orrelin_000.pdf") + " " + raster +
                         " >/dev/null 2>&1")
                            .c_str()),
            0);
  const Image page = testsupport::decodeImageFile(raster + ".ppm");
  ASSERT_EQ(page.width, PANEL[2]);
  ASSERT_EQ(page.height, PANEL[3]);
  int agree = 0, inkedOnScreen = 0;
  for (int row = 0; row < page.height; ++row)
    for (int column = 0; column < page.width; ++column) {
      const unsigned char* p = page.at(column, row);
      const bool onPage = inked({p[0], p[1], p[2]});
      const bool onScreen = inked(pixel(screen, PANEL[0] + column + 0.5, PANEL[1] + PANEL[3] - row - 0.5));
      agree += onPage == onScreen;
      inkedOnScreen += onScreen;
    }
  const int all = page.width * page.height;
  EXPECT_GT(inkedOnScreen, all / 10) << "rings are shown";
  EXPECT_LT(inkedOnScreen, all * 9 / 10) << "and white between them";
  EXPECT_GT(agree, all * 97 / 100) << "the page shows the panel";
}

// A window of 3 x 700 or 700 x 3 pixels leaves the panel no area: its figure is a blank page.
TEST_F(OrrelinTest, SqueezedWindowWritesBlankFigures) {
  start({pointFile()});
  ASSERT_TRUE(xdotool("windowsize --sync " + program->window + " 3 700"));
  ASSERT_TRUE(program->waitForLine("3 700")) << program->out();
  ASSERT_TRUE(xdotool("mousemove --sync 1 350 key e key E"));
  ASSERT_TRUE(program->waitFor("Wrote to file: orrelin_000.pdf\n")) << program->out();
  ASSERT_TRUE(xdotool("windowsize --sync " + program->window + " 700 3"));
  ASSERT_TRUE(program->waitForLine("700 3")) << program->out();
  ASSERT_TRUE(xdotool("mousemove --sync 350 1 key e"));
  ASSERT_TRUE(program->waitFor("Wrote to file: orrelin_001.svg\n")) << program->out();
  EXPECT_EQ(program->outputAfter("3 700"),
            "Wrote to file: orrelin_000.svg\nWrote to file: orrelin_000.pdf\n700 3\nWrote to file: orrelin_001.svg\n");

  // The panel's band takes 0.85 of the height less 4 pixels of insets: 591 of 700.
  EXPECT_EQ(svgSummary(scratch, dir.file("orrelin_000.svg")), "1pt 591pt 0 0\n");
  EXPECT_EQ(svgSummary(scratch, dir.file("orrelin_001.svg")), "696pt 1pt 0 0\n");
  const std::string info = commandOutput("timeout 60 pdfinfo " + dir.file("orrelin_000.pdf") + " 2>&1");
  EXPECT_NE(info.find("Page size:       1 x 591 pts"), std::string::npos) << info;
  EXPECT_TRUE(program->running());
}

}  // namespace
}  // namespace e2e
