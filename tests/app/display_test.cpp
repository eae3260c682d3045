// Window host: pointer routing and file naming on their own, the callbacks, popup menus, overlay and
// captures in a real window of this process, and the host in a separate program (eventEcho) driven
// with real X events by xdotool.

#include "window/display.h"

#include <GL/freeglut.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/decoded.h"
#include "support/files.h"
#include "util/clock.h"
#include "util/image.h"

// Last: Xlib defines macros with common names.
#include <GL/glx.h>
#include <X11/Xlib.h>

namespace {

using testsupport::TempDir;
using Colour = std::array<int, 3>;

// Every channel is 0 or 255, which a clear colour of 0.0 or 1.0 gives exactly, so captures without
// loss can be compared for equality.
constexpr Colour RED = {255, 0, 0}, GREEN = {0, 255, 0}, BLUE = {0, 0, 255}, YELLOW = {255, 255, 0};
constexpr Colour BLACK = {0, 0, 0};
// Width and height of the test window, and the height the routing tests use for flipping rows. It
// is even, so the four quadrants are 250 x 250 each.
constexpr int SIZE = 500;

// Records every operation as one line, in the words the event echo program prints. Draws four solid
// quadrants: top-left red, top-right green, bottom-left blue, bottom-right yellow.
class RecordingRoot : public Viewable {
 public:
  // The rectangle must be stored as well as logged, because draw takes its position and size from
  // it.
  void setViewport(const int rect[4]) override {
    storeViewport(rect);
    add("setViewport", {rect[0], rect[1], rect[2], rect[3]});
  }
  void draw() override {
    // The right and upper quadrants take the remainder of the division, so an odd size is covered
    // without a gap: a width of 641 gives 320 + 321.
    const int halfWidth = width / 2, halfHeight = height / 2;
    fill(x, y + halfHeight, halfWidth, height - halfHeight, RED);
    fill(x + halfWidth, y + halfHeight, width - halfWidth, height - halfHeight, GREEN);
    fill(x, y, halfWidth, halfHeight, BLUE);
    fill(x + halfWidth, y, width - halfWidth, halfHeight, YELLOW);
  }
  int getMenu(int px, int py) override {
    // The query is logged, so tests can tell when the host asks for a menu and when it does not.
    add("getMenu", {px, py});
    return menuId;
  }
  void idle(double seconds) override {
    char text[64];
    // Three decimals keep the line comparable as text.
    std::snprintf(text, sizeof text, "idle %.3f", seconds);
    log.push_back(text);
  }
  void setFrameCount(int frames) override { add("setFrameCount", {frames}); }
  void setFrame(int frame, int frames) override { add("setFrame", {frame, frames}); }
  void mousePress(int button, int px, int py) override { add("mousePress", {button, px, py}); }
  void mouseRelease(int button, int pressX, int pressY, int px, int py) override {
    add("mouseRelease", {button, pressX, pressY, px, py});
  }
  void doubleClick(int px, int py) override { add("doubleClick", {px, py}); }
  void drag(int pressX, int pressY, int px, int py) override { add("drag", {pressX, pressY, px, py}); }
  void passiveMotion(int px, int py) override { add("passiveMotion", {px, py}); }
  void keyboard(unsigned char key, int px, int py) override {
    if (key == 27) std::_Exit(3);  // Escape must end the process before it reaches the root
    add("keyboard", {key, px, py});
  }
  void special(int key, int px, int py) override { add("special", {key, px, py}); }

  std::vector<std::string> log;
  // Menu that getMenu offers to the host; 0 means the root has none.
  int menuId = 0;

