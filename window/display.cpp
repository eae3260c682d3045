#include "window/display.h"

#include <GL/freeglut.h>
#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <map>
#include <memory>
#include <new>

#include "util/bmp.h"
#include "viewables/captureScope.h"
#include "viewables/mouseTracker.h"
#include "viewables/textDrawing.h"
#include "viewables/windowLink.h"

// Last: Xlib defines macros with common names.
#include <X11/Xlib.h>

namespace DisplayWindow {

double frameRate = -1.0;
int showFrameRate = 0;

namespace {

constexpr unsigned char ESCAPE_KEY = 27;
constexpr double DOUBLE_CLICK_SECONDS = 0.5;  // two left releases closer than this are a double click
constexpr double FRAME_RATE_INTERVAL = 0.5;   // seconds over which the frame rate is averaged
constexpr int SNAPSHOT_HEADER_SIZE = 100;     // 99 characters and the terminator
constexpr int VIDEO_HEADER_SIZE = 500;        // 499 characters and the terminator
constexpr int FRAME_COUNT_LINE_SIZE = 100;    // 99 characters and the terminator
constexpr int VIDEO_JPEG_QUALITY = 100;

// Popup entry values.
constexpr int QUIT_ENTRY = 0;
constexpr int SNAPSHOT_ENTRY = 1;
constexpr int VIDEO_ENTRY = 2;

// The viewables' requests to the window (viewables/windowLink.h), answered with GLUT. Installed when
// the program starts, as it links the window host.
class GlutWindowLink final : public WindowLink {
 public:
  GlutWindowLink() { setWindowLink(this); }
  bool windowAvailable() const override { return glutGet(GLUT_INIT_STATE) != 0 && glutGetWindow() != 0; }
  void postRedisplay() override { glutPostRedisplay(); }
  void setCursor(int cursor) override { glutSetCursor(cursor); }
  bool initialised() const override { return glutGet(GLUT_INIT_STATE) != 0; }
  int modifiers() const override { return glutGetModifiers(); }
  int createMenu(void (*dispatch)(int value)) override { return glutCreateMenu(dispatch); }
  int currentMenu() const override { return glutGetMenu(); }
  void addMenuEntry(const char* label, int value) override { glutAddMenuEntry(label, value); }
  void drawCharacter(unsigned char c) override { glutBitmapCharacter(FONT, c); }
  int textWidth(const char* text) const override {
    return glutBitmapLength(FONT, reinterpret_cast<const unsigned char*>(text));
  }

 private:
  static inline void* const FONT = GLUT_BITMAP_HELVETICA_12;
};
GlutWindowLink glutWindowLink;

// Everything the window host keeps between callbacks (GLUT calls plain functions, so it is one object
// of the host, not of the window).
struct HostState {
  int windowWidth = 0, windowHeight = 0;
  Viewable* root = nullptr;  // not owned
  double startTime = 0.0;    // end of init; idle time counts from here
  double fpsStart = 0.0;     // start of the current frame-rate interval
  int frameCount = 0;        // frames drawn since fpsStart
  PointerRouter pointer;
  int quickSnapshotKey = -1;        // key of the quick snapshot; -1 for none
  std::string quickSnapshotPrefix;  // its file names: <prefix>_NNN.bmp

