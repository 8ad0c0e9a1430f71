#pragma once
// The application menu as plain data. The core builds it once; each shell backend renders it (the GTK shell
// as one menu bar per window) and reports clicks and accelerators of id items by their id.

#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace tabulo {

enum class MenuEntryKind {
  Item,       // an id item of the program's: reaches the menu handler with its id
  Separator,
  Submenu,
  // Standard items that the shell carries out itself; they never reach the menu handler.
  About,
  Services,
  Hide,
  HideOthers,
  ShowAll,
  Quit,
  Cut,
  Copy,
  Paste,
  SelectAll,
  FullScreen,
  Minimize,
  Maximize,
  CloseWindow,
};

struct MenuEntry {
  MenuEntryKind kind = MenuEntryKind::Item;
  std::string id;           // id items only
  std::string label;        // id items, submenus and About; other standard items take the shell's label
  std::string accelerator;  // "CmdOrCtrl+Shift+N" form; empty when none
  bool enabled = true;
  std::vector<MenuEntry> entries;  // submenus only
};

struct AboutInfo {
  std::string name;
  std::string version;
  std::string comments;
};

struct Menu {
  std::vector<MenuEntry> submenus;  // each of kind Submenu
  AboutInfo about;
};

}  // namespace tabulo

namespace tabulo {

// An accelerator "CmdOrCtrl+Shift+N": modifiers and one key joined by "+". CmdOrCtrl is Ctrl here.
struct Accelerator {
  bool primary = false;
  bool shift = false;
  bool alt = false;
  char32_t key = 0;  // the key's character, letters in lower case
};

// Fails with "invalid accelerator `…`" for an empty key, an unknown modifier or a key of more than one
// character.
Result<Accelerator> parse_accelerator(std::string_view text);

}  // namespace tabulo