 private:
  // Builds the log line from the name and the numbers with single spaces, so {1, 100, 400} for a
  // press becomes "mousePress 1 100 400".
  void add(const char* what, std::initializer_list<int> values) {
    std::string line = what;
    for (int v : values) line += " " + std::to_string(v);
    log.push_back(line);
  }
  static void fill(int fx, int fy, int fw, int fh, const Colour& c) {
    // glClear ignores the viewport but obeys the scissor box, which makes it a simple way to paint
    // a solid rectangle. The scissor test is switched off again afterwards; the clear colour stays
    // changed.
    glEnable(GL_SCISSOR_TEST);
    glScissor(fx, fy, fw, fh);
    glClearColor(c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
  }
};

using Log = std::vector<std::string>;

// Both overloads count rows from the top, so a capture and a decoded file can be compared at the
// same x and y.
Colour colourAt(const Image& image, int x, int y) {
  const unsigned char* p = image.pixel(x, y);
  return {p[0], p[1], p[2]};
}
Colour colourAt(const testsupport::DecodedImage& image, int x, int y) {
  const unsigned char* p = image.at(x, y);
  return {p[0], p[1], p[2]};
}
// Compares channel by channel, with a difference equal to the tolerance still accepted. Used for
// JPEG, which does not keep colours exactly.
bool near(const Colour& a, const Colour& b, int tolerance) {
  for (int c = 0; c < 3; ++c)
    if (std::abs(a[c] - b[c]) > tolerance) return false;
  return true;
}

// --- Pointer routing, no window needed --------------------------------------------------------------

struct Event {
  // As GLUT reports it: state 0 is a press and 1 a release, and y counts down from the top of the
  // window. The time is in seconds.
  int button, state, x, y;
  double time;
};

// Each call starts with a new router and a new root, so no click time, press position or held
// button carries over from another case.
Log route(const std::vector<Event>& events) {
  RecordingRoot root;
  DisplayWindow::PointerRouter router;
  for (const Event& e : events) router.mouse(root, SIZE, e.button, e.state, e.x, e.y, e.time);
  return root.log;
}

TEST(PointerRouter, FlipsRowsIntoBottomLeftCoordinates) {
  // The flip is height - y, not height - 1 - y, so the rows 0 to 499 become 500 to 1. All expected
  // positions in these tests follow this rule.
  EXPECT_EQ(DisplayWindow::frameworkY(0, 500), 500);
  EXPECT_EQ(DisplayWindow::frameworkY(499, 500), 1);
  EXPECT_EQ(route({{0, 0, 10, 0, 1.0}, {0, 0, 10, 499, 2.0}}), (Log{"mousePress 0 10 500", "mousePress 0 10 1"}));
}

// A press and, at time t, the release of `button` at GLUT position (x, y).
std::vector<Event> click(int button, int x, int y, double t) {
  // The time given is that of the release, because double clicks are measured from release to
  // release; the press comes 0.05 s earlier.
  return {{button, 0, x, y, t - 0.05}, {button, 1, x, y, t}};
}

// What the root receives for such a click, with the double click before the release when it is one.
Log clickLog(int button, int x, int y, bool doubleClick = false) {
  // With y = 10 the root sees 500 - 10 = 490. Press and release share the position because the
  // pointer does not move in such a click.
  const std::string at = std::to_string(x) + " " + std::to_string(SIZE - y);
  Log log{"mousePress " + std::to_string(button) + " " + at};
  if (doubleClick) log.push_back("doubleClick " + at);
  log.push_back("mouseRelease " + std::to_string(button) + " " + at + " " + at);
  return log;
}

// Serves for events and for log lines alike, so the input and the expected output of a case can be
// put together from the same clicks.
template <typename T>
std::vector<T> joined(std::initializer_list<std::vector<T>> parts) {
  std::vector<T> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST(PointerRouter, DoubleClickIsTwoLeftReleasesLessThanHalfASecondApart) {
  struct Case {
    const char* name;
    std::vector<Event> events;
    Log expected;
  };
  // The limit is strict: 0.5 s, exact in binary here, is not a double click. A first release at
  // 0.3 s must not be paired with a click that never happened at time 0. Each release is compared
  // with the one before it, so three releases 0.3 s apart give two doubles. In the last case the
  // left releases are 0.7 s apart; had the middle release at 100.35 been remembered, the final one
  // would wrongly count as 0.35 s.
  const std::vector<Case> cases = {
      {"0.4 s apart", joined({click(0, 5, 10, 100.0), click(0, 6, 20, 100.4)}),
       joined({clickLog(0, 5, 10), clickLog(0, 6, 20, true)})},
      {"exactly 0.5 s apart", joined({click(0, 5, 10, 100.0), click(0, 6, 20, 100.5)}),
       joined({clickLog(0, 5, 10), clickLog(0, 6, 20)})},
      {"first release of a run near time zero", click(0, 5, 10, 0.3), clickLog(0, 5, 10)},
      {"three quick releases give two double clicks",
       joined({click(0, 1, 0, 100.0), click(0, 2, 0, 100.3), click(0, 3, 0, 100.6)}),
       joined({clickLog(0, 1, 0), clickLog(0, 2, 0, true), clickLog(0, 3, 0, true)})},
      {"right button never double clicks", joined({click(2, 1, 0, 100.0), click(2, 1, 0, 100.1)}),
       joined({clickLog(2, 1, 0), clickLog(2, 1, 0)})},
      {"other buttons leave the last click time alone",
       joined({click(0, 1, 0, 100.0), click(2, 1, 0, 100.3), click(1, 1, 0, 100.35), click(0, 1, 0, 100.7)}),
       joined({clickLog(0, 1, 0), clickLog(2, 1, 0), clickLog(1, 1, 0), clickLog(0, 1, 0)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(route(c.events), c.expected);
  }
}

TEST(PointerRouter, ReleasesAndDragsOfPressesTheWindowDidNotSeeAreIgnored) {
  // After a popup entry is chosen, the release (and motion while the button is still down) can reach
  // the window although the press went to the menu: such events must not act on the viewables.
  RecordingRoot root;
  DisplayWindow::PointerRouter router;
  // This complete click leaves a press position behind in the router. The events after it must be
  // ignored because no button is held, not because no position is known.
  router.mouse(root, SIZE, 0, 0, 10, 490, 1.0);  // an earlier click on, say, the slider
  router.mouse(root, SIZE, 0, 1, 10, 490, 1.1);
  router.motion(root, SIZE, 300, 200);
  router.mouse(root, SIZE, 0, 1, 300, 200, 1.3);  // release after a menu choice
  // The right button was not pressed at all in this run, so its release is dropped as well.
  router.mouse(root, SIZE, 2, 1, 300, 200, 1.4);
  EXPECT_EQ(root.log, (Log{"mousePress 0 10 10", "mouseRelease 0 10 10 10 10"}));
}

TEST(PointerRouter, ReleaseAndDragCarryTheLastPressPosition) {
  RecordingRoot root;
  DisplayWindow::PointerRouter router;
  router.mouse(root, SIZE, 0, 0, 100, 400, 1.0);
  // Both drags and the release repeat the press position (100, 100), not the previous pointer
  // position. Row 350 becomes 150 and row 300 becomes 200.
  router.motion(root, SIZE, 130, 350);
  router.motion(root, SIZE, 140, 300);
  router.mouse(root, SIZE, 0, 1, 140, 300, 1.1);
  EXPECT_EQ(root.log, (Log{"mousePress 0 100 100", "drag 100 100 130 150", "drag 100 100 140 200",
                           "mouseRelease 0 100 100 140 200"}));
}

TEST(PointerRouter, ScrollWheelButtonsAreIgnoredAndKeepThePressPosition) {
  RecordingRoot root;
  DisplayWindow::PointerRouter router;
  router.mouse(root, SIZE, 0, 0, 100, 400, 1.0);
  // GLUT reports wheel steps as presses and releases of these buttons. They arrive while the left
  // button is held and must neither replace its press position with (300, 200) nor end its drag.
  for (int button : {3, 4, 5, 6}) {
    router.mouse(root, SIZE, button, 0, 300, 300, 1.1);
    router.mouse(root, SIZE, button, 1, 300, 300, 1.1);
  }
  router.motion(root, SIZE, 120, 380);
  EXPECT_EQ(root.log, (Log{"mousePress 0 100 100", "drag 100 100 120 120"}));
}

TEST(PointerRouter, SideButtonsReachTheRootAndDrag) {
  // The first numbers after the wheel buttons. They must behave like ordinary buttons: press, drag
  // with the press position, release.
  for (int button : {7, 8}) {
    SCOPED_TRACE(button);
    RecordingRoot root;
    DisplayWindow::PointerRouter router;
    router.mouse(root, SIZE, button, 0, 100, 400, 1.0);
    router.motion(root, SIZE, 130, 350);
    router.mouse(root, SIZE, button, 1, 130, 350, 1.1);
    router.motion(root, SIZE, 140, 300);  // released: no drag
    const std::string b = std::to_string(button);
    EXPECT_EQ(root.log,
              (Log{"mousePress " + b + " 100 100", "drag 100 100 130 150", "mouseRelease " + b + " 100 100 130 150"}));
  }
}

TEST(PointerRouter, ButtonsOutsideTheTrackedRangeAreIgnored) {
  RecordingRoot root;
  DisplayWindow::PointerRouter router;
  // BUTTONS is the first number past the tracked range. Such numbers must be neither forwarded nor
  // remembered as held, so the motion below is not a drag either.
  for (int button : {-1, DisplayWindow::PointerRouter::BUTTONS, 1000}) {
    router.mouse(root, SIZE, button, 0, 10, 10, 1.0);
    router.mouse(root, SIZE, button, 1, 10, 10, 1.0);
  }
  router.motion(root, SIZE, 20, 20);
  EXPECT_EQ(root.log, Log{});
}

// --- File names, console lines and the snapshot file -----------------------------------------------

TEST(CaptureFiles, Names) {
  EXPECT_EQ(DisplayWindow::snapshotFileName("shot"), "shot.bmp");
  EXPECT_EQ(DisplayWindow::snapshotFileName(""), ".bmp");
  // The number is padded to at least three digits and simply grows longer above 999. A null header
  // is replaced by "video".
  EXPECT_EQ(DisplayWindow::videoFrameFileName("run", 0), "run_000.jpg");
  EXPECT_EQ(DisplayWindow::videoFrameFileName("run", 7), "run_007.jpg");
  EXPECT_EQ(DisplayWindow::videoFrameFileName("run", 1234), "run_1234.jpg");
  EXPECT_EQ(DisplayWindow::videoFrameFileName("", 12), "_012.jpg");
  EXPECT_EQ(DisplayWindow::videoFrameFileName(nullptr, 3), "video_003.jpg");
}

// A stream that reads `content`.
testsupport::FilePtr inputStream(const std::string& content) {
  // The temporary file vanishes when the stream is closed, so a test has nothing to remove.
  testsupport::FilePtr in(std::tmpfile(), std::fclose);
  std::fwrite(content.data(), 1, content.size(), in.get());
  // Writing leaves the position at the end; without going back the reader would find no input.
  std::rewind(in.get());
  return in;
}

std::string contentOf(std::FILE* stream) {
  // C requires a flush or a repositioning between writing and reading on the same stream. Reading
  // from the start returns everything written so far, not just the latest message.
  std::fflush(stream);
  std::rewind(stream);
  std::string text;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, stream)) > 0) text.append(buffer, n);
  return text;
}

TEST(CaptureFiles, ReadLineCutsLongLinesAndDropsTheirRest) {
  // With a buffer of 100 the long line yields 99 characters and the terminator; the other 51 are
  // dropped, so the next call returns "next". An empty line is a line, not the end, and "last"
  // counts although no newline follows it.
  const auto in = inputStream("short\n" + std::string(150, 'x') + "\nnext\n\nlast");
  char buffer[100];
  std::vector<std::string> lines;
  while (DisplayWindow::readLine(in.get(), buffer, sizeof buffer)) lines.push_back(buffer);
  EXPECT_EQ(lines, (std::vector<std::string>{"short", std::string(99, 'x'), "next", "", "last"}));
}

TEST(CaptureFiles, SnapshotFileReportsSuccessAndOpenFailure) {
  TempDir dir;
  Image image(3, 2);
  for (int x = 0; x < 3; ++x)
    for (int y = 0; y < 2; ++y) {
      unsigned char* p = image.pixel(x, y);
      // Each channel depends on something different, x, y or nothing, so swapped channels, swapped
      // axes or a flipped picture would change the pixel (2, 1), which is {160, 100, 7}.
      p[0] = static_cast<unsigned char>(80 * x), p[1] = static_cast<unsigned char>(100 * y), p[2] = 7;
    }
  const testsupport::FilePtr out(std::tmpfile(), std::fclose);
  // The second path leads through a directory that does not exist, so opening the file fails
  // before anything is written.
  const std::string good = dir.file("pic.bmp"), missing = dir.file("no/such/dir.bmp");
  EXPECT_EQ(DisplayWindow::writeSnapshotFile(image, good.c_str(), out.get()), 1);
  EXPECT_EQ(DisplayWindow::writeSnapshotFile(image, missing.c_str(), out.get()), 0);
  // Both calls wrote to the same stream, so their messages follow one another.
  EXPECT_EQ(contentOf(out.get()), "Wrote to file: " + good + "\nCouldn't open " + missing + " for writing\n");
  const auto decoded = testsupport::decodeImageFile(good);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(colourAt(decoded, 2, 1), (Colour{160, 100, 7}));
  EXPECT_FALSE(std::filesystem::exists(missing));
}

// A disk that fills up part way through: the file-size limit of a child process.
TEST(CaptureFiles, SnapshotFileThatCannotBeCompletedIsRemoved) {
  TempDir dir;
  const std::string name = dir.file("big.bmp");
  const testsupport::FilePtr out(std::tmpfile(), std::fclose);
  const Image image(100, 100);  // about 30 kB as BMP
  // The size limit is set in a child process only, because it would otherwise hit every file that
  // later tests write.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Exceeding the limit normally kills the process with this signal. Ignored, it turns into a
    // failed write, which is what the function has to handle.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    // Only the soft limit is lowered. The picture needs 100 x 300 bytes of pixels alone, so the
    // file opens and then fails part way.
    limit.rlim_cur = 1000;
    setrlimit(RLIMIT_FSIZE, &limit);
    // _exit skips the test framework's cleanup in the child. It does not flush stdio either, so
    // the parent sees the message only if writeSnapshotFile has flushed it. The file behind the
    // stream is shared by both processes. Status 0 stands for the expected failure.
    _exit(DisplayWindow::writeSnapshotFile(image, name.c_str(), out.get()) == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(contentOf(out.get()), "Couldn't write " + name + "\n");
  EXPECT_FALSE(std::filesystem::exists(name));
}

TEST(CaptureFiles, SnapshotIntoAFullDeviceReportsTheFailureAndLeavesTheDeviceAlone) {
  TempDir dir;
  const std::string name = dir.file("full.bmp");
  // /dev/full can be opened, but every write to it fails as on a full disk. Through the link the
  // function gets an ordinary-looking name.
  std::filesystem::create_symlink("/dev/full", name);
  const testsupport::FilePtr out(std::tmpfile(), std::fclose);
  const Image image(64, 64);
  EXPECT_EQ(DisplayWindow::writeSnapshotFile(image, name.c_str(), out.get()), 0);
  EXPECT_EQ(contentOf(out.get()), "Couldn't write " + name + "\n");
  // Cleaning up after the failure must not delete or replace the device the link points to.
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/full"));
}

// --- The host in a window of this process -----------------------------------------------------------

// An X server with no clients left resets and refuses connections for a moment; holding one
// connection for the life of the test process keeps it steady for the windows and programs we start.
bool holdXConnection() {
  // Kept for the whole process and not closed. Up to 50 attempts with 0.1 s between them ride out
  // a reset of about five seconds; after a failure the next call tries again.
  static ::Display* held = nullptr;
  for (int attempt = 0; !held && attempt < 50; ++attempt) {
    held = XOpenDisplay(nullptr);
    if (!held) usleep(100000);
  }
  return held != nullptr;
}

// Time in seconds that the tests set by hand. It takes effect only while currentTime points to
// fakeClock.
double fakeNow = 0.0;
double fakeClock() { return fakeNow; }

RecordingRoot& hostRoot() {
  static RecordingRoot* root = new RecordingRoot;  // must outlive the window: never deleted
  return *root;
}

class DisplayWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(holdXConnection()) << "these tests need an X server (DISPLAY)";
    // The host keeps its state in static members, so one window is created by the first test and
    // shared by the rest.
    static int window = 0;
    if (!window) {
      fakeNow = 1000.0;
      // The fake clock is installed just for init, so that the start time is known to be 1000 s;
      // afterwards the previous clock is back.
      const ClockFunction saved = currentTime;
      currentTime = fakeClock;  // the idle time counts from 1000 s
      DisplayWindow::init(SIZE, SIZE, &hostRoot(), "display test");
      currentTime = saved;
      window = glutGetWindow();
    }
    // Other tests of the process may have made their own window current, and the calls below work
    // on the current one.
    glutSetWindow(window);
    // Size, map and raise the window at the X level, not through GLUT's event loop: that would also
    // serve the windows other tests of this process leave behind.
    ::Display* display = glXGetCurrentDisplay();
    const GLXDrawable drawable = glXGetCurrentDrawable();
    XResizeWindow(display, drawable, SIZE, SIZE);
    XMapRaised(display, drawable);
    // Waits until the server has handled the resize and the mapping, so that the attributes read
    // next are the new ones.
    XSync(display, False);
    XWindowAttributes attributes;
    ASSERT_TRUE(XGetWindowAttributes(display, drawable, &attributes));
    ASSERT_EQ(attributes.width, SIZE);
    ASSERT_EQ(attributes.height, SIZE);
    // Pixels of a window that is not viewable are undefined, so the captures below would mean
    // nothing.
    ASSERT_EQ(attributes.map_state, IsViewable);
    DisplayWindow::drawFrame(false);  // GL takes up a new window size at a swap
    savedClock = currentTime;
    // Comes last, so that calls caused by init, the preparing frame or an earlier test do not
    // appear in this test's log.
    root().log.clear();
    root().menuId = 0;
  }
  // The clock and the overlay switch are global and would otherwise leak into the next test.
  void TearDown() override {
    currentTime = savedClock;
    DisplayWindow::showFrameRate = 0;
  }
  static RecordingRoot& root() { return hostRoot(); }

  ClockFunction savedClock = nullptr;
};

TEST_F(DisplayWindowTest, CallbacksConvertPositionsAndForwardToTheRoot) {
  static int run = 0;  // a fresh time on every repetition, so no release is within 0.5 s of another
  const double start = 1000.0 + 100.0 * ++run;
  currentTime = fakeClock;
  fakeNow = start;
  // Row 0 becomes 500 and row 499 becomes 1. The drag and the release carry the press position
  // (10, 500) as well as their own.
  DisplayWindow::mouse(0, 0, 10, 0);
  DisplayWindow::motion(20, 499);
  DisplayWindow::mouse(0, 1, 20, 499);
  DisplayWindow::keyboard('a', 30, 100);
  DisplayWindow::special(GLUT_KEY_F1, 40, 200);
  // A passive motion first asks the root for its menu at the pointer and then forwards the motion,
  // hence two lines in the log.
  DisplayWindow::passiveMotion(50, 300);
  fakeNow = start + 12.5;
  DisplayWindow::idle();  // seconds since init, which ran at 1000 s
  char idle[32];
  // On the first run start is 1100, so the clock shows 1112.5 and the root must be told 112.500.
  std::snprintf(idle, sizeof idle, "idle %.3f", start + 12.5 - 1000.0);
  EXPECT_EQ(root().log,
            (Log{"mousePress 0 10 500", "drag 10 500 20 1", "mouseRelease 0 10 500 20 1", "keyboard 97 30 400",
                 "special 1 40 300", "getMenu 50 200", "passiveMotion 50 200", idle}));
}

TEST_F(DisplayWindowTest, ReshapePrintsTheSizeAndGivesTheRootTheWholeWindow) {
  testing::internal::CaptureStdout();
  DisplayWindow::reshape(640, 480);
  const std::string printed = testing::internal::GetCapturedStdout();
  // Gives the root its usual size back for the tests that follow. It is called after the capture
  // has ended, so that only the first size is compared.
  DisplayWindow::reshape(SIZE, SIZE);
  EXPECT_EQ(printed, "640 480\n");
  EXPECT_EQ(root().log, (Log{"setViewport 0 0 640 480", "setViewport 0 0 500 500"}));
}

TEST_F(DisplayWindowTest, EscapeEndsTheProcessWithoutReachingTheRoot) {
  // In this style the test program is started afresh for the check, instead of continuing in a
  // fork that shares the X connection and GL context.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // 27 is the Escape key. The recording root exits with status 3 if it ever sees it, so status 0
  // shows that the host ended the process first.
  EXPECT_EXIT(DisplayWindow::keyboard(27, 10, 10), testing::ExitedWithCode(0), "");
}

TEST_F(DisplayWindowTest, QuitEntryEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Entry 0 of the popup is Quit, which must end the process with status 0.
  EXPECT_EXIT(DisplayWindow::rootMenu(0), testing::ExitedWithCode(0), "");
}

int menuItems(int menu) {
  // The item count is available for the current menu only, so this call changes which menu is
  // current.
  glutSetMenu(menu);
  return glutGet(GLUT_MENU_NUM_ITEMS);
}

// GLUT numbers menus in order of creation and never reuses a number: the next id tells how many were
// created meanwhile (this call takes one itself).
int nextMenuId() {
  const int id = glutCreateMenu([](int) {});
  // Menu creation makes the new menu current, so glutGetMenu no longer tells the popup after this
  // call; read the popup's number first.
  glutDestroyMenu(id);
  return id;
}

TEST_F(DisplayWindowTest, PopupPerRootMenuBuiltOnceAndReused) {
  const int menuA = glutCreateMenu([](int) {});
  glutAddMenuEntry(" A ", 1);
  const int menuB = glutCreateMenu([](int) {});
  glutAddMenuEntry(" B ", 1);

  DisplayWindow::popupFor(0);  // makes sure the shared frame-rate menu exists
  // If this id is n, the two popups take n + 1 and n + 2, and the later query returns n + 3. The
  // difference minus one is then 2.
  const int before = nextMenuId();
  root().menuId = menuA;
  DisplayWindow::passiveMotion(10, 10);
  // The host leaves the popup it prepared as the current menu, which is how the test learns its
  // number.
  const int popupA = glutGetMenu();
  root().menuId = menuB;
  DisplayWindow::passiveMotion(20, 20);
  const int popupB = glutGetMenu();
  // Going back to the first root menu, and then staying on it, must find the popup already built
  // instead of making another.
  root().menuId = menuA;
  DisplayWindow::passiveMotion(30, 30);
  EXPECT_EQ(glutGetMenu(), popupA);
  DisplayWindow::passiveMotion(40, 40);
  EXPECT_EQ(glutGetMenu(), popupA);
  EXPECT_NE(popupA, popupB);
  EXPECT_EQ(nextMenuId() - before - 1, 2) << "one popup for each root menu, nothing else";
  EXPECT_EQ(DisplayWindow::popupFor(menuA), popupA);
  EXPECT_EQ(DisplayWindow::popupFor(menuB), popupB);
  EXPECT_EQ(menuItems(popupA), 5);  // Main Menu, Frame Rate, Snapshot, Video, Quit
  EXPECT_EQ(root().log, (Log{"getMenu 10 490", "passiveMotion 10 490", "getMenu 20 480", "passiveMotion 20 480",
                             "getMenu 30 470", "passiveMotion 30 470", "getMenu 40 460", "passiveMotion 40 460"}));
}

TEST_F(DisplayWindowTest, RootWithoutMenuGetsNoMainMenuEntry) {
  root().menuId = 0;
  DisplayWindow::passiveMotion(10, 10);
  const int popup = glutGetMenu();
  // With no root menu the popup is the one kept for id 0, which lacks the Main Menu entry.
  EXPECT_EQ(popup, DisplayWindow::popupFor(0));
  EXPECT_EQ(menuItems(popup), 4);  // Frame Rate, Snapshot, Video, Quit
}

TEST_F(DisplayWindowTest, NoMenuWorkWhileAPopupIsOpen) {
  root().menuId = 0;
  // GLUT does not allow menus to be changed while one is open. The host must therefore skip the
  // menu query but still forward the motion; once the popup is closed, the query returns.
  DisplayWindow::menuStatus(GLUT_MENU_IN_USE, 0, 0);
  DisplayWindow::passiveMotion(10, 10);
  DisplayWindow::menuStatus(GLUT_MENU_NOT_IN_USE, 0, 0);
  DisplayWindow::passiveMotion(20, 20);
  EXPECT_EQ(root().log, (Log{"passiveMotion 10 490", "getMenu 20 480", "passiveMotion 20 480"}));
}

TEST_F(DisplayWindowTest, FrameRateIsMeasuredOverMoreThanHalfASecond) {
  currentTime = fakeClock;
  fakeNow = 2000.0;
  DisplayWindow::frameRateMenu(0);  // new interval from 2000 s, overlay off
  // The displayed rate keeps its old value until an interval is complete, whatever an earlier test
  // left there.
  const double before = DisplayWindow::frameRate;
  // Five frames within the interval. The last is exactly 0.5 s after the start, both times being
  // exact in binary, so it checks that the limit is strict.
  for (double t : {2000.1, 2000.2, 2000.3, 2000.4, 2000.5}) {
    fakeNow = t;
    DisplayWindow::drawFrame(false);
  }
  EXPECT_EQ(DisplayWindow::frameRate, before);  // exactly 0.5 s is not yet an interval
  fakeNow = 2000.75;
  DisplayWindow::drawFrame(false);
  // The sixth frame closes the interval: 6 frames in 0.75 s are 8 per second. Both counters then
  // start again, so the next frame alone gives 1 / 0.75.
  EXPECT_DOUBLE_EQ(DisplayWindow::frameRate, 6 / 0.75);
  fakeNow = 2001.5;
  DisplayWindow::drawFrame(false);
  EXPECT_DOUBLE_EQ(DisplayWindow::frameRate, 1 / 0.75);
  EXPECT_EQ(DisplayWindow::showFrameRate, 0);
  DisplayWindow::frameRateMenu(1);
  EXPECT_EQ(DisplayWindow::showFrameRate, 1);
}

// Black pixels in the bottom-left 80 x 20 corner, where the overlay writes.
int blackInCorner(const std::vector<Colour>& rowsFromBottom) {
  int count = 0;
  for (const Colour& c : rowsFromBottom) count += c == BLACK;
  return count;
}

TEST_F(DisplayWindowTest, OverlayIsShownOnScreenButNeverCaptured) {
  currentTime = fakeClock;
  fakeNow = 3000.0;
  // Besides switching the overlay on, this starts a new interval at 3000 s, so the frame at 3001 s
  // measures exactly 1 frame per second.
  DisplayWindow::frameRateMenu(1);
  fakeNow = 3001.0;
  DisplayWindow::drawFrame(false);  // measures 1 frame per second
  // A second frame at the same time shows the rate the first one measured.
  DisplayWindow::drawFrame(false);
  glFinish();
  std::vector<unsigned char> screen(80 * 20 * 3);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  // The front buffer holds what the user sees after the swap.
  glReadBuffer(GL_FRONT);
  glReadPixels(0, 0, 80, 20, GL_RGB, GL_UNSIGNED_BYTE, screen.data());
  // The read buffer is GL state that stays set, so it is put back before the capture.
  glReadBuffer(GL_BACK);
  std::vector<Colour> shown, captured;
  for (std::size_t i = 0; i < screen.size(); i += 3) shown.push_back({screen[i], screen[i + 1], screen[i + 2]});
  const std::unique_ptr<Image> image(DisplayWindow::captureFrame());
  ASSERT_TRUE(image);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 80; ++x) captured.push_back(colourAt(*image, x, SIZE - 1 - y));
  // Only a rough minimum, since the exact count depends on the shapes of the letters.
  EXPECT_GT(blackInCorner(shown), 20) << "the overlay should be on the screen";
  EXPECT_EQ(blackInCorner(captured), 0);
  // The corner lies in the bottom-left quadrant, so without the overlay every pixel must be the
  // blue of the root.
  for (const Colour& c : captured) ASSERT_EQ(c, BLUE);
}

TEST_F(DisplayWindowTest, CaptureIsUprightWithRowZeroAtTheTop) {
  const std::unique_ptr<Image> image(DisplayWindow::captureFrame());
  ASSERT_TRUE(image);
  ASSERT_EQ(image->getWidth(), SIZE);
  ASSERT_EQ(image->getHeight(), SIZE);
  EXPECT_EQ(colourAt(*image, 0, 0), RED);
  EXPECT_EQ(colourAt(*image, SIZE - 1, 0), GREEN);
  EXPECT_EQ(colourAt(*image, 0, SIZE - 1), BLUE);
  EXPECT_EQ(colourAt(*image, SIZE - 1, SIZE - 1), YELLOW);
  // The top-left quadrant covers columns and rows 0 to 249, the bottom-right one begins at 250. A
  // picture shifted by one pixel would fail here.
  EXPECT_EQ(colourAt(*image, 249, 249), RED);  // quadrant edges: 250 columns and rows each
  EXPECT_EQ(colourAt(*image, 250, 250), YELLOW);
}

// Runs a capture command on console input `input`; returns what it printed.
std::string runDialogue(void (*command)(std::FILE*, std::FILE*), const std::string& input) {
  // The commands take their console as two streams, so a dialogue can be played from a temporary
  // file without touching the real standard input and output.
  const auto in = inputStream(input);
  const testsupport::FilePtr out(std::tmpfile(), std::fclose);
  command(in.get(), out.get());
  return contentOf(out.get());
}

std::vector<std::string> filesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  // The order of a directory listing is unspecified, so the names are sorted for comparison. Names
  // beginning with a dot are included.
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(DisplayWindowTest, SnapshotWritesTheWindowAsBmp) {
  TempDir dir;
  const std::string header = dir.file("shot");
  // The answer is not echoed, so the message follows the prompt on the same line.
  EXPECT_EQ(runDialogue(DisplayWindow::snapshotCommand, header + "\n"), "Header: Wrote to file: " + header + ".bmp\n");
  const auto decoded = testsupport::decodeImageFile(header + ".bmp");
  // A second capture of the unchanged scene serves as the reference. BMP loses nothing, so every
  // pixel must be equal.
  const std::unique_ptr<Image> image(DisplayWindow::captureFrame());
  ASSERT_TRUE(decoded.ok());
  ASSERT_EQ(decoded.width, SIZE);
  ASSERT_EQ(decoded.height, SIZE);
  for (int y = 0; y < SIZE; ++y)
    for (int x = 0; x < SIZE; ++x) ASSERT_EQ(colourAt(decoded, x, y), colourAt(*image, x, y)) << x << "," << y;
}

TEST_F(DisplayWindowTest, SnapshotHeaderCases) {
  TempDir dir;
  const std::string cwd = std::filesystem::current_path();
  // An empty header gives a relative name, so the test moves into the temporary directory to keep
  // the file out of the working one.
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  EXPECT_EQ(runDialogue(DisplayWindow::snapshotCommand, "\n"), "Header: Wrote to file: .bmp\n");
  EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{".bmp"}));
  // The return has to happen before the directory is deleted at the end of the test, and before
  // the remaining cases run.
  ASSERT_EQ(chdir(cwd.c_str()), 0);

  TempDir quiet;
  EXPECT_EQ(runDialogue(DisplayWindow::snapshotCommand, ""), "Header: ") << "end of input cancels";
  const std::string missing = quiet.file("no/shot");
  EXPECT_EQ(runDialogue(DisplayWindow::snapshotCommand, missing + "\n"),
            "Header: Couldn't open " + missing + ".bmp for writing\n");
  EXPECT_TRUE(filesIn(quiet.path()).empty());

  // A header longer than 99 characters is cut; "./" steps keep the cut name inside the directory.
  std::string longHeader = quiet.path() + "/";
  while (longHeader.size() < 150) longHeader += "./";
  // The header buffer holds 99 characters and the terminator; the extension is added after the cut
  // and so is still complete.
  const std::string cut = longHeader.substr(0, 99) + ".bmp";
  EXPECT_EQ(runDialogue(DisplayWindow::snapshotCommand, longHeader + "\nignored\n"),
            "Header: Wrote to file: " + cut + "\n");
  EXPECT_TRUE(std::filesystem::exists(cut));
}

