#pragma once
// Containers of viewables.
//
// GroupViewable owns an ordered list of children (non-owning pointers), forwards frame, idle and
// capture notifications to all of them and routes pointer and key events to the child under the
// pointer (drag and release by the press position). CompositeViewable stacks the children from the
// bottom, each taking a share of the height, frames each child, and lets the user drag the boundary
// between two children.

#include <vector>

#include "viewables/viewable.h"

class GroupViewable : public Viewable {
 public:
  int getMenu(int x, int y) override;
  void reset() override;
  void setViewport(const int rect[4]) override;
  void draw() override;
  void drawSnapshot() override;
  void idle(double seconds) override;
  void setFrameCount(int frames) override;
  void setFrame(int frame, int frames) override;
  void mousePress(int button, int x, int y) override;
  void mouseRelease(int button, int pressX, int pressY, int x, int y) override;
  void doubleClick(int x, int y) override;
  void drag(int pressX, int pressY, int x, int y) override;
  void passiveMotion(int x, int y) override;
  void keyboard(unsigned char key, int x, int y) override;
  void special(int key, int x, int y) override;
  void pickSelect(int x, int y) override;
  int drawSelect(int x, int y) override;
  void regionPicked(int x, int y, const int* ids, int count) override;
  void picked(int x, int y, int id) override;
  void pickColour(int x, int y) override;
  int drawIdColours(int x, int y) override;
  // Layout rectangle of child `index` into rect; 0 (rect untouched) when there is no such child.
  // Children must not be null.
  virtual int childViewport(int index, int rect[4]) = 0;
  virtual void clearChildren();

  // Index of the first child whose rectangle holds (x, y), left/bottom edges included and
  // right/top edges excluded; -1 when none does.
  int childAt(int x, int y);

  int broadcast = 0;                // events go to every child (default: 0)
  std::vector<Viewable*> children;  // child 0 is the lowest; not owned
};

class CompositeViewable : public GroupViewable {
 public:
  void draw() override;
  void mousePress(int button, int x, int y) override;
  void mouseRelease(int button, int pressX, int pressY, int x, int y) override;
  void drag(int pressX, int pressY, int x, int y) override;
  void passiveMotion(int x, int y) override;
  // Vertical layout: child i takes share relativeSizes[i] of the height, counted from the bottom; the
  // last child reaches the top; each slot is inset by 2 pixels. Fills in equal shares when there are
  // none; 0 for a child without a share.
  int childViewport(int index, int rect[4]) override;
  void clearChildren() override;

  // Appends the children and gives every child an equal share.
  void addChildren(Viewable* list[], int count);
  // Index k >= 1 of the boundary (between child k-1 and k) grabbed at (x, y); 0 for none.
  int separatorAt(int x, int y);
  // Moves boundary k to height fraction f of the composite, keeping the proportions on each side, and
  // re-lays out every child. f is kept within [0.00001, 1 - 0.00001] so that every share stays
  // positive, whether the pointer left the composite at the bottom or at the top.
  void resizeAt(int k, float f);

  int dragSeparator = 0;             // boundary being dragged, 0 when none
  std::vector<float> relativeSizes;  // share of the height per child
  int resizeLocked = 0;              // boundaries cannot be grabbed (default: 0)
};
