#pragma once
// A rectangular region of the window that draws itself and receives input.
//
// Every position handed to a viewable is in window pixels with the origin at the bottom-left corner
// and y growing upwards. A rectangle is four ints x, y, width, height with (x, y) its bottom-left
// corner. The window host talks to its one root viewable only through the virtual operations below;
// composites pass them on to their children. Operations a class does not define do nothing or
// return 0.

#include <vector>

// Receiver of popup-menu commands (see menuCommand.h).
class MenuHandler {
 public:
  virtual void menuCommand(int commandId, int value) { (void)commandId, (void)value; }
  // GLUT menu id of the sub-menu offered at (x, y); 0 for none.
  virtual int getMenu(int x, int y) {
    (void)x, (void)y;
    return 0;
  }

 protected:
  ~MenuHandler() = default;
};

class Viewable : public MenuHandler {
 public:
  Viewable() = default;
  Viewable(const Viewable&) = delete;
  Viewable& operator=(const Viewable&) = delete;
  virtual ~Viewable();

  virtual void reset() {}
  virtual void setViewport(const int rect[4]) = 0;
  virtual void draw() = 0;
  virtual void drawSnapshot() { draw(); }
  virtual void idle(double seconds) { (void)seconds; }
  virtual void setFrameCount(int frames) { (void)frames; }
  virtual void setFrame(int frame, int frames) { (void)frame, (void)frames; }
  virtual void mousePress(int button, int x, int y) { (void)button, (void)x, (void)y; }
  virtual void mouseRelease(int button, int pressX, int pressY, int x, int y) {
    (void)button, (void)pressX, (void)pressY, (void)x, (void)y;
  }
  virtual void doubleClick(int x, int y) { (void)x, (void)y; }
  virtual void drag(int pressX, int pressY, int x, int y) { (void)pressX, (void)pressY, (void)x, (void)y; }
  virtual void passiveMotion(int x, int y) { (void)x, (void)y; }
  virtual void keyboard(unsigned char key, int x, int y) { (void)key, (void)x, (void)y; }
  virtual void special(int key, int x, int y) { (void)key, (void)x, (void)y; }
  // Selection-mode pick: draws with drawSelect under a 1x1 pick matrix, then calls picked() with the
  // first name of the nearest hit (-1 for none). Render mode, both matrices and the matrix mode are
  // restored before picked() and also when drawSelect draws nothing (then picked() is not called).
  virtual void pickSelect(int x, int y);
  virtual int drawSelect(int x, int y) {
    (void)x, (void)y;
    return 0;
  }
  virtual void regionPicked(int x, int y, const int* ids, int count) { (void)x, (void)y, (void)ids, (void)count; }
  virtual void picked(int x, int y, int id) { (void)x, (void)y, (void)id; }
  // Colour region pick: draws with drawIdColours, reads the region (clamped to the viewport) back and
  // reports the ids in it through regionPicked. A region that is empty after clamping picks nothing:
  // no drawing and no regionPicked call.
  virtual void pickRegion(int x0, int y0, int x1, int y1);
  // Colour pixel pick: draws with drawIdColours, reads the pixel at (x, y) back and reports its id.
  virtual void pickColour(int x, int y);
  virtual int drawIdColours(int x, int y) {
    (void)x, (void)y;
    return 0;
  }

  // Sets or clears the optional name (a private copy).
  void setName(const char* text);
  const char* getName() const { return name; }

  int menusEnabled = 0;                     // whether composites offer the menus of their children (default: 0)
  int x = 0, y = 0, width = 0, height = 0;  // viewport rectangle in window pixels

 protected:
  // Stores the rectangle; every concrete setViewport starts with this.
  void storeViewport(const int rect[4]) {
    x = rect[0];
    y = rect[1];
    width = rect[2];
    height = rect[3];
  }

 private:
  char* name = nullptr;
};

// Drawing in window pixels over a viewable's rectangle, for the lifetime of the object: depth test and
// lighting off, an orthographic projection x..x+width, y..y+height, 0..1 and an identity model-view,
// both pushed. The destructor pops them and leaves the projection matrix current; enables are the
// caller's to restore (with a glPushAttrib around the drawing).
class PixelProjection {
 public:
  explicit PixelProjection(const Viewable& v);
  ~PixelProjection();
  PixelProjection(const PixelProjection&) = delete;
  PixelProjection& operator=(const PixelProjection&) = delete;
};

// Colour ids: an id drawn as RGBA bytes (bits 0-7 red ... 24-31 alpha). White decodes to -1.
int decodeColourId(const unsigned char rgba[4]);

// The distinct ids other than -1 in a block of RGBA pixels as glReadPixels returns it (rows from the
// bottom up), in the order of first appearance when the block is scanned column by column from the
// left and each column from the top row down.
std::vector<int> collectRegionIds(const unsigned char* rgba, int width, int height);

// The hit record chosen by a selection pick: among records with at least one name, the one with the
// smallest minimum depth (unsigned, first wins ties); its first name. -1 when there is none.
int chooseSelectionHit(const unsigned int* buffer, int hitCount);

// Whether a window exists and is current, i.e. whether window-level requests (redisplay, cursor
// shapes) may be made (viewables/windowLink.h). False in tests that run without a window.
bool windowAvailable();