TEST_F(DisplayWindowTest, VideoWritesNumberedJpegFrames) {
  TempDir dir;
  const std::string header = dir.file("run");
  // The console input is the header and the frame count, each on its own line. Each file name is
  // printed on its own line, the first right behind the prompt.
  EXPECT_EQ(runDialogue(DisplayWindow::videoCommand, header + "\n3\n"),
            "Header: Frames: " + header + "_000.jpg\n" + header + "_001.jpg\n" + header + "_002.jpg\n");
  // The root learns the total once before the first frame and then gets every frame number
  // together with the total, starting at 0.
  EXPECT_EQ(root().log, (Log{"setFrameCount 3", "setFrame 0 3", "setFrame 1 3", "setFrame 2 3"}));
  EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"run_000.jpg", "run_001.jpg", "run_002.jpg"}));
  const auto decoded = testsupport::decodeImageFile(header + "_002.jpg");
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded.width, SIZE);
  EXPECT_EQ(decoded.height, SIZE);
  // Columns and rows 125 and 375 are the centres of the quadrants, far from the edges where JPEG
  // mixes neighbouring colours.
  const int q = SIZE / 4, r = 3 * SIZE / 4;
  EXPECT_TRUE(near(colourAt(decoded, q, q), RED, 8));
  EXPECT_TRUE(near(colourAt(decoded, r, q), GREEN, 8));
  EXPECT_TRUE(near(colourAt(decoded, q, r), BLUE, 8));
  EXPECT_TRUE(near(colourAt(decoded, r, r), YELLOW, 8));
}