  int frameRateMenuId = 0;       // the " Frame Rate " sub-menu shared by every popup; 0 until built
  std::map<int, int> menuCache;  // root sub-menu id (0: none) -> popup built around it
  bool menuInUse = false;        // a popup is open: GLUT forbids touching menus now
};
HostState host;

// GLUT would report a missing display itself, but naming its private argument vector; say it plainly.
// The connection is kept until GLUT has its own: an X server with no clients left resets and refuses
// connections for a moment.
::Display* openDisplayOrExit() {
  if (::Display* display = XOpenDisplay(nullptr)) return display;
  const char* name = std::getenv("DISPLAY");
  if (name && *name)
    std::fprintf(stderr, "Cannot open the X display \"%s\".\n", name);
  else
    std::fprintf(stderr, "Cannot open an X display: DISPLAY is not set.\n");
  std::exit(1);
}

void drawFrameRateOverlay() {
  glViewport(host.root->x, host.root->y, host.root->width, host.root->height);
  glScissor(host.root->x, host.root->y, host.root->width, host.root->height);
  glEnable(GL_SCISSOR_TEST);
  char text[64];
  std::snprintf(text, sizeof text, "fps=%.1f", frameRate);
  glColor3f(0.0f, 0.0f, 0.0f);
  drawText(3, 3, text);
}

// Everything of a frame except the swap, so that a capture can read the back buffer before it.
void renderFrame(bool forCapture) {
  const CaptureScope capture(forCapture);  // viewables leave their overlays out of captured frames
  glDisable(GL_SCISSOR_TEST);
  glClearColor(1.0f, 1.0f, 1.0f, 1.0f);
  glClearDepth(1.0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  host.root->draw();

  host.frameCount += 1;
  const double now = currentTime();
  if (now - host.fpsStart > FRAME_RATE_INTERVAL) {
    frameRate = host.frameCount / (now - host.fpsStart);
    host.frameCount = 0;
    host.fpsStart = now;
  }
  if (showFrameRate && !forCapture) drawFrameRateOverlay();
  glFlush();
}

// Reads the back buffer (w x h RGB floats, bottom row first) without disturbing the pixel-store and
// read-buffer state of the rest of the program.
void readBackBuffer(int w, int h, float* buffer) {
  GLint readBuffer = GL_BACK;
  glGetIntegerv(GL_READ_BUFFER, &readBuffer);
  glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  glPixelStorei(GL_PACK_SKIP_ROWS, 0);
  glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
  glReadBuffer(GL_BACK);
  glReadPixels(0, 0, w, h, GL_RGB, GL_FLOAT, buffer);
  glPopClientAttrib();
  glReadBuffer(static_cast<GLenum>(readBuffer));
}

}  // namespace

void init(int width, int height, Viewable* rootViewable, const char* title) {
  host.windowWidth = width;
  host.windowHeight = height;
  host.root = rootViewable;

  // A software rasteriser reallocates its colour and depth buffers at every resize of the window, and
  // glibc hands large freed blocks back to the system at once, so each resize faults in fresh pages:
  // two thirds of a resize with a small point set. Keeping freed memory for reuse up to the limits
  // that glibc's adaptive thresholds reach anyway once a large set's temporaries have been freed makes
  // resizes of small sets as cheap as those of large ones (a large set's memory use does not change).
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);

  ::Display* connection = openDisplayOrExit();
  static char programName[] = "foo";
  static char* argv[] = {programName, nullptr};
  int argc = 1;
  // GLUT may be initialised only once per process; a test may have done it already.
  if (!glutGet(GLUT_INIT_STATE)) glutInit(&argc, argv);
  XCloseDisplay(connection);
  glutInitDisplayMode(GLUT_DOUBLE | GLUT_DEPTH | GLUT_RGB);
  glutCreateWindow(title ? title : "");
  glutInitWindowSize(width, height);
  glutInitWindowPosition(0, 0);

  glEnable(GL_DEPTH_TEST);
  glEnable(GL_NORMALIZE);
  glClearDepth(1.0);

  const int rect[4] = {0, 0, width, height};
  host.root->setViewport(rect);

  glutDisplayFunc(display);
  glutReshapeFunc(reshape);
  glutKeyboardFunc(keyboard);
  glutSpecialFunc(special);
  glutMouseFunc(mouse);
  glutMotionFunc(motion);
  glutPassiveMotionFunc(passiveMotion);
  glutVisibilityFunc(nullptr);
  glutIdleFunc(idle);
  glutMenuStatusFunc(menuStatus);

  host.startTime = currentTime();
  glutReshapeWindow(width, height);
}

void mainLoop() {
  glutMainLoop();
  std::exit(0);
}

void drawFrame(bool forCapture) {
  renderFrame(forCapture);
  glutSwapBuffers();
}

void display() { drawFrame(false); }

void reshape(int w, int h) {
  host.windowWidth = w;
  host.windowHeight = h;
  std::printf("%d %d\n", w, h);
  std::fflush(stdout);
  const int rect[4] = {0, 0, w, h};
  host.root->setViewport(rect);
  glutPostRedisplay();
}

void enableQuickSnapshot(unsigned char key, const char* prefix) {
  host.quickSnapshotKey = key;
  host.quickSnapshotPrefix = prefix ? prefix : "";
}

std::string nextFreeSnapshotName(const std::string& prefix) {
  constexpr int LIMIT = 1000000;
  for (int number = 0; number < LIMIT; ++number) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%03d", number);
    const std::string name = prefix + "_" + digits + ".bmp";
    struct stat info;
    if (lstat(name.c_str(), &info) != 0 && errno == ENOENT) return name;
  }
  return "";
}

void keyboard(unsigned char key, int x, int y) {
  const InputCallbackScope modifiersReadable;
  if (key == ESCAPE_KEY) std::exit(0);
  if (host.quickSnapshotKey >= 0 && key == host.quickSnapshotKey) {
    const std::string name = nextFreeSnapshotName(host.quickSnapshotPrefix);
    const std::unique_ptr<Image> image(captureFrame());
    if (!name.empty() && image) writeSnapshotFile(*image, name.c_str(), stdout);
    glutPostRedisplay();
    return;
  }
  host.root->keyboard(key, x, frameworkY(y, host.windowHeight));
  glutPostRedisplay();
}

