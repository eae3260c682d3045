// The captures as a person makes them: the popup's " Snapshot " and " Video " entries, their console
// dialogue on the program's standard streams, and the files they write, read back by an independent
// decoder and compared with a screenshot of the window. Also the frame-rate overlay, which the screen
// shows and the captures leave out.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace e2e {
namespace {

std::vector<std::string> filesIn(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

int differingPixels(const Image& a, const Image& b) {
  if (a.width != b.width || a.height != b.height) return a.width * a.height + 1;
  int differing = 0;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) differing += !std::equal(a.at(x, y), a.at(x, y) + 3, b.at(x, y));
  return differing;
}

double meanDifference(const Image& a, const Image& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.rgb.size() && i < b.rgb.size(); ++i) sum += std::abs(a.rgb[i] - b.rgb[i]);
  return a.rgb.empty() ? 1e9 : sum / a.rgb.size();
}

class CaptureTest : public OrrelinTest {
 protected:
  // Chooses " Snapshot " and answers the header prompt with `line` (its line break included).
  void snapshot(const std::string& line) {
    const int prompts = program->occurrences("Header: ");
    choose({SNAPSHOT});
    ASSERT_TRUE(program->waitForCount("Header: ", prompts + 1)) << program->out();
    program->send(line);
  }
};

TEST_F(CaptureTest, SnapshotWritesTheWindowUpright) {
  start({pointFile()});
  snapshot("shot\n");
  ASSERT_TRUE(program->waitFor("Wrote to file: shot.bmp\n")) << program->out();
  EXPECT_EQ(program->outputAfter("500 500"), "Header: Wrote to file: shot.bmp\n");
  EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"points.txt", "shot.bmp"}));

  const Image saved = testsupport::decodeImageFile(dir.file("shot.bmp"));
  ASSERT_TRUE(saved.ok());
  ASSERT_EQ(saved.width, SIZE);
  ASSERT_EQ(saved.height, SIZE);
  // Upright: the probe in the panel's centre, the knob in the bottom band.
  EXPECT_LT(distance(redCentre(saved, toScreen({0.5, 0.5})), toScreen({0.5, 0.5})), 1.0);
  EXPECT_NEAR(knobColumn(saved), SLIDER[0] + SLIDER[2] * 0.125, 1.0);
  // Exactly what the window shows, once the popup has gone from the screen.
  Image shown;
  EXPECT_TRUE(waitForScreen([&](const Image& i) { return differingPixels(i, saved) == 0; }, &shown))
      << differingPixels(shown, saved) << " pixels differ";
}

TEST_F(CaptureTest, VideoWritesNumberedJpegsOfTheWindow) {
  start({pointFile()});
  choose({VIDEO});
  ASSERT_TRUE(program->waitFor("Header: ")) << program->out();
  program->send("run\n");
  ASSERT_TRUE(program->waitFor("Frames: ")) << program->out();
  program->send("3\n");
  ASSERT_TRUE(program->waitFor("run_002.jpg\n")) << program->out();
  EXPECT_EQ(program->outputAfter("500 500"), "Header: Frames: run_000.jpg\nrun_001.jpg\nrun_002.jpg\n");
  EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"points.txt", "run_000.jpg", "run_001.jpg", "run_002.jpg"}));

  Image shown;
  ASSERT_TRUE(waitForScreen([](const Image& i) { return countIn(i, PANEL, isBlue) > 100; }, &shown));
  for (const char* name : {"run_000.jpg", "run_001.jpg", "run_002.jpg"}) {
    SCOPED_TRACE(name);
    const Image frame = testsupport::decodeImageFile(dir.file(name));
    ASSERT_TRUE(frame.ok());
    ASSERT_EQ(frame.width, SIZE);
    ASSERT_EQ(frame.height, SIZE);
    EXPECT_LT(meanDifference(frame, shown), 3.0);  // quality 100, but lossy
    const Point2D probe = toScreen({0.5, 0.5});
    const Colour centre = pixel(frame, probe.x, probe.y);
    EXPECT_TRUE(near(centre, RED, 60)) << centre[0] << " " << centre[1] << " " << centre[2];
  }
}

TEST_F(CaptureTest, FrameRateIsShownOnScreenButNeverCaptured) {
  start({pointFile()});
  // Where the text goes: right of and above the window's bottom-left corner, below the slider's track.
  const int text[4] = {3, 3, 50, 7};
  ASSERT_EQ(countIn(shot(), text, isDark), 0);
  choose({FRAME_RATE, ON});
  EXPECT_TRUE(waitForScreen([&](const Image& i) { return countIn(i, text, isDark) > 10; }));

  snapshot("fps\n");
  ASSERT_TRUE(program->waitFor("Wrote to file: fps.bmp\n")) << program->out();
  const Image saved = testsupport::decodeImageFile(dir.file("fps.bmp"));
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(countIn(saved, text, isDark), 0);
  EXPECT_EQ(countIn(saved, text, [](const Colour& c) { return !isWhite(c); }), 0);
  EXPECT_TRUE(waitForScreen([&](const Image& i) { return countIn(i, text, isDark) > 10; }))
      << "the overlay stays on the screen";
}

