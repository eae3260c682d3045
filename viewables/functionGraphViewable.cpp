/*
 * Samples a function at evenly spaced x values and draws the samples as one connected line in
 * window pixels. draw asks canPlot first, then takes each index through sampleX, sampleValue and
 * samplePosition in turn. The conditions in canPlot keep the divisors in sampleX and
 * samplePosition from being zero, so code that calls those two directly has to meet them as well.
 */
#include "viewables/functionGraphViewable.h"

#include <GL/gl.h>

void FunctionGraphViewable::setFunction(PlainFunction f, float x0, float x1, float y0, float y1) {
  plainFunction = f;
  xMin = x0;
  xMax = x1;
  yMin = y0;
  yMax = y1;
}

void FunctionGraphViewable::setFunction(ContextFunction f, float x0, float x1, float y0, float y1, void* context) {
  contextFunction = f;
  xMin = x0;
  xMax = x1;
  yMin = y0;
  yMax = y1;
  functionContext = context;
}

float FunctionGraphViewable::sampleX(int i) const {
  // In double, so that the first sample is exactly xMin and the last exactly xMax.
  const double range = static_cast<double>(xMax) - static_cast<double>(xMin);
  // With sampleCount = 5 over [-1, 1] the samples lie at -1, -0.5, 0, 0.5 and 1.
  return static_cast<float>(range * i / (sampleCount - 1) + xMin);
}

float FunctionGraphViewable::sampleValue(float t) const {
  if (contextFunction) return static_cast<float>(contextFunction(t, functionContext));
  if (plainFunction) return static_cast<float>(plainFunction(t));
  return 0.0f;
}

void FunctionGraphViewable::samplePosition(float t, float v, double& sx, double& sy) const {
  // For x = 0 and width = 102, xMin lands at 1 and xMax at 101. Nothing is clamped: with yMin <
  // yMax, a value above yMax lands above the inset area.
  sx = (static_cast<double>(t) - xMin) / (static_cast<double>(xMax) - xMin) * (width - 2) + x + 1;
  sy = (static_cast<double>(v) - yMin) / (static_cast<double>(yMax) - yMin) * (height - 2) + y + 1;
}

bool FunctionGraphViewable::canPlot() const {
  return (contextFunction || plainFunction) && sampleCount >= 2 && xMax != xMin && yMax != yMin;
}

void FunctionGraphViewable::draw() {
  glPushAttrib(GL_VIEWPORT_BIT | GL_COLOR_BUFFER_BIT | GL_ENABLE_BIT | GL_LINE_BIT | GL_CURRENT_BIT | GL_TRANSFORM_BIT);
  glViewport(x, y, width, height);
  glClearColor(1.0f, 1.0f, 1.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  if (canPlot() && width > 0 && height > 0) {
    const PixelProjection pixels(*this);

    glLineWidth(2.0f);
    glBegin(GL_LINE_STRIP);
    glColor3f(0.0f, 0.0f, 0.0f);
    for (int i = 0; i < sampleCount; ++i) {
      const float t = sampleX(i);
      const float v = sampleValue(t);
      double sx = 0.0, sy = 0.0;
      samplePosition(t, v, sx, sy);
      glVertex2f(static_cast<float>(sx), static_cast<float>(sy));
    }
    glEnd();
  }
  glPopAttrib();
}