void special(int key, int x, int y) {
  const InputCallbackScope modifiersReadable;
  host.root->special(key, x, frameworkY(y, host.windowHeight));
  glutPostRedisplay();
}

void mouse(int button, int state, int x, int y) {
  const InputCallbackScope modifiersReadable;
  const double now = currentTime();
  host.pointer.mouse(*host.root, host.windowHeight, button, state, x, y, now);
  glutPostRedisplay();
}

void motion(int x, int y) {
  host.pointer.motion(*host.root, host.windowHeight, x, y);
  glutPostRedisplay();
}

void passiveMotion(int x, int y) {
  preparePopup(x, y);
  host.root->passiveMotion(x, frameworkY(y, host.windowHeight));
  glutPostRedisplay();
}

void idle() {
  host.root->idle(currentTime() - host.startTime);
  glutPostRedisplay();
}

void menuStatus(int status, int x, int y) {
  (void)x, (void)y;
  host.menuInUse = status == GLUT_MENU_IN_USE;
}

void rootMenu(int value) {
  switch (value) {
    case QUIT_ENTRY:
      std::exit(0);
    case SNAPSHOT_ENTRY:
      snapshotCommand(stdin, stdout);
      break;
    case VIDEO_ENTRY:
      videoCommand(stdin, stdout);
      break;
    default:
      break;
  }
}

void frameRateMenu(int value) {
  showFrameRate = value;
  host.frameCount = 0;
  host.fpsStart = currentTime();
}

void preparePopup(int x, int y) {
  if (host.menuInUse) return;
  const int popup = popupFor(host.root->getMenu(x, frameworkY(y, host.windowHeight)));
  glutSetMenu(popup);
  glutAttachMenu(GLUT_RIGHT_BUTTON);
}

int popupFor(int menuId) {
  if (const auto found = host.menuCache.find(menuId); found != host.menuCache.end()) return found->second;
  if (host.frameRateMenuId == 0) {
    host.frameRateMenuId = glutCreateMenu(frameRateMenu);
    glutAddMenuEntry(" On ", 1);
    glutAddMenuEntry(" Off ", 0);
  }
  const int popup = glutCreateMenu(rootMenu);
  if (menuId != 0) glutAddSubMenu(" Main Menu ", menuId);
  glutAddSubMenu(" Frame Rate ", host.frameRateMenuId);
  glutAddMenuEntry(" Snapshot ", SNAPSHOT_ENTRY);
  glutAddMenuEntry(" Video ", VIDEO_ENTRY);
  glutAddMenuEntry(" Quit ", QUIT_ENTRY);
  host.menuCache[menuId] = popup;
  return popup;
}

void drawText(int x, int y, const char* text) {
  drawOutlinedText(x, y, text, Point3D(0.0, 0.0, 0.0), Point3D(1.0, 1.0, 1.0));
}

void drawOutlinedText(int x, int y, const char* text, const Point3D& colour, const Point3D& outline) {
  textDrawing::drawOutlinedText(host.root->x, host.root->width, host.root->y, host.root->height, x, y, text, colour, outline);
}

Image* captureFrame() {
  const int w = host.windowWidth, h = host.windowHeight;
  if (w <= 0 || h <= 0) return nullptr;
  std::unique_ptr<float[]> buffer(new (std::nothrow) float[static_cast<std::size_t>(w) * h * 3]);
  if (!buffer) return nullptr;
  Image* image = new (std::nothrow) Image(w, h);
  if (!image) return nullptr;

  // The back buffer holds exactly what was drawn, whatever covers the window on the screen.
  renderFrame(true);
  readBackBuffer(w, h, buffer.get());
  glutSwapBuffers();

  for (int y = 0; y < h; ++y) {
    const float* row = buffer.get() + static_cast<std::size_t>(h - 1 - y) * w * 3;  // frame buffer rows go up
    for (int x = 0; x < w; ++x) {
      unsigned char* p = image->pixel(x, y);
      for (int c = 0; c < 3; ++c) p[c] = static_cast<unsigned char>(static_cast<int>(255.0f * row[3 * x + c]));
    }
  }
  return image;
}

bool readLine(std::FILE* in, char* buffer, int size) {
  int length = 0;
  bool readAnything = false;
  int c;
  while ((c = std::getc(in)) != EOF) {
    readAnything = true;
    if (c == '\n') break;
    if (length < size - 1) buffer[length++] = static_cast<char>(c);
  }
  if (size > 0) buffer[length] = '\0';
  return readAnything;
}

