#pragma once
// Whether the frame being drawn goes into a captured image (snapshot, video frame). Overlays that
// help on screen only, such as the frame rate or fit diagnostics, are left out of captured frames:
// the window host opens a CaptureScope around such a frame and the viewables ask capturing().

class CaptureScope {
 public:
  // forCapture false opens a scope that changes nothing, for callers that draw either kind of frame.
  explicit CaptureScope(bool forCapture = true);
  ~CaptureScope();
  CaptureScope(const CaptureScope&) = delete;
  CaptureScope& operator=(const CaptureScope&) = delete;

  // True while a scope for a capture is open (on the drawing thread).
  static bool capturing();

 private:
  bool previous;
};
