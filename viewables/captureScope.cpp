#include "viewables/captureScope.h"

namespace {
// Drawing happens on the one GLUT thread; a thread-local flag keeps other threads out of it.
thread_local bool capturingNow = false;
}  // namespace

CaptureScope::CaptureScope(bool forCapture) : previous(capturingNow) { capturingNow = previous || forCapture; }

CaptureScope::~CaptureScope() { capturingNow = previous; }

bool CaptureScope::capturing() { return capturingNow; }
