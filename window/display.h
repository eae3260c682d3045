#pragma once
// The window host: the program's one GLUT window and its root viewable.
//
// DisplayWindow initialises GLUT and OpenGL, registers every GLUT callback, converts GLUT's window
// positions (row counted from the top) into the framework's (origin bottom-left, y' = height - y)
// and forwards each event to the root viewable. It measures the frame rate, offers the right-button
// popup menu (root sub-menu, frame-rate switch, snapshot, video, quit), draws the frame-rate overlay
// and captures the window into BMP snapshots and numbered JPEG frames, asking for their parameters on
// the console. All state is module-wide: there is one window per process.
//
// The callbacks are ordinary functions so that tests can call them directly once init has run; the
// pieces that need no GLUT at all (pointer routing, file naming, console line input) stand alone.

#include <cstdio>
#include <string>

#include "util/clock.h"
#include "util/geometry.h"
#include "util/image.h"
#include "viewables/viewable.h"

namespace DisplayWindow {

using ::wallClockSeconds;

// Opens the window of width x height pixels titled `title` (null: empty) around `root`, which must
// stay alive until the process ends. Ends the process with status 1 when no X display can be opened.
void init(int width, int height, Viewable* root, const char* title);
// From now on the key `key` writes a snapshot to the next free "<prefix>_NNN.bmp" (NNN from 000 on)
// in the working directory without asking, with the messages of the snapshot command. Off until
// called; the key then no longer reaches the root.
void enableQuickSnapshot(unsigned char key, const char* prefix);
// The first "<prefix>_NNN.bmp" for which no file exists; empty when every number up to a million is
// taken.
std::string nextFreeSnapshotName(const std::string& prefix);
// Runs the GLUT event loop; the process ends by exit only.
[[noreturn]] void mainLoop();

extern double frameRate;   // last measured frames per second (default: -1)
extern int showFrameRate;  // whether the frame-rate overlay is drawn (default: 0)

// Draws one frame: white clear, the root, the frame-rate measurement, the overlay when it is shown
// and the frame is not for a capture, then flush and swap.
void drawFrame(bool forCapture);
// The window's current picture, drawn afresh without the overlay, row 0 at the top; the caller owns
// it. Null when no memory could be obtained or the window has no pixels.
Image* captureFrame();
// Writes `frames` frames of the root as "<header>_NNN.jpg" ("video_NNN.jpg" for a null header),
// telling the root the frame count and each frame number first. Messages go to `out`. A frame that
// cannot be completely written is removed, reported as "Couldn't write <file>" and ends the recording.
void recordVideo(const char* header, int frames, std::FILE* out = stdout);

// Black text with a white outline at window pixel (x, y), in 12-point Helvetica.
void drawText(int x, int y, const char* text);
// Text in `colour` with a one-pixel outline in `outline` (RGB, 0..1), at window pixel (x, y).
void drawOutlinedText(int x, int y, const char* text, const Point3D& colour, const Point3D& outline);

// GLUT callbacks.
void display();
void reshape(int w, int h);
void keyboard(unsigned char key, int x, int y);
void special(int key, int x, int y);
void mouse(int button, int state, int x, int y);
void motion(int x, int y);
void passiveMotion(int x, int y);
void idle();
// Tracks whether a popup is open; menus are neither built nor attached while one is.
void menuStatus(int status, int x, int y);
// Popup entries: 0 quit, 1 snapshot, 2 video.
void rootMenu(int value);
// Frame-rate sub-menu: 1 on, 0 off; starts a new measuring interval.
void frameRateMenu(int value);

// Popup preparation at GLUT position (x, y): asks the root for its sub-menu there, builds or reuses
// the popup around it and attaches that to the right button. Skipped while a popup is open.
void preparePopup(int x, int y);
// The popup built around the root sub-menu `menuId` (0: none), built on first request and cached.
// Must not be called while a popup is open.
int popupFor(int menuId);

// The capture commands with their console dialogue on `in` and `out`. End of input cancels them.
void snapshotCommand(std::FILE* in, std::FILE* out);
void videoCommand(std::FILE* in, std::FILE* out);
// Writes `image` as a BMP file `name` and reports the outcome on `out`. A file that could not be
// completely written is removed. Returns 1 on success, 0 on failure.
int writeSnapshotFile(const Image& image, const char* name, std::FILE* out);

// Reads one line of at most size - 1 characters into `buffer` without its line break; the rest of a
// longer line is discarded. Returns false at end of input before anything was read.
bool readLine(std::FILE* in, char* buffer, int size);
std::string snapshotFileName(const char* header);
std::string videoFrameFileName(const char* header, int frame);

// Framework y of GLUT row y in a window of the given height (the bottom row becomes 1, the top row
// windowHeight).
inline int frameworkY(int y, int windowHeight) { return windowHeight - y; }

// Button state between GLUT mouse events and its translation into the root's operations. The window
// host keeps one; it needs no GLUT. Positions passed in are GLUT's (row from the top).
class PointerRouter {
 public:
  // GLUT numbers the X pointer buttons from 0: 0 left, 1 middle, 2 right, 3 and 4 the vertical
  // scroll wheel, 5 and 6 the horizontal one, 7 and 8 the side buttons (back, forward).
  static constexpr int FIRST_WHEEL_BUTTON = 3, LAST_WHEEL_BUTTON = 6;
  static constexpr int BUTTONS = 32;  // buttons numbered from BUTTONS on are ignored

  // A press (state 0) or release (state 1) of GLUT button `button` at time `now`. The scroll
  // wheel's buttons are ignored: each notch is a press and a release, which would pick and drop
  // probes and move the press position that drags start from; so a viewable's gesture on button 3
  // (the panel's half-length drag) is never started from the pointer. Every other button reaches the root
  // (the side buttons too), except the release of a button whose press the window did not see (the
  // press that chose a popup entry goes to the menu, its release may not).
  void mouse(Viewable& root, int windowHeight, int button, int state, int x, int y, double now);
  // Pointer moved with a button held: drag from the last press position. Ignored while no press
  // seen by the window is held.
  void motion(Viewable& root, int windowHeight, int x, int y) const;
  // Whether presses and releases of GLUT button `button` reach the root.
  static bool isRouted(int button);

  int pressX = -1, pressY = -1;  // framework position of the last press
  double lastClickTime = -1.0;   // time of the last left release (default: -1, none yet)
  bool held[BUTTONS] = {};       // buttons whose press reached the window and are still down
};

}  // namespace DisplayWindow
