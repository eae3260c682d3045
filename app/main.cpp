// Orrelin: shows a 2D point set with a draggable probe and the moving-least-squares fits around it.

#include <cstdio>
#include <cstring>
#include <string>

#include "points/point2DList.h"
#include "app/model/normalise.h"
#include "app/fitViewer.h"
#include "app/pointOrder.h"
#include "window/display.h"

namespace {

// A token as it may be shown on a terminal: bytes outside printable ASCII as \xNN, and of binary
// garbage only the first few.
std::string printable(const std::string& token) {
  constexpr int SHOWN_CODES = 4;
  std::string shown;
  int codes = 0;
  for (unsigned char c : token) {
    if (codes == SHOWN_CODES) return shown + "...";
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      shown += static_cast<char>(c);
    } else {
      char code[8];
      std::snprintf(code, sizeof code, "\\x%02X", c);
      shown += code;
      ++codes;
    }
  }
  return shown;
}

// The usage text after its first line.
const char* const HELP[] = {
    "\tThis program takes in a single argument consisting of an ascii\n",
    "\tfile enumerating a collection of 2D points, written out as a set\n",
    "\tof space-delimited floating-point numbers\n\n",
    "\tThe points are automatically centered and scaled by the program\n\n",
    "\tThe viewer shows the 2D points, drawn in blue, and a red point\n",
    "\tcorresponding to the point to be projected.\n\n",
    "\tThe red point can be dragged around the screen, and the best fitting\n",
    "\tline and quadratic and can be displayed by enabling them in the menu,\n",
    "\twith the best-fit line shown in black and the best-fit quadratic shown\n",
    "\tgreen. (Main Menu -> Line -> On, Main Menu -> Quadratic -> On)\n\n",
    "\tThe projections of the point can also be displayed by enabling\n",
    "\tthe \"projections\" option (Main Menu -> Projections).\n\n",
    "\tFinally, the type of function used for weighting can be specified\n",
    "\tvia the \"weight type\" option (Main Menu -> Weight Type), allowing\n",
    "\tthe use of a Gaussian, or functions of the form f(x)=1/(x^n+1).\n",
    "\tThe graph of the weighting function is displayed at the bottom, and\n",
    "\the width/variance of the function can be controlled by the slider\n",
    "\tat the bottom.\n",
};

// What --help adds after the usage text: the other options, the keys and the menus.
const char* const MORE_HELP[] = {
    "\nOptions:\n",
    "\t-h, --help\tthis text\n",
    "\t--version\tthe program's name and version\n",
    "\nKeys (in the window):\n",
    "\tEscape\tquit\n",
    "\tr\tput every probe back at the centre of the panel\n",
    "\ts\tsave a snapshot to the next free orrelin_NNN.bmp\n",
    "\tc\tcycle the curve view: off, MLS curve, curve over its field\n",
    "\td\tshow or hide fit diagnostics at the probe\n",
    "\tm\tcycle the fit model of the curve view and the diagnostics:\n\t\tquadratic, circle, robust\n",
    "\te\twrite the panel as a vector figure, the next free orrelin_NNN.svg\n",
    "\tE\tthe same as a PDF, orrelin_NNN.pdf\n",
    "\nMenus (right button):\n",
    "\tMain Menu -> Line, Quadratic: On, Off\n",
    "\tMain Menu -> Projections: 0, 1, 2, 3, 4, 5, 10, 25, 50\n",
    "\tMain Menu -> Weight Type: Gaussian, Inverse-1, -2, -3, -4, -6, -8\n",
    "\tFrame Rate: On, Off\n",
    "\tSnapshot: asks for a header on the console, writes <header>.bmp\n",
    "\tVideo: asks for a header and a frame count, writes <header>_NNN.jpg\n",
    "\tQuit\n",
    "\nExit status: 0 after Escape or Quit (and for --help, --version), 1 without a point file.\n",
};

void printUsage(const char* program) {
  std::printf("Usage: %s <point file>\n", program);
  for (const char* line : HELP) std::fputs(line, stdout);
}

// Reads the point file into `points`; says on standard error why the viewer shows fewer points than
// the file may hold: a file that cannot be opened or read, or a token where the points end.
void readPoints(const char* name, Point2DList& points) {
  PointReadStop stop;
  if (!points.readText(name, &stop)) {
    std::fprintf(stderr, "Couldn't open %s for reading\n", name);
    return;
  }
  if (stop.error != 0) {
    std::fprintf(stderr, "Couldn't read %s: %s\n", name, std::strerror(stop.error));
  } else if (stop.early) {
    std::fprintf(stderr, "Reading %s stopped at line %llu, at \"%s\"%s: %d point%s read\n", name,
                 static_cast<unsigned long long>(stop.line), printable(stop.token).c_str(),
                 stop.loneNumber ? ", a last number without a partner" : "", points.size(),
                 points.size() == 1 ? "" : "s");
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  // Lives for the whole run: the event loop below never returns, and the process ends by exit().
  Point2DList points;

  if (argc < 2) {
    printUsage(argv[0]);
    return 1;
  }
  if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    printUsage(argv[0]);
    for (const char* line : MORE_HELP) std::fputs(line, stdout);
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
  }
  if (std::strcmp(argv[1], "--version") == 0) {
    std::printf("orrelin %s\n", ORRELIN_VERSION);
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
  }

  // An unreadable file still opens the viewer, with no points; the user learns why it is empty.
  readPoints(argv[1], points);
  normalisePoints(points);
  const auto index = orderForQueries(points);

  MenuFitViewer* viewer = new MenuFitViewer(&points);
  viewer->fitView->sharePointIndex(index);
  DisplayWindow::init(500, 500, viewer, "Orrelin");
  DisplayWindow::enableQuickSnapshot('s', "orrelin");
  DisplayWindow::mainLoop();
}