TEST_F(DisplayWindowTest, VideoFrameCountLine) {
  TempDir dir;
  const std::string header = dir.file("clip");
  struct Case {
    std::string input;
    std::string printed;
    Log calls;
  };
  // Text, an empty line or the end of input is not a number and leaves the root alone. A number
  // that was read is passed to setFrameCount even when it is 0 or negative, but then no frame is
  // set or written.
  const std::vector<Case> cases = {
      {header + "\nabc\n", "Header: Frames: ", {}},
      {header + "\n\n", "Header: Frames: ", {}},
      {header + "\n", "Header: Frames: ", {}},  // end of input
      {"", "Header: ", {}},
      {header + "\n0\n", "Header: Frames: ", {"setFrameCount 0"}},
      {header + "\n-2\n", "Header: Frames: ", {"setFrameCount -2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    // Each case is compared with the whole log, so the calls of the case before must be gone.
    root().log.clear();
    EXPECT_EQ(runDialogue(DisplayWindow::videoCommand, c.input), c.printed);
    EXPECT_EQ(root().log, c.calls);
  }
  EXPECT_TRUE(filesIn(dir.path()).empty());
}

TEST_F(DisplayWindowTest, VideoGoesOnPastFramesThatCannotBeOpened) {
  TempDir dir;
  const std::string header = dir.file("missing/clip");
  root().log.clear();
  // Spaces around the number are accepted. The directory in the header does not exist, so opening
  // fails for each of the 12 frames.
  const std::string printed = runDialogue(DisplayWindow::videoCommand, header + "\n 12 \n");
  std::string expected = "Header: Frames: ";
  Log calls = {"setFrameCount 12"};
  // The name is printed before the attempt and the failure after it, and the root is still moved
  // to each frame.
  for (int i = 0; i < 12; ++i) {
    const std::string name = DisplayWindow::videoFrameFileName(header.c_str(), i);
    expected += name + "\nCouldn't open " + name + " for writing\n";
    calls.push_back("setFrame " + std::to_string(i) + " 12");
  }
  EXPECT_EQ(printed, expected);
  EXPECT_EQ(root().log, calls);
  EXPECT_TRUE(filesIn(dir.path()).empty());
}

TEST_F(DisplayWindowTest, VideoHeaderIsCutAndItsRestIsNotTheFrameCount) {
  TempDir dir;
  std::string longHeader = dir.path() + "/";
  while (longHeader.size() < 600) longHeader += "./";
  // The header buffer of the video dialogue is larger than that of the snapshot: 499 characters
  // are kept. The remaining "./" steps must be thrown away up to the newline, or they would be
  // read as the frame count instead of the 1.
  const std::string name = longHeader.substr(0, 499) + "_000.jpg";
  EXPECT_EQ(runDialogue(DisplayWindow::videoCommand, longHeader + "\n1\n"), "Header: Frames: " + name + "\n");
  EXPECT_TRUE(std::filesystem::exists(name));
}

TEST_F(DisplayWindowTest, RecordingWithoutHeaderUsesVideoNames) {
  TempDir dir;
  const std::string cwd = std::filesystem::current_path();
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  const testsupport::FilePtr out(std::tmpfile(), std::fclose);
  DisplayWindow::recordVideo(nullptr, 2, out.get());
  // The working directory is restored before the checks, and the output is compared only
  // afterwards.
  ASSERT_EQ(chdir(cwd.c_str()), 0);
  EXPECT_EQ(contentOf(out.get()), "video_000.jpg\nvideo_001.jpg\n");
  EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"video_000.jpg", "video_001.jpg"}));
}

