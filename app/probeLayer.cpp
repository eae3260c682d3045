/*
 * Sets the colour first, because the disc list holds none.
 */
#include "app/probeLayer.h"

#include "app/panelShapes.h"

void drawProbe(Point2D q, const PanelMapping& mapping, GLuint disc) {
  glColor4f(1.0f, 0.0f, 0.0f, 0.5f);
  panelShapes::callAt(disc, mapping.toScreen(q));
}
