/*
 * Describes the application menu as plain data and decides which window hears about a chosen
 * entry. The menu is a tree of entries: those with an id stand for the application's own commands,
 * while standard entries carry only a kind. The id is the link between the two halves: the router
 * handles one id itself and sends the others to a window as the payload of a "menu" event. Neither
 * half keeps state between calls.
 */
#include "windows/menu.h"

#include <utility>

#include "windows/product.h"
#include "windows/windows.h"

namespace tabulo {
namespace {

// Builds an application command. `id` is all the router passes on, so it must be unique in the
// whole menu and match what the receiving window expects; an omitted accelerator stays empty.
MenuEntry item(std::string id, std::string label, std::string accelerator = {}) {
  MenuEntry e;
  e.kind = MenuEntryKind::Item;
  e.id = std::move(id);
  e.label = std::move(label);
  e.accelerator = std::move(accelerator);
  return e;
}

// Builds an entry known by its kind alone; id, label and accelerator keep their defaults, so a
// caller that wants a label sets it afterwards, as the About entry does.
MenuEntry standard(MenuEntryKind kind) {
  MenuEntry e;
  e.kind = kind;
  return e;
}

MenuEntry separator() { return standard(MenuEntryKind::Separator); }

// Takes the entries by value and moves them in, so submenus can be nested by placing one call in
// another's list.
MenuEntry submenu(std::string title, std::vector<MenuEntry> entries) {
  MenuEntry e;
  e.kind = MenuEntryKind::Submenu;
  e.label = std::move(title);
  e.entries = std::move(entries);
  return e;
}

}  // namespace

// Builds a fresh menu on each call. The order of the push_back calls is the order of the submenus,
// and the order in each list is that of its entries.
Menu build_app_menu() {
  Menu menu;
  menu.about = AboutInfo{kProductName, kVersion, "Free, open-source database client"};

  MenuEntry about = standard(MenuEntryKind::About);
  // The label has to be set before the list below is built, because the list takes a copy of
  // `about`.
  about.label = std::string("About ") + kProductName;

  menu.submenus.push_back(submenu(kProductName, {
                                                    about,
                                                    separator(),
                                                    item("settings", "Settings\u2026", "CmdOrCtrl+,"),
                                                    separator(),
                                                    standard(MenuEntryKind::Services),
                                                    separator(),
                                                    standard(MenuEntryKind::Hide),
                                                    standard(MenuEntryKind::HideOthers),
                                                    standard(MenuEntryKind::ShowAll),
                                                    separator(),
                                                    standard(MenuEntryKind::Quit),
                                                }));
  // The accelerators are distinct across all submenus, not just within one: "CmdOrCtrl+N" here
  // makes a connection, while "CmdOrCtrl+Shift+N" under Window is the connections entry. A new one
  // must be checked against the whole menu.
  menu.submenus.push_back(submenu("File", {
                                              item("new_connection", "New Connection\u2026", "CmdOrCtrl+N"),
                                              item("open_sql", "Open SQL File\u2026", "CmdOrCtrl+O"),
                                              item("new_query", "New SQL Query", "CmdOrCtrl+T"),
                                              separator(),
                                              submenu("Import",
                                                      {
                                                          item("import_csv", "From CSV\u2026"),
                                                          item("import_sql", "From SQL Dump\u2026"),
                                                      }),
                                              item("export", "Export\u2026"),
                                              item("backup", "Backup\u2026"),
                                              item("restore", "Restore\u2026"),
                                              separator(),
                                              item("close_tab", "Close Tab", "CmdOrCtrl+W"),
                                          }));
  // Undo and redo are items with ids and so reach a window as events, unlike cut, copy, paste and
  // select all, which are standard kinds. Turning one into the other changes who has to carry it
  // out.
  menu.submenus.push_back(submenu("Edit", {
                                              item("undo", "Undo", "CmdOrCtrl+Z"),
                                              item("redo", "Redo", "CmdOrCtrl+Shift+Z"),
                                              separator(),
                                              item("commit", "Commit", "CmdOrCtrl+S"),
                                              item("discard", "Discard"),
                                              item("preview", "Preview"),
                                              separator(),
                                              item("add_row", "Add Row", "CmdOrCtrl+I"),
                                              item("duplicate_rows", "Duplicate Rows", "CmdOrCtrl+D"),
                                              separator(),
                                              standard(MenuEntryKind::Cut),
                                              standard(MenuEntryKind::Copy),
                                              standard(MenuEntryKind::Paste),
                                              standard(MenuEntryKind::SelectAll),
                                              separator(),
                                              item("find", "Find / Filter", "CmdOrCtrl+F"),
                                          }));
  menu.submenus.push_back(submenu("View", {
                                              item("toggle_sidebar", "Toggle Left Sidebar", "CmdOrCtrl+0"),
                                              item("toggle_console", "Toggle Console", "CmdOrCtrl+Shift+E"),
                                              item("toggle_details", "Toggle Right Sidebar", "CmdOrCtrl+Shift+."),
                                              separator(),
                                              item("font_bigger", "Increase Font Size", "CmdOrCtrl+="),
                                              item("font_smaller", "Decrease Font Size", "CmdOrCtrl+-"),
                                              separator(),
                                              standard(MenuEntryKind::FullScreen),
                                          }));
  // Entries without an accelerator, such as the tab switches, can still be chosen from the menu
  // and are routed by id like the rest.
  menu.submenus.push_back(submenu("Navigate", {
                                                  item("open_anything", "Open Anything", "CmdOrCtrl+P"),
                                                  item("open_database", "Open a Database\u2026", "CmdOrCtrl+K"),
                                                  separator(),
                                                  item("show_data", "Show Table Data"),
                                                  item("show_structure", "Show Table Structure"),
                                                  separator(),
                                                  item("next_tab", "Select Next Tab"),
                                                  item("prev_tab", "Select Previous Tab"),
                                              }));
  menu.submenus.push_back(submenu("Connection", {
                                                    item("run_current", "Run Current Query"),
                                                    item("run_all", "Run All Queries"),
                                                    separator(),
                                                    item("reload", "Reload Current Tab", "CmdOrCtrl+R"),
                                                    item("reload_workspace", "Reload Workspace", "CmdOrCtrl+Shift+R"),
                                                    item("reconnect", "Reconnect"),
                                                    item("disconnect", "Disconnect"),
                                                }));
  menu.submenus.push_back(submenu("Tools", {
                                               item("ask_ai", "Ask AI\u2026", "CmdOrCtrl+J"),
                                               separator(),
                                               item("overview", "Item Overview"),
                                               item("users", "User Management\u2026"),
                                               item("processes", "Process List\u2026"),
                                               item("search_db", "Search in Database\u2026"),
                                           }));
  // "connections" is the one id in the menu that the router acts on itself; renaming it here alone
  // would turn it into an ordinary event for the focused window. Closing the window is a standard
  // entry, distinct from the "close_tab" item under File.
  menu.submenus.push_back(submenu("Window", {
                                                standard(MenuEntryKind::Minimize),
                                                standard(MenuEntryKind::Maximize),
                                                separator(),
                                                item("connections", "Connections", "CmdOrCtrl+Shift+N"),
                                                standard(MenuEntryKind::CloseWindow),
                                            }));
  return menu;
}

// Delivers one menu choice to at most one window. Ids are not checked against the menu, so an
// unknown one is forwarded too.
void route_menu_event(Shell& shell, const std::string& id) {
  // This choice concerns the main window whichever window has the focus, so it is settled before a
  // target is sought. The main window is shown before it is focused; when it does not exist, the
  // choice is dropped and no event is sent.
  if (id == "connections") {
    if (shell.has_window(kMainLabel)) {
      shell.show_window(kMainLabel);
      shell.focus_window(kMainLabel);
    }
    return;
  }
  // Stays empty when no window has the focus, which selects the fallback below. The first focused
  // window found ends the search.
  std::string target;
  for (const auto& label : shell.window_labels()) {
    if (shell.is_window_focused(label)) {
      target = label;
      break;
    }
  }
  if (target.empty()) {
    // Without a focused window the main one stands in, but only if it exists; otherwise the choice
    // is dropped instead of being sent to a label with no window.
    if (!shell.has_window(kMainLabel)) return;
    target = kMainLabel;
  }
  // The id travels as a JSON string: choosing Settings with the main window focused emits "menu"
  // to that window with the payload "settings".
  shell.emit(target, "menu", Json(id));
}

}  // namespace tabulo