// --- The host in its own program, driven with real X events ----------------------------------------

// eventEcho run as a child with its standard input and output on pipes.
class EventEcho {
 public:
  // Starts the program with a window title unique to this test process; `display` replaces DISPLAY.
  explicit EventEcho(const char* display = nullptr) {
    static int count = 0;
    // The process id separates parallel test runs, and the counter separates programs started by
    // the same run, so a window search by title finds one program.
    title = "eventEcho-" + std::to_string(getpid()) + "-" + std::to_string(++count);
    int in[2], out[2], err[2];
    // After a failure pid is still -1, which running treats as a program that is not there.
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return;
    pid = fork();
    if (pid == 0) {
      dup2(in[0], 0), dup2(out[1], 1), dup2(err[1], 2);
      // All six original descriptors are closed once they are duplicated. If the child kept the
      // writing end of its own input, it could not see the end of that input when the parent
      // closes it.
      for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
      // Runs after the fork, so the test process keeps its own DISPLAY.
      if (display) setenv("DISPLAY", display, 1);
      execl(EVENT_ECHO, EVENT_ECHO, title.c_str(), static_cast<char*>(nullptr));
      // Reached only if the program could not be started; 127 is the status shells use for that.
      _exit(127);
    }
    // The parent gives up the child's ends, so that its reads report the end of the stream once
    // the program is gone.
    close(in[0]), close(out[1]), close(err[1]);
    input = in[1], output = out[0], errors = err[0];
    // collect reads until nothing is left; on a blocking pipe that last read would hang.
    fcntl(output, F_SETFL, O_NONBLOCK);
    fcntl(errors, F_SETFL, O_NONBLOCK);
  }
  ~EventEcho() {
    // running also reaps a program that has ended, so its number, which the system may reuse, is
    // not signalled any more. After the kill, waitpid prevents a zombie.
    if (running()) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    for (int fd : {input, output, errors})
      if (fd >= 0) close(fd);
  }
  EventEcho(const EventEcho&) = delete;
  EventEcho& operator=(const EventEcho&) = delete;

