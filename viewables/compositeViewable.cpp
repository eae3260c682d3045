/*
 * Passes events and notifications on to child viewables and lays those children out as a vertical
 * stack. Frame, idle and snapshot calls loop over the children; pointer, key and picking calls go
 * through route, which finds the child by asking the virtual childViewport for rectangles.
 * CompositeViewable computes a rectangle from relativeSizes on each call, so framing, hit testing
 * and boundary grabbing share one layout. A boundary drag runs from mousePress, which stores
 * dragSeparator, through drag and resizeAt, which rewrites the shares and hands out new
 * rectangles, to mouseRelease, which clears it.
 */
#include "viewables/compositeViewable.h"

#include <GL/freeglut.h>  // the values of the cursor shapes and buttons

#include <cmath>
#include "viewables/windowLink.h"

namespace {

// Smallest share a boundary drag leaves on either side of the boundary.
constexpr float MIN_FRACTION = 0.00001f;

// Sends an event located at (a, b) to every child when broadcasting, otherwise to the child under
// (a, b); dropped when there is none.
template <typename Event>
void route(GroupViewable& group, int a, int b, Event event) {
  if (group.broadcast) {
    for (Viewable* child : group.children) event(*child);
    return;
  }
  const int i = group.childAt(a, b);
  if (i >= 0 && i < static_cast<int>(group.children.size())) event(*group.children[i]);
}

// As route, for the operations that report whether the child drew: the child's result, 0 when no
// child took the event; when broadcasting, the first non-zero result.
template <typename Event>
int routeResult(GroupViewable& group, int a, int b, Event event) {
  int result = 0;
  route(group, a, b, [&](Viewable& child) {
    // The event runs before result is checked, so a broadcast still reaches the children after the
    // first one that drew.
    const int r = event(child);
    if (result == 0) result = r;
  });
  return result;
}

void setCursor(int cursor) {
  if (windowAvailable()) windowLink()->setCursor(cursor);
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// GroupViewable

int GroupViewable::childAt(int px, int py) {
  // Rectangles are tested in index order, so the lowest index wins where two overlap. One of zero
  // or negative size holds no point, because its far edge does not lie beyond its near one.
  for (int i = 0; i < static_cast<int>(children.size()); ++i) {
    int r[4];
    if (!childViewport(i, r)) continue;
    if (px >= r[0] && px < r[0] + r[2] && py >= r[1] && py < r[1] + r[3]) return i;
  }
  return -1;
}

int GroupViewable::getMenu(int px, int py) {
  if (!menusEnabled) return 0;
  const int i = childAt(px, py);
  if (i < 0 || i >= static_cast<int>(children.size())) return 0;
  return children[i]->getMenu(px, py);
}

void GroupViewable::reset() {
  for (int i = 0; i < static_cast<int>(children.size()); ++i) {
    int r[4];
    if (!childViewport(i, r)) continue;
    children[i]->setViewport(r);
    children[i]->reset();
  }
}

void GroupViewable::setViewport(const int rect[4]) {
  storeViewport(rect);
  for (int i = 0; i < static_cast<int>(children.size()); ++i) {
    int r[4];
    if (childViewport(i, r)) children[i]->setViewport(r);
  }
}

void GroupViewable::draw() {
  for (Viewable* child : children) child->draw();
}

void GroupViewable::drawSnapshot() {
  for (Viewable* child : children) child->drawSnapshot();
}

void GroupViewable::idle(double seconds) {
  for (Viewable* child : children) child->idle(seconds);
  if (windowAvailable()) windowLink()->postRedisplay();
}

void GroupViewable::setFrameCount(int frames) {
  for (Viewable* child : children) child->setFrameCount(frames);
}

void GroupViewable::setFrame(int frame, int frames) {
  for (Viewable* child : children) child->setFrame(frame, frames);
}

void GroupViewable::mousePress(int button, int px, int py) {
  route(*this, px, py, [&](Viewable& c) { c.mousePress(button, px, py); });
}

void GroupViewable::mouseRelease(int button, int pressX, int pressY, int px, int py) {
  // Looked up by the press position, so while the layout is unchanged the child that got the press
  // also gets the release, even after the pointer has left its rectangle.
  route(*this, pressX, pressY, [&](Viewable& c) { c.mouseRelease(button, pressX, pressY, px, py); });
}

void GroupViewable::doubleClick(int px, int py) {
  route(*this, px, py, [&](Viewable& c) { c.doubleClick(px, py); });
}

void GroupViewable::drag(int pressX, int pressY, int px, int py) {
  route(*this, pressX, pressY, [&](Viewable& c) { c.drag(pressX, pressY, px, py); });
}

void GroupViewable::passiveMotion(int px, int py) {
  route(*this, px, py, [&](Viewable& c) { c.passiveMotion(px, py); });
}

void GroupViewable::keyboard(unsigned char key, int px, int py) {
  route(*this, px, py, [&](Viewable& c) { c.keyboard(key, px, py); });
}

void GroupViewable::special(int key, int px, int py) {
  route(*this, px, py, [&](Viewable& c) { c.special(key, px, py); });
}

void GroupViewable::pickSelect(int px, int py) {
  route(*this, px, py, [&](Viewable& c) { c.pickSelect(px, py); });
}

int GroupViewable::drawSelect(int px, int py) {
  return routeResult(*this, px, py, [&](Viewable& c) { return c.drawSelect(px, py); });
}

void GroupViewable::regionPicked(int px, int py, const int* ids, int count) {
  route(*this, px, py, [&](Viewable& c) { c.regionPicked(px, py, ids, count); });
}

void GroupViewable::picked(int px, int py, int id) {
  route(*this, px, py, [&](Viewable& c) { c.picked(px, py, id); });
}

void GroupViewable::pickColour(int px, int py) {
  route(*this, px, py, [&](Viewable& c) { c.pickColour(px, py); });
}

int GroupViewable::drawIdColours(int px, int py) {
  return routeResult(*this, px, py, [&](Viewable& c) { return c.drawIdColours(px, py); });
}

void GroupViewable::clearChildren() { children.clear(); }

// ---------------------------------------------------------------------------------------------------
// CompositeViewable

void CompositeViewable::addChildren(Viewable* list[], int count) {
  for (int i = 0; list && i < count; ++i) children.push_back(list[i]);
  // Equal shares replace whatever proportions earlier drags left, for the old children too. No
  // rectangle is handed out here; children get theirs at the next setViewport, reset or resizeAt.
  const std::size_t n = children.size();
  relativeSizes.assign(n, n ? 1.0f / static_cast<float>(n) : 0.0f);
}

void CompositeViewable::clearChildren() {
  GroupViewable::clearChildren();
  relativeSizes.clear();
  dragSeparator = 0;
}

int CompositeViewable::childViewport(int index, int rect[4]) {
  const int n = static_cast<int>(children.size());
  if (relativeSizes.empty() && n > 0) relativeSizes.assign(n, 1.0f / static_cast<float>(n));
  if (index < 0 || index >= n || index >= static_cast<int>(relativeSizes.size())) return 0;
  // The bottom is truncated to a pixel and the height measured from that truncated bottom, so lost
  // fractions do not pile up from slot to slot. With y = 0, height = 100 and three equal shares,
  // the slots start at 0, 33 and 66 and are 33, 33 and 34 high; the inset leaves 29, 29 and 30.
  float below = 0.0f;
  for (int i = 0; i < index; ++i) below += relativeSizes[i];
  const float bottom = static_cast<float>(y) + static_cast<float>(height) * below;
  const int slotY = static_cast<int>(bottom);
  int slotHeight = static_cast<int>(
      static_cast<float>(y) + static_cast<float>(height) * (below + relativeSizes[index]) - static_cast<float>(slotY));
  // Taking the rest of the height keeps rounding in the summed shares from leaving a strip
  // uncovered at the top.
  if (index == n - 1) slotHeight = y + height - slotY;
  rect[0] = x + 2;
  rect[1] = slotY + 2;
  rect[2] = width - 4;
  rect[3] = slotHeight - 4;
  return 1;
}

void CompositeViewable::draw() {
  // glClear ignores the viewport and obeys the scissor box, so both are set together. The saved
  // bits bring back the caller's viewport, scissor and clear colour at the end.
  glPushAttrib(GL_VIEWPORT_BIT | GL_SCISSOR_BIT | GL_COLOR_BUFFER_BIT);
  glViewport(x, y, width, height);
  glScissor(x, y, width, height);
  glEnable(GL_SCISSOR_TEST);
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  for (int i = 0; i < static_cast<int>(children.size()); ++i) {
    int r[4];
    if (!childViewport(i, r)) continue;
    // A child squeezed below the size of its frame has nothing to show; GL would reject the negative
    // box and clear the previous one instead.
    if (r[2] + 2 <= 0 || r[3] + 2 <= 0) continue;
    // The box reaches one pixel beyond the child's rectangle on each side, which leaves two black
    // pixels between the boxes of neighbouring slots.
    glViewport(r[0] - 1, r[1] - 1, r[2] + 2, r[3] + 2);
    glScissor(r[0] - 1, r[1] - 1, r[2] + 2, r[3] + 2);
    glEnable(GL_SCISSOR_TEST);
    glClearColor(0.7f, 0.7f, 0.7f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    if (r[2] > 0 && r[3] > 0) children[i]->draw();
  }
  glPopAttrib();
}

int CompositeViewable::separatorAt(int px, int py) {
  if (resizeLocked || px < x || px > x + width) return 0;
  // Boundary k is recognised by the lower edge of child k, which the inset puts 2 pixels above the
  // start of its slot. With y = 0, height = 200 and two equal shares that edge is at 102, so py
  // from 99 to 105 grabs boundary 1. Starting at 1 leaves 0 free to mean none.
  for (int k = 1; k < static_cast<int>(children.size()); ++k) {
    int r[4];
    if (!childViewport(k, r)) continue;
    const int distance = r[1] - py;
    if (distance >= -3 && distance <= 3) return k;
  }
  return 0;
}

void CompositeViewable::passiveMotion(int px, int py) {
  if (separatorAt(px, py)) {
    setCursor(GLUT_CURSOR_UP_DOWN);
    return;
  }
  // Set before forwarding, so that a cursor the child chooses in its own passiveMotion stays.
  setCursor(GLUT_CURSOR_RIGHT_ARROW);
  GroupViewable::passiveMotion(px, py);
}

void CompositeViewable::mousePress(int button, int px, int py) {
  dragSeparator = 0;
  if (button == GLUT_LEFT_BUTTON) dragSeparator = separatorAt(px, py);
  if (dragSeparator) return;
  GroupViewable::mousePress(button, px, py);
}

void CompositeViewable::mouseRelease(int button, int pressX, int pressY, int px, int py) {
  dragSeparator = 0;
  GroupViewable::mouseRelease(button, pressX, pressY, px, py);
}

void CompositeViewable::drag(int pressX, int pressY, int px, int py) {
  if (!dragSeparator) {
    GroupViewable::drag(pressX, pressY, px, py);
    return;
  }
  if (height <= 0) return;
  resizeAt(dragSeparator, static_cast<float>(static_cast<double>(py - y) / height));
}

void CompositeViewable::resizeAt(int k, float f) {
  const int n = static_cast<int>(relativeSizes.size());
  if (k < 1 || k >= n || std::isnan(f)) return;
  float below = 0.0f;
  for (int i = 0; i < k; ++i) below += relativeSizes[i];
  if (f * below > 1.0f) {
    f = 1.0f / below;
  } else if (f * below < 1e-12f) {
    f = MIN_FRACTION;
  }
  // Above the top of the composite the shares over the boundary would turn negative; keep a sliver.
  if (f > 1.0f - MIN_FRACTION) f = 1.0f - MIN_FRACTION;

  // Each side is scaled by one common factor. With four shares of 0.25, k = 1 and f = 0.5, the
  // lowest share doubles to 0.5 and the other three shrink by 2/3 to about 0.167, so the sum stays
  // 1. Shares that are all zero cannot be scaled up and get equal parts instead.
  if (below > 0.0f) {
    const float a = f / below;
    for (int i = 0; i < k; ++i) relativeSizes[i] *= a;
  } else {
    for (int i = 0; i < k; ++i) relativeSizes[i] = f / static_cast<float>(k);
  }
  // below still holds the sum from before the move; the subtraction relies on the shares adding up
  // to 1.
  const float above = 1.0f - below;
  if (above > 0.0f) {
    const float b = (1.0f - f) / above;
    for (int i = k; i < n; ++i) relativeSizes[i] *= b;
  } else {
    for (int i = k; i < n; ++i) relativeSizes[i] = (1.0f - f) / static_cast<float>(n - k);
  }

  for (int i = 0; i < static_cast<int>(children.size()); ++i) {
    int r[4];
    if (childViewport(i, r)) children[i]->setViewport(r);
  }
}
