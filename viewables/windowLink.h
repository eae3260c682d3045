#pragma once
// What the viewables ask of the window they are shown in, without calling the window toolkit
// themselves: redisplay requests, the cursor, the modifier keys of the current input event, popup
// menus and the bitmap font of their text. The window host (window/display.cpp) installs its link
// when the program links it; without a link every request does nothing and every question answers 0.

struct WindowLink {
  virtual ~WindowLink() = default;
  // A window exists and is current: redisplay requests and cursor shapes may be made.
  virtual bool windowAvailable() const = 0;
  virtual void postRedisplay() = 0;
  virtual void setCursor(int cursor) = 0;
  // The toolkit is initialised: menus may be made and modifiers read.
  virtual bool initialised() const = 0;
  virtual int modifiers() const = 0;
  // A new popup menu whose entries call dispatch with their values; it becomes the current menu.
  virtual int createMenu(void (*dispatch)(int value)) = 0;
  virtual int currentMenu() const = 0;
  virtual void addMenuEntry(const char* label, int value) = 0;
  // The text font: draws one character at the raster position and advances it; the width of a text.
  virtual void drawCharacter(unsigned char c) = 0;
  virtual int textWidth(const char* text) const = 0;
};

// The installed link, null when none is.
WindowLink* windowLink();
void setWindowLink(WindowLink* link);