std::string snapshotFileName(const char* header) { return std::string(header ? header : "") + ".bmp"; }

std::string videoFrameFileName(const char* header, int frame) {
  char number[16];
  std::snprintf(number, sizeof number, "%03d", frame);
  return header ? std::string(header) + "_" + number + ".jpg" : std::string("video_") + number + ".jpg";
}

int writeSnapshotFile(const Image& image, const char* name, std::FILE* out) {
  std::FILE* file = std::fopen(name, "wb");
  if (!file) {
    std::fprintf(out, "Couldn't open %s for writing\n", name);
    std::fflush(out);
    return 0;
  }
  // Only a regular file is ours to remove after a failure; never a device a link points to.
  struct stat info;
  const bool regular = fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode);
  int ok = writeBmp(image, file);
  if (std::ferror(file)) ok = 0;
  if (std::fclose(file) != 0) ok = 0;
  if (ok) {
    std::fprintf(out, "Wrote to file: %s\n", name);
  } else {
    if (regular) std::remove(name);
    std::fprintf(out, "Couldn't write %s\n", name);
  }
  std::fflush(out);
  return ok;
}

void snapshotCommand(std::FILE* in, std::FILE* out) {
  std::fputs("Header: ", out);
  std::fflush(out);
  char header[SNAPSHOT_HEADER_SIZE];
  if (!readLine(in, header, sizeof header)) return;
  const std::string name = snapshotFileName(header);
  const std::unique_ptr<Image> image(captureFrame());
  if (!image) return;
  writeSnapshotFile(*image, name.c_str(), out);
}

void videoCommand(std::FILE* in, std::FILE* out) {
  std::fputs("Header: ", out);
  std::fflush(out);
  char header[VIDEO_HEADER_SIZE];
  if (!readLine(in, header, sizeof header)) return;
  std::fputs("Frames: ", out);
  std::fflush(out);
  char line[FRAME_COUNT_LINE_SIZE];
  if (!readLine(in, line, sizeof line)) return;
  int frames = 0;
  if (std::sscanf(line, " %d ", &frames) != 1) return;
  recordVideo(header, frames, out);
}

void recordVideo(const char* header, int frames, std::FILE* out) {
  host.root->setFrameCount(frames);
  for (int i = 0; i < frames; ++i) {
    const std::string name = videoFrameFileName(header, i);
    host.root->setFrame(i, frames);
    const std::unique_ptr<Image> image(captureFrame());
    if (!image) {
      std::fprintf(out, "Couldn't generate image: %s\n", name.c_str());
      std::fflush(out);
      return;
    }
    std::FILE* file = std::fopen(name.c_str(), "wb");
    std::fprintf(out, "%s\n", name.c_str());
    if (!file) {
      std::fprintf(out, "Couldn't open %s for writing\n", name.c_str());
      std::fflush(out);
      continue;
    }
    // A frame that cannot be completely written (a full disk) ends the recording: the frames after
    // it would fail alike. The partial frame is removed if it is a regular file of ours.
    struct stat info;
    const bool regular = fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode);
    bool ok = writeJpeg(*image, file, VIDEO_JPEG_QUALITY) != 0;
    if (std::ferror(file)) ok = false;
    if (std::fclose(file) != 0) ok = false;
    if (!ok) {
      if (regular) std::remove(name.c_str());
      std::fprintf(out, "Couldn't write %s\n", name.c_str());
      std::fflush(out);
      return;
    }
    std::fflush(out);
  }
}

void PointerRouter::mouse(Viewable& root, int windowHeight, int button, int state, int x, int y, double now) {
  constexpr int LEFT = 0, DOWN = 0, UP = 1;
  if (!isRouted(button)) return;
  const int fy = frameworkY(y, windowHeight);
  if (state == DOWN) {
    held[button] = true;
    pressX = x;
    pressY = fy;
    root.mousePress(button, x, fy);
  } else if (state == UP) {
    if (!held[button]) return;
    held[button] = false;
    if (button == LEFT) {
      if (lastClickTime > 0 && now - lastClickTime < DOUBLE_CLICK_SECONDS) root.doubleClick(x, fy);
      lastClickTime = now;
    }
    root.mouseRelease(button, pressX, pressY, x, fy);
  }
}

bool PointerRouter::isRouted(int button) {
  return button >= 0 && button < BUTTONS && (button < FIRST_WHEEL_BUTTON || button > LAST_WHEEL_BUTTON);
}

void PointerRouter::motion(Viewable& root, int windowHeight, int x, int y) const {
  if (std::none_of(std::begin(held), std::end(held), [](bool down) { return down; })) return;
  root.drag(pressX, pressY, x, frameworkY(y, windowHeight));
}

}  // namespace DisplayWindow
