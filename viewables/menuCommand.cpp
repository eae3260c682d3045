#include "viewables/menuCommand.h"


#include <vector>
#include "viewables/windowLink.h"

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
  WindowLink* link = windowLink();
  if (!link || !link->initialised()) return 0;
  return link->createMenu(dispatchMenuCommand);
}

void addCommandEntry(const char* label, MenuCommand* command) {
  const int value = registerMenuCommand(command);
  WindowLink* link = windowLink();
  if (link && link->initialised() && link->currentMenu() != 0) link->addMenuEntry(label ? label : "", value);
}