TEST_F(CaptureTest, SnapshotThatCannotBeWrittenIsReportedAndLeavesNoFile) {
  start({pointFile()});
  snapshot("nodir/shot\n");
  ASSERT_TRUE(program->waitFor("Couldn't open nodir/shot.bmp for writing\n")) << program->out();

  // A device that is always full: the failure shows, and the device stays what it was.
  std::filesystem::create_symlink("/dev/full", dir.file("full.bmp"));
  snapshot("full\n");
  ASSERT_TRUE(program->waitFor("Couldn't write full.bmp\n")) << program->out();
  EXPECT_EQ(program->outputAfter("500 500"),
            "Header: Couldn't open nodir/shot.bmp for writing\nHeader: Couldn't write full.bmp\n");
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("full.bmp")));
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/full"));
  EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"full.bmp", "points.txt"}));
  EXPECT_TRUE(program->running());
}

// A disk that fills up part way through the file: the program's file-size limit below the size of the
// picture (500 x 500 x 3 bytes and the headers).
TEST_F(CaptureTest, SnapshotCutShortByTheDiskIsRemoved) {
  Program::Options options;
  options.fileSizeLimit = 100000;
  start({pointFile()}, options);
  snapshot("big\n");
  ASSERT_TRUE(program->waitFor("Couldn't write big.bmp\n")) << program->out();
  EXPECT_EQ(program->outputAfter("500 500"), "Header: Couldn't write big.bmp\n");
  EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"points.txt"}));
  EXPECT_TRUE(program->running());
}

TEST_F(CaptureTest, EndOfInputCancelsTheSnapshotAndTheProgramGoesOn) {
  start({pointFile()});
  snapshot("");
  program->closeInput();
  // The event loop runs again: a resize is reported.
  ASSERT_TRUE(xdotool("windowsize " + program->window + " 640 480"));
  ASSERT_TRUE(program->waitFor("640 480\n")) << program->out();
  EXPECT_EQ(program->outputAfter("500 500"), "Header: 640 480\n");

  // Every later dialogue ends at once.
  choose({SNAPSHOT});
  ASSERT_TRUE(program->waitForCount("Header: ", 2)) << program->out();
  hover(100, 300);
  ASSERT_TRUE(xdotool("key Escape"));
  EXPECT_EQ(program->exitStatus(), 0);
  EXPECT_EQ(program->outputAfter("500 500"), "Header: 640 480\nHeader: ");
  EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"points.txt"}));
}

TEST_F(CaptureTest, LongHeaderIsCutAndItsRestIsNotTheNextAnswer) {
  start({pointFile()});
  const std::string kept(99, 'a');
  snapshot(kept + std::string(51, 'b') + "\n");
  ASSERT_TRUE(program->waitFor("Wrote to file: " + kept + ".bmp\n")) << program->out();
  snapshot("second\n");
  ASSERT_TRUE(program->waitFor("Wrote to file: second.bmp\n")) << program->out();
  EXPECT_EQ(program->outputAfter("500 500"),
            "Header: Wrote to file: " + kept + ".bmp\nHeader: Wrote to file: second.bmp\n");
  EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{kept + ".bmp", "points.txt", "second.bmp"}));
}

// Recording onto a disk that fills up: the first frame cannot be completed, it is removed, the
// recording stops there and the program goes on.
TEST_F(CaptureTest, VideoOntoAFullDiskStopsTheRecordingAndTheProgramGoesOn) {
  Program::Options options;
  options.fileSizeLimit = 20000;  // far below a 500 x 500 frame at quality 100
  start({pointFile()}, options);
  std::filesystem::create_symlink("/dev/full", dir.file("full_000.jpg"));
  for (const std::string header : {"run", "full"}) {
    SCOPED_TRACE(header);
    const int prompts = program->occurrences("Frames: ");
    choose({VIDEO});
    ASSERT_TRUE(program->waitForCount("Header: ", prompts + 1)) << program->out();
    program->send(header + "\n");
    ASSERT_TRUE(program->waitForCount("Frames: ", prompts + 1)) << program->out();
    program->send("3\n");
    ASSERT_TRUE(program->waitFor("Couldn't write " + header + "_000.jpg\n")) << program->out();
  }
  ASSERT_TRUE(xdotool("windowsize " + program->window + " 640 480"));
  ASSERT_TRUE(program->waitFor("640 480\n")) << program->out();
  EXPECT_EQ(program->outputAfter("500 500"),
            "Header: Frames: run_000.jpg\nCouldn't write run_000.jpg\n"
            "Header: Frames: full_000.jpg\nCouldn't write full_000.jpg\n640 480\n");
  EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"full_000.jpg", "points.txt"}));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("full_000.jpg")));
  EXPECT_EQ(program->err(), "");
  ASSERT_TRUE(xdotool("key Escape"));
  EXPECT_EQ(program->exitStatus(), 0);
}

