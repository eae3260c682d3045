// A window-host probe: the window host around a root viewable that prints every operation it
// receives, one line each, on standard output. Tests start it in an X server, drive it with real X
// events and read what reached the root.
//
// Usage: displayProbe [title]
//
// The picture is four solid quadrants, top-left red, top-right green, bottom-left blue and
// bottom-right yellow, so that captures and screenshots show any flip or channel swap. The root
// offers a sub-menu " Probe " (built on the first getMenu) whose entry " Hello " prints
// "menuCommand 7 1". Drawing and idle ticks are not printed except for one "firstDraw" line.

#include <GL/freeglut.h>

#include <cstdio>

#include "viewables/viewable.h"
#include "window/display.h"

namespace {

int probeMenu = 0;
class ProbeRoot;
ProbeRoot* probeRoot = nullptr;

class ProbeRoot : public Viewable {
 public:
  void menuCommand(int commandId, int value) override { std::printf("menuCommand %d %d\n", commandId, value); }
  int getMenu(int px, int py) override {
    std::printf("getMenu %d %d\n", px, py);
    if (probeMenu == 0) {
      probeMenu = glutCreateMenu(probeMenuChosen);
      glutAddMenuEntry(" Hello ", 1);
    }
    return probeMenu;
  }
  void setViewport(const int rect[4]) override {
    storeViewport(rect);
    std::printf("setViewport %d %d %d %d\n", rect[0], rect[1], rect[2], rect[3]);
  }
  void draw() override {
    const int halfWidth = width / 2, halfHeight = height / 2;
    fill(x, y + halfHeight, halfWidth, height - halfHeight, 1, 0, 0);
    fill(x + halfWidth, y + halfHeight, width - halfWidth, height - halfHeight, 0, 1, 0);
    fill(x, y, halfWidth, halfHeight, 0, 0, 1);
    fill(x + halfWidth, y, width - halfWidth, halfHeight, 1, 1, 0);
    if (!drawn) std::printf("firstDraw\n");
    drawn = true;
  }
  void setFrameCount(int frames) override { std::printf("setFrameCount %d\n", frames); }
  void setFrame(int frame, int frames) override { std::printf("setFrame %d %d\n", frame, frames); }
  void mousePress(int button, int px, int py) override { std::printf("mousePress %d %d %d\n", button, px, py); }
  void mouseRelease(int button, int pressX, int pressY, int px, int py) override {
    std::printf("mouseRelease %d %d %d %d %d\n", button, pressX, pressY, px, py);
  }
  void doubleClick(int px, int py) override { std::printf("doubleClick %d %d\n", px, py); }
  void drag(int pressX, int pressY, int px, int py) override {
    std::printf("drag %d %d %d %d\n", pressX, pressY, px, py);
  }
  void passiveMotion(int px, int py) override { std::printf("passiveMotion %d %d\n", px, py); }
  void keyboard(unsigned char key, int px, int py) override { std::printf("keyboard %d %d %d\n", key, px, py); }
  void special(int key, int px, int py) override { std::printf("special %d %d %d\n", key, px, py); }

 private:
  static void fill(int fx, int fy, int fw, int fh, float r, float g, float b) {
    glEnable(GL_SCISSOR_TEST);
    glScissor(fx, fy, fw, fh);
    glClearColor(r, g, b, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
  }
  static void probeMenuChosen(int value) { probeRoot->menuCommand(7, value); }

  bool drawn = false;
};

}  // namespace

int main(int argc, char* argv[]) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // every line reaches the test as soon as it is printed
  probeRoot = new ProbeRoot;
  DisplayWindow::init(500, 500, probeRoot, argc > 1 ? argv[1] : "displayProbe");
  DisplayWindow::mainLoop();
}
