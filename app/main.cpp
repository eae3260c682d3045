// Orrelin: shows a 2D point set with a draggable probe and the moving-least-squares fits around it.

#include <cstdio>

#include "PointList/point2DList.h"
#include "app/core/normalise.h"
#include "app/fitViewer.h"
#include "window/display.h"

namespace {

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

}  // namespace

int main(int argc, char* argv[]) {
  // Lives for the whole run: the event loop below never returns, and the process ends by exit().
  Point2DList points;

  if (argc < 2) {
    std::printf("Usage: %s <point file>\n", argv[0]);
    for (const char* line : HELP) std::fputs(line, stdout);
    return 1;
  }

  // An unreadable file still opens the viewer, with no points; the user learns why it is empty.
  if (!points.readText(argv[1])) std::fprintf(stderr, "Couldn't open %s for reading\n", argv[1]);
  normalisePoints(points);

  MenuFitViewer* viewer = new MenuFitViewer(&points);
  DisplayWindow::init(500, 500, viewer, "Orrelin");
  DisplayWindow::mainLoop();
}
