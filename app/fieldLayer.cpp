/*
 * Draws the curve view with immediate-mode GL: the sampled field as one textured quad, and lines
 * and traced pieces as strips mapped from world to window pixels. Each function needs a current GL
 * context, returns early on empty input, and puts back the GL state it saved, so the order of
 * calls only decides what covers what.
 */
#include "app/fieldLayer.h"

#include <GL/gl.h>

#include <cstdint>

#include "app/fieldColours.h"
#include "app/panelShapes.h"

void drawFieldImage(const mls::SampleGrid& field, double width, const PanelMapping& mapping) {
  if (field.columns <= 0 || field.rows <= 0) return;
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(field.columns) * field.rows * 4);
  for (std::size_t k = 0; k < field.values.size(); ++k) fieldColours::fieldColour(field.values[k], width, &rgba[4 * k]);

  glPushAttrib(GL_TEXTURE_BIT | GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT | GL_CURRENT_BIT);
  glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  // The bytes are tightly packed from the start of the buffer, so unpack settings left by other
  // code must not shift or skip rows.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
  glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  // With the default repeat, linear filtering would mix the opposite edge into the outer half
  // texel.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // Takes the texel as it is; modulation would tint it with the current colour.
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, field.columns, field.rows, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());

  glEnable(GL_TEXTURE_2D);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  // Half a sample beyond the outer samples, so that texel centres fall on the samples.
  const Point2D low = mapping.toScreen(field.position(0, 0) - field.spacing * 0.5);
  // With 3 columns at spacing 2 from x = 0, the quad runs from -1 to 5, and the texel centres fall
  // on 0, 2 and 4.
  const Point2D high = mapping.toScreen(field.position(field.columns - 1, field.rows - 1) + field.spacing * 0.5);
  glBegin(GL_QUADS);
  glTexCoord2f(0.0f, 0.0f);
  panelShapes::vertex(low);
  glTexCoord2f(1.0f, 0.0f);
  panelShapes::vertex({high.x, low.y});
  glTexCoord2f(1.0f, 1.0f);
  panelShapes::vertex(high);
  glTexCoord2f(0.0f, 1.0f);
  panelShapes::vertex({low.x, high.y});
  glEnd();

  // Deleting the bound texture resets the binding to 0; the attribute pop below then brings back
  // the caller's binding.
  glDeleteTextures(1, &texture);
  glPopClientAttrib();
  glPopAttrib();
}

void drawPolylines(const std::vector<mls::Polyline>& lines, const Point3D& colour, float lineWidth,
                   const PanelMapping& mapping) {
  if (lines.empty()) return;
  glPushAttrib(GL_LINE_BIT | GL_CURRENT_BIT);
  glLineWidth(lineWidth);
  glColor3d(colour.x, colour.y, colour.z);
  for (const mls::Polyline& line : lines) {
    glBegin(GL_LINE_STRIP);
    for (const Point2D& p : line) panelShapes::vertex(mapping.toScreen(p));
    glEnd();
  }
  glPopAttrib();
}

void drawCurvePieces(const std::vector<mls::CurvePiece>& pieces, const Point3D& colour, float lineWidth,
                     const PanelMapping& mapping) {
  if (pieces.empty()) return;
  glPushAttrib(GL_LINE_BIT | GL_CURRENT_BIT);
  glLineWidth(lineWidth);
  glColor3d(colour.x, colour.y, colour.z);
  for (const mls::CurvePiece& piece : pieces) {
    glBegin(piece.closed ? GL_LINE_LOOP : GL_LINE_STRIP);
    for (const mls::CurveVertex& v : piece.vertices) panelShapes::vertex(mapping.toScreen(v.position));
    glEnd();
  }
  // A second pass, so that the dots lie over the lines of all pieces. The display list lives for
  // this call only and is drawn scaled to CURVE_END_RADIUS.
  const GLuint disc = panelShapes::compileDisc();
  for (const mls::CurvePiece& piece : pieces) {
    if (piece.closed || piece.vertices.empty()) continue;
    for (const mls::CurveVertex* end : {&piece.vertices.front(), &piece.vertices.back()})
      panelShapes::callAt(disc, mapping.toScreen(end->position), CURVE_END_RADIUS / panelShapes::DISC_RADIUS);
  }
  glDeleteLists(disc, 1);
  glPopAttrib();
}
