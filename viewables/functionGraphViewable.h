#pragma once
// Plots y = f(x) over [xMin, xMax] as one black polyline filling the rectangle (inset by one pixel),
// with yMin at the bottom and yMax at the top. No axes, labels or input.

#include "viewables/viewable.h"

class FunctionGraphViewable : public Viewable {
 public:
  using PlainFunction = double (*)(double x);
  using ContextFunction = double (*)(double x, void* context);

  void setViewport(const int rect[4]) override { storeViewport(rect); }
  void draw() override;

  void setFunction(PlainFunction f, float xMin, float xMax, float yMin, float yMax);
  void setFunction(ContextFunction f, float xMin, float xMax, float yMin, float yMax, void* context);
  void setSampleCount(int n) { sampleCount = n; }
  int getSampleCount() const { return sampleCount; }

  // Sample i of the current configuration: x_i stored as a float, the function value as a float.
  float sampleX(int i) const;
  float sampleValue(float t) const;
  // Window position of a sample (t, v), inset by one pixel.
  void samplePosition(float t, float v, double& sx, double& sy) const;
  // Whether draw() plots anything: a function is set, N >= 2 and both ranges are non-empty. Otherwise
  // draw() shows only the white background.
  bool canPlot() const;

  int sampleCount = 1024;
  float xMin = -1.0f, xMax = 1.0f;
  float yMin = -1.0f, yMax = 1.0f;
  PlainFunction plainFunction = nullptr;
  ContextFunction contextFunction = nullptr;  // preferred whenever set
  void* functionContext = nullptr;            // not owned
};
