// Event echo: the window host around a root viewable that prints every operation it receives, one
// line each, on standard output. Tests start it in an X server, drive it with real X events and read
// what reached the root.
//
// Usage: eventEcho [title]
//
// The picture is four solid quadrants, top-left red, top-right green, bottom-left blue and
// bottom-right yellow, so that captures and screenshots show any flip or channel swap. The root
// offers a sub-menu (built on the first getMenu) whose entry " Hello " prints "menuCommand 7 1".
// Drawing and idle ticks are not printed except for one "firstDraw" line. Presses and keys typed
// with keyboard modifiers held name them at the end of their line, as the root reads them: presses
// through a MouseTracker, keys through currentModifiers (" shift", " ctrl", " alt").

#include <GL/freeglut.h>

#include <cstdio>
#include <string>

#include "viewables/mouseTracker.h"
#include "viewables/viewable.h"
#include "window/display.h"

namespace {

int echoMenu = 0;
class EchoRoot;
EchoRoot* echoRoot = nullptr;

class EchoRoot : public Viewable {
 public:
  void menuCommand(int commandId, int value) override { std::printf("menuCommand %d %d\n", commandId, value); }
  int getMenu(int px, int py) override {
    std::printf("getMenu %d %d\n", px, py);
    if (echoMenu == 0) {
      echoMenu = glutCreateMenu(echoMenuChosen);
      glutAddMenuEntry(" Hello ", 1);
    }
    return echoMenu;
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
  void mousePress(int button, int px, int py) override {
    mouse.update(button, 0, px, py);
    std::printf("mousePress %d %d %d%s\n", button, px, py, modifierNames(mouse.shift, mouse.ctrl, mouse.alt).c_str());
  }
  void mouseRelease(int button, int pressX, int pressY, int px, int py) override {
    std::printf("mouseRelease %d %d %d %d %d\n", button, pressX, pressY, px, py);
  }
  void doubleClick(int px, int py) override { std::printf("doubleClick %d %d\n", px, py); }
  void drag(int pressX, int pressY, int px, int py) override {
    std::printf("drag %d %d %d %d\n", pressX, pressY, px, py);
  }
  void passiveMotion(int px, int py) override { std::printf("passiveMotion %d %d\n", px, py); }
  void keyboard(unsigned char key, int px, int py) override {
    std::printf("keyboard %d %d %d%s\n", key, px, py, heldModifiers().c_str());
  }
  void special(int key, int px, int py) override {
    std::printf("special %d %d %d%s\n", key, px, py, heldModifiers().c_str());
  }

 private:
  static void fill(int fx, int fy, int fw, int fh, float r, float g, float b) {
    glEnable(GL_SCISSOR_TEST);
    glScissor(fx, fy, fw, fh);
    glClearColor(r, g, b, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
  }
  static void echoMenuChosen(int value) { echoRoot->menuCommand(7, value); }
  static std::string modifierNames(int shift, int ctrl, int alt) {
    return std::string(shift ? " shift" : "") + (ctrl ? " ctrl" : "") + (alt ? " alt" : "");
  }
  static std::string heldModifiers() {
    const int held = currentModifiers();
    return modifierNames(held & GLUT_ACTIVE_SHIFT, held & GLUT_ACTIVE_CTRL, held & GLUT_ACTIVE_ALT);
  }

  MouseTracker mouse;
  bool drawn = false;
};

}  // namespace

int main(int argc, char* argv[]) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // every line reaches the test as soon as it is printed
  echoRoot = new EchoRoot;
  DisplayWindow::init(500, 500, echoRoot, argc > 1 ? argv[1] : "eventEcho");
  DisplayWindow::mainLoop();
}
