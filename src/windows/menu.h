#pragma once
// The application menu: one menu for every window, and the routing of its id items to the pages.

#include <string>

#include "shell/menu.h"
#include "shell/shell.h"

namespace tabulo {

// The whole menu: 8 submenus with their id items, standard items and separators, in display order.
Menu build_app_menu();

// A click or accelerator of the id item `id`. "connections" brings back the connection window; every other
// id goes as the event "menu" to the focused window, else to "main", else nowhere.
void route_menu_event(Shell& shell, const std::string& id);

}  // namespace tabulo