  // Waits until the output holds `text`; false when the program ends or the time is up first.
  bool waitFor(const std::string& text, double seconds = 30.0) {
    // Searches everything printed so far, so text that arrived before the call also counts. Suited
    // to prompts, which have no newline.
    return waitUntil([&] { return printed.find(text) != std::string::npos; }, seconds);
  }
  // Waits until the output holds the complete line `line`.
  bool waitForLine(const std::string& line, double seconds = 30.0) {
    // The newline put in front lets the very first line match too. The newline behind makes sure
    // that the line is complete and not just the beginning of a longer one.
    return waitUntil([&] { return ("\n" + printed).find("\n" + line + "\n") != std::string::npos; }, seconds);
  }
  // Lines printed after the line `from` (the whole output when it is empty).
  Log linesAfter(const std::string& from) const {
    std::string rest = printed;
    if (!from.empty()) {
      // Takes the last occurrence. Because of the extra newline in front, the match position
      // equals the start of the line in printed. For "a\nb\nc\n" and "b" it is 2, and 2 + 1 + 1 =
      // 4 leaves "c\n".
      const std::size_t at = ("\n" + printed).rfind("\n" + from + "\n");
      rest = at == std::string::npos ? "" : printed.substr(at + from.size() + 1);
    }
    Log lines;
    std::size_t start = 0, end;
    // A last line without its newline is left out, as it may still be growing.
    while ((end = rest.find('\n', start)) != std::string::npos) {
      lines.push_back(rest.substr(start, end - start));
      start = end + 1;
    }
    return lines;
  }
  void send(const std::string& text) { ASSERT_EQ(write(input, text.data(), text.size()), ssize_t(text.size())); }
  // Exit status, or -1 when it has not ended within the time.
  int exitStatus(double seconds = 30.0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (running() && std::chrono::steady_clock::now() < deadline) collect();
    if (running()) return -1;
    // Fetches what the program printed between the last read and its end.
    collect();
    // A program killed by a signal gives 128 plus the signal number, as in a shell, so it cannot
    // be confused with status 0 or 1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  const std::string& out() const { return printed; }
  const std::string& err() const { return errorText; }

  std::string title;
  std::string window;  // X window id, once found

 private:
  template <class Done>
  bool waitUntil(Done done, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
      // When the program has ended, the condition is tested once more, since the final read may
      // have brought the awaited text.
      if (std::chrono::steady_clock::now() > deadline || !collect()) return done();
    }
    return true;
  }
  bool running() {
    if (pid <= 0 || ended) return false;
    // WNOHANG only asks and does not wait. A process can be reaped once, so the result is
    // remembered in ended and the status kept for exitStatus.
    if (waitpid(pid, &status, WNOHANG) == pid) ended = true;
    return !ended;
  }
  // Reads what is there; false once the program has ended and everything is read.
  bool collect() {
    pollfd fds[2] = {{output, POLLIN, 0}, {errors, POLLIN, 0}};
    // Waits up to 50 ms for output, which keeps the loops around this call from spinning while the
    // program is quiet.
    poll(fds, 2, 50);
    char buffer[4096];
    ssize_t n;
    while ((n = read(output, buffer, sizeof buffer)) > 0) printed.append(buffer, n);
    while ((n = read(errors, buffer, sizeof buffer)) > 0) errorText.append(buffer, n);
    return running();
  }