// Key s needs no console: with standard input closed, as from a desktop launcher, it writes the next
// free numbered snapshot, which shows the window as it is.
TEST_F(CaptureTest, KeySWritesTheNextFreeNumberedSnapshotWithoutAsking) {
  testsupport::writeFile(dir.file("orrelin_000.bmp"), "someone else's");
  start({pointFile()});
  program->closeInput();
  hover(100, 300);
  ASSERT_TRUE(xdotool("key s"));
  ASSERT_TRUE(program->waitFor("Wrote to file: orrelin_001.bmp\n")) << program->out();
  ASSERT_TRUE(xdotool("key s"));
  ASSERT_TRUE(program->waitFor("Wrote to file: orrelin_002.bmp\n")) << program->out();
  EXPECT_EQ(program->outputAfter("500 500"), "Wrote to file: orrelin_001.bmp\nWrote to file: orrelin_002.bmp\n");
  EXPECT_EQ(testsupport::readFile(dir.file("orrelin_000.bmp")), "someone else's");
  EXPECT_EQ(filesIn(dir.path()),
            (std::vector<std::string>{"orrelin_000.bmp", "orrelin_001.bmp", "orrelin_002.bmp", "points.txt"}));
  const Image saved = testsupport::decodeImageFile(dir.file("orrelin_002.bmp"));
  ASSERT_TRUE(saved.ok());
  EXPECT_LT(differingPixels(saved, shot()), SIZE * SIZE / 1000);

  // A name taken by anything, a link to a device or a directory, is skipped and left alone.
  std::filesystem::remove(dir.file("orrelin_000.bmp"));
  std::filesystem::create_symlink("/dev/full", dir.file("orrelin_000.bmp"));
  std::filesystem::remove(dir.file("orrelin_001.bmp"));
  std::filesystem::create_directory(dir.file("orrelin_001.bmp"));
  ASSERT_TRUE(xdotool("key s"));
  ASSERT_TRUE(program->waitFor("Wrote to file: orrelin_003.bmp\n")) << program->out();
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("orrelin_000.bmp")));
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("orrelin_001.bmp")));
  EXPECT_TRUE(program->running());
  EXPECT_EQ(program->err(), "");
}

// The picture of the README: the viewer on the bundled sample with line, quadratic and projections
// shown, saved with key s. The snapshot must be what the screen shows; with ORRELIN_README_PICTURE
// set to a path, it is also written there as PNG (netpbm converts it).
TEST_F(CaptureTest, SnapshotOfTheSampleForTheReadme) {
  start({std::string(ORRELIN_SOURCE_DIR) + "/data/sample.txt"});
  choose({MAIN_MENU, QUADRATIC, ON});
  choose({MAIN_MENU, PROJECTIONS, 6});  // 10 steps
  const Point2D probe = toScreen({0.5, 0.5});
  drag(probe, probe + Point2D(-60, 95));
  const double knob = knobColumn(shot());
  ASSERT_GT(knob, 0);
  drag(Point2D(knob, SLIDER[1] + SLIDER[3] / 2), Point2D(knob + 60, SLIDER[1] + SLIDER[3] / 2));  // a wider kernel
  Image shown;
  ASSERT_TRUE(waitForScreen(
      [](const Image& i) { return countIn(i, PANEL, isGreen) > 50 && countIn(i, PANEL, isGrey) > 5; }, &shown));
  hover(SIZE - 5, SIZE - 5);
  ASSERT_TRUE(xdotool("key s"));
  ASSERT_TRUE(program->waitFor("Wrote to file: orrelin_000.bmp\n")) << program->out();
  const Image saved = testsupport::decodeImageFile(dir.file("orrelin_000.bmp"));
  ASSERT_TRUE(saved.ok());
  EXPECT_LT(differingPixels(saved, shot()), SIZE * SIZE / 1000);
  EXPECT_GT(countIn(saved, PANEL, isBlue), 1000);
  EXPECT_GT(countIn(saved, PANEL, isGreen), 50);
  EXPECT_GT(countIn(saved, PANEL, isRed), 20);
  if (const char* picture = std::getenv("ORRELIN_README_PICTURE")) {
    const std::string command =
        "bmptopnm " + dir.file("orrelin_000.bmp") + " 2>/dev/null | pnmtopng > " + picture + " 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const Image png = testsupport::decodeImageFile(picture);
    ASSERT_TRUE(png.ok());
    EXPECT_EQ(differingPixels(png, saved), 0);
  }
}

}  // namespace
}  // namespace e2e
