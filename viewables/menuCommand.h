#pragma once
// Popup-menu entries bound to commands. GLUT hands a menu callback one int, the entry's value; here
// that value is an index into a table of MenuCommand objects, and the shared callback turns the
// choice back into owner->menuCommand(commandId, value).

#include "viewables/viewable.h"

struct MenuCommand {
  MenuHandler* owner;  // receives the command; not owned
  int commandId;       // which setting of the owner the entry changes
  int value;           // the value the entry stands for
};

// Creates a GLUT menu dispatched through dispatchMenuCommand; it becomes the current menu. 0 when GLUT
// is not initialised.
int createCommandMenu();
// Adds an entry to GLUT's current menu, bound to `command` (kept for the rest of the run). Without GLUT
// or a current menu the command is only registered.
void addCommandEntry(const char* label, MenuCommand* command);
// The GLUT menu callback: calls the owner's menuCommand; unknown values and null owners are ignored.
void dispatchMenuCommand(int entryValue);
// Registers a command in the table without GLUT and returns its entry value (used by addCommandEntry).
int registerMenuCommand(MenuCommand* command);