  pid_t pid = -1;
  int input = -1, output = -1, errors = -1;
  int status = 0;
  bool ended = false;
  std::string printed, errorText;
};

// Returns the standard output of a shell command. The exit status is not reported, so an empty
// result is the only sign of failure.
std::string commandOutput(const std::string& command) {
  std::string text;
  if (std::FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
    pclose(pipe);
  }
  return text;
}

// Runs xdotool with a time limit; true when it succeeded.
bool xdotool(const std::string& arguments) {
  // The --sync options wait for something to happen; the time limit turns an endless wait into a
  // failure. The output is discarded, as only success matters.
  return std::system(("timeout 20 xdotool " + arguments + " >/dev/null 2>&1").c_str()) == 0;
}

class EventEchoTest : public testing::Test {
 protected:
  // The programs come and go as X clients; the held connection keeps the server from resetting
  // when one of them is the last to leave.
  void SetUp() override { ASSERT_TRUE(holdXConnection()) << "these tests need an X server (DISPLAY)"; }

  // Waits for the program's window at its final size and finds its id.
  static void waitForWindow(EventEcho& echo) {
    // Both lines are needed: the first says that the program draws, the second that the window has
    // been given its final size.
    ASSERT_TRUE(echo.waitForLine("firstDraw")) << echo.out() << echo.err();
    ASSERT_TRUE(echo.waitForLine("500 500")) << echo.out() << echo.err();
    // The title is anchored at both ends, because otherwise a title ending in 1 would also match
    // one ending in 10. The search prints one id per line, and the first is taken.
    const std::string ids = commandOutput("timeout 20 xdotool search --sync --name '^" + echo.title + "$'");
    echo.window = ids.substr(0, ids.find('\n'));
    ASSERT_FALSE(echo.window.empty());
  }
  static bool moveTo(const EventEcho& echo, int x, int y) {
    // The position counts from the top-left corner of the window, so (100, 100) reaches the root
    // as (100, 400).
    return xdotool("mousemove --sync --window " + echo.window + " " + std::to_string(x) + " " + std::to_string(y));
  }
};

TEST_F(EventEchoTest, RealEventsReachTheRootConverted) {
  EventEcho echo;
  waitForWindow(echo);
  EXPECT_EQ(echo.linesAfter("").front(), "setViewport 0 0 500 500");

  ASSERT_TRUE(moveTo(echo, 100, 100));
  ASSERT_TRUE(echo.waitForLine("passiveMotion 100 400"));
  const std::string mark = "passiveMotion 100 400";
  ASSERT_TRUE(xdotool("mousedown 1"));
  ASSERT_TRUE(moveTo(echo, 120, 380));
  ASSERT_TRUE(xdotool("mouseup 1"));
  // The wheel click must leave no trace in the list compared below.
  ASSERT_TRUE(xdotool("click 4"));  // scroll wheel
  ASSERT_TRUE(xdotool("key a"));
  ASSERT_TRUE(xdotool("key F1"));
  // Events arrive in the order they were sent, so once the last one is printed all earlier ones
  // are there too.
  ASSERT_TRUE(echo.waitForLine("special 1 120 120"));
  EXPECT_EQ(echo.linesAfter(mark), (Log{"mousePress 0 100 400", "drag 100 400 120 120",
                                        "mouseRelease 0 100 400 120 120", "keyboard 97 120 120", "special 1 120 120"}));

  ASSERT_TRUE(xdotool("windowsize " + echo.window + " 640 480"));
  ASSERT_TRUE(echo.waitForLine("setViewport 0 0 640 480"));
  EXPECT_EQ(echo.linesAfter("special 1 120 120"), (Log{"640 480", "setViewport 0 0 640 480"}));
  // Row 5 must now be flipped with the new height: 480 - 5 = 475, not 495.
  ASSERT_TRUE(moveTo(echo, 10, 5));
  ASSERT_TRUE(echo.waitForLine("passiveMotion 10 475"));
  EXPECT_EQ(echo.linesAfter("setViewport 0 0 640 480"), (Log{"getMenu 10 475", "passiveMotion 10 475"}));

  ASSERT_TRUE(xdotool("key Escape"));
  EXPECT_EQ(echo.exitStatus(), 0);
  EXPECT_EQ(echo.linesAfter("passiveMotion 10 475"), Log{}) << "Escape must not reach the root";
}

