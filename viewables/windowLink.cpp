/*
 * Keeps the one process-wide link, which each setWindowLink call replaces.
 */
#include "viewables/windowLink.h"

namespace {
WindowLink* installed = nullptr;
}  // namespace

WindowLink* windowLink() { return installed; }
void setWindowLink(WindowLink* link) { installed = link; }
