#include "viewables/menuCommand.h"

#include <GL/freeglut.h>

#include <vector>

namespace {

// Every command bound to a menu entry, indexed by the entry's value. Entries live as long as the
// menus, that is for the rest of the run, so the table only grows.
std::vector<MenuCommand*>& commandTable() {
  static std::vector<MenuCommand*> table;
  return table;
}

}  // namespace

int registerMenuCommand(MenuCommand* command) {
  std::vector<MenuCommand*>& table = commandTable();
  table.push_back(command);
  return static_cast<int>(table.size()) - 1;
}

void dispatchMenuCommand(int entryValue) {
  const std::vector<MenuCommand*>& table = commandTable();
  if (entryValue < 0 || entryValue >= static_cast<int>(table.size())) return;
  const MenuCommand* command = table[entryValue];
  if (!command || !command->owner) return;
  command->owner->menuCommand(command->commandId, command->value);
}

int createCommandMenu() {
  if (!glutGet(GLUT_INIT_STATE)) return 0;
  return glutCreateMenu(dispatchMenuCommand);
}

void addCommandEntry(const char* label, MenuCommand* command) {
  const int value = registerMenuCommand(command);
  if (glutGet(GLUT_INIT_STATE) && glutGetMenu() != 0) glutAddMenuEntry(label ? label : "", value);
}