// The modifiers held at a press or a key reach the root, and the side buttons are routed while the
// scroll wheel is not.
TEST_F(EventEchoTest, ModifiersAndSideButtonsReachTheRoot) {
  EventEcho echo;
  waitForWindow(echo);
  ASSERT_TRUE(moveTo(echo, 100, 100));
  ASSERT_TRUE(echo.waitForLine("passiveMotion 100 400"));
  const std::string mark = "passiveMotion 100 400";
  ASSERT_TRUE(xdotool("keydown shift"));
  ASSERT_TRUE(xdotool("click 1"));
  ASSERT_TRUE(xdotool("key a"));
  ASSERT_TRUE(xdotool("keyup shift"));
  ASSERT_TRUE(xdotool("keydown ctrl"));
  ASSERT_TRUE(xdotool("click 2"));
  ASSERT_TRUE(xdotool("keyup ctrl"));
  // The same click again without ctrl: its press line must have no suffix, which shows that the
  // modifiers are read at each press and not remembered.
  ASSERT_TRUE(xdotool("click 2"));
  for (int xButton : {4, 5, 6, 7}) ASSERT_TRUE(xdotool("click " + std::to_string(xButton)));  // wheels
  // X counts buttons from 1 and GLUT from 0, so the side buttons 8 and 9 arrive as 7 and 8.
  ASSERT_TRUE(xdotool("click 8"));
  ASSERT_TRUE(xdotool("click 9"));
  // A key sent last serves as the end mark: when it is printed, anything the wheel buttons could
  // have caused would be printed as well.
  ASSERT_TRUE(xdotool("key b"));
  ASSERT_TRUE(echo.waitForLine("keyboard 98 100 400")) << echo.out();
  EXPECT_EQ(echo.linesAfter(mark),
            (Log{"special 112 100 400", "mousePress 0 100 400 shift", "mouseRelease 0 100 400 100 400",
                 "keyboard 65 100 400 shift", "special 114 100 400", "mousePress 1 100 400 ctrl",
                 "mouseRelease 1 100 400 100 400", "mousePress 1 100 400", "mouseRelease 1 100 400 100 400",
                 "mousePress 7 100 400", "mouseRelease 7 100 400 100 400", "mousePress 8 100 400",
                 "mouseRelease 8 100 400 100 400", "keyboard 98 100 400"}))
      << "the modifier keys themselves arrive as special keys (shift 112, ctrl 114), pressed without modifiers";
  ASSERT_TRUE(xdotool("key Escape"));
  EXPECT_EQ(echo.exitStatus(), 0);
}

// The snapshot chosen from the popup menu shows what the screen shows, although the menu covered
// part of the window a moment before.
TEST_F(EventEchoTest, SnapshotFromThePopupMatchesTheScreen) {
  TempDir dir;
  EventEcho echo;
  waitForWindow(echo);
  ASSERT_TRUE(xdotool("windowmove --sync " + echo.window + " 0 0"));  // wholly on the screen for xwd
  ASSERT_TRUE(moveTo(echo, 100, 100));
  ASSERT_TRUE(echo.waitForLine("passiveMotion 100 400"));
  // The popup opens at the pointer with rows of 25 pixels: Main Menu, Frame Rate, Snapshot, ...
  ASSERT_TRUE(xdotool("mousedown 3"));
  // The open menu prints nothing that could be waited for, so fixed pauses give it time to open
  // and to follow the pointer.
  usleep(300000);
  // 163 is 63 pixels below the place where the menu opened. With rows of 25 pixels that is in the
  // third row, from 50 to 75, which is Snapshot.
  ASSERT_TRUE(moveTo(echo, 150, 163));
  usleep(300000);
  ASSERT_TRUE(xdotool("mouseup 3"));
  // The prompt shows that the release has chosen the entry and that the program is now reading its
  // input.
  ASSERT_TRUE(echo.waitFor("Header: ")) << echo.out();
  echo.send(dir.file("shot") + "\n");
  ASSERT_TRUE(echo.waitFor("Header: Wrote to file: " + dir.file("shot.bmp") + "\n")) << echo.out();
  ASSERT_TRUE(moveTo(echo, 400, 400));  // pointer off the picture's corner
  ASSERT_TRUE(echo.waitForLine("passiveMotion 400 100"));
  EXPECT_EQ(echo.linesAfter("Header: Wrote to file: " + dir.file("shot.bmp")),
            (Log{"getMenu 400 100", "passiveMotion 400 100"}))
      << "with the popup closed, the menu is prepared again";

  const std::string screen = dir.file("screen.ppm");
  // xwd takes the window's pixels from the X server, independently of the program's own capture,
  // and the result is converted to a format the decoder reads.
  ASSERT_EQ(std::system(("xwd -silent -id " + echo.window + " | xwdtopnm > " + screen + " 2>/dev/null").c_str()), 0);
  const auto shown = testsupport::decodeImageFile(screen);
  const auto saved = testsupport::decodeImageFile(dir.file("shot.bmp"));
  ASSERT_TRUE(shown.ok());
  ASSERT_TRUE(saved.ok());
  ASSERT_EQ(saved.width, shown.width);
  ASSERT_EQ(saved.height, shown.height);
  // Counting first and checking once gives a single message with the extent of the difference
  // rather than one for every pixel.
  int differing = 0;
  for (int y = 0; y < saved.height; ++y)
    for (int x = 0; x < saved.width; ++x) differing += colourAt(saved, x, y) != colourAt(shown, x, y);
  EXPECT_EQ(differing, 0);
  // Two known corners guard against the case in which both pictures agree but show something else,
  // and confirm that they are upright.
  EXPECT_EQ(colourAt(saved, 0, 0), RED);
  EXPECT_EQ(colourAt(saved, 0, SIZE - 1), BLUE);

  ASSERT_TRUE(xdotool("key Escape"));
  EXPECT_EQ(echo.exitStatus(), 0);
}

TEST_F(EventEchoTest, NoDisplayIsOneClearLineAndStatusOne) {
  for (const char* display : {":9999", ""}) {
    SCOPED_TRACE(display);
    EventEcho echo(display);
    EXPECT_EQ(echo.exitStatus(), 1);
    EXPECT_EQ(echo.out(), "");
    const std::string& message = echo.err();
    // The whole error output must be a single line ending in a newline.
    EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
    // The line has to name what was tried: the display when one is given, and the variable DISPLAY
    // when the name is empty.
    EXPECT_NE(message.find(*display ? ":9999" : "DISPLAY"), std::string::npos) << message;
    EXPECT_EQ(message.find("foo"), std::string::npos) << message;
  }
}

}  // namespace
