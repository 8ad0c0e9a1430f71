/*
 * Checks the application menu from its definition to the delivery of a click. The first tests
 * flatten or walk the tree from build_app_menu to pin its order, counts and shortcuts, and another
 * tests the shortcut parser alone. The MenuRouting tests assemble an App on a HeadlessShell,
 * create and focus windows, click an entry by its id, and then read which events the shell
 * recorded and for which window.
 */
#include <gtest/gtest.h>

#include <map>

#include "app/app.h"
#include "app/startup.h"
#include "shell/headless_shell.h"
#include "windows/menu.h"
#include "windows/windows.h"

namespace tabulo {
namespace {

// One line per entry: "kind|id|label|accelerator", submenus as "[title" ... "]".
void flatten(const std::vector<MenuEntry>& entries, std::vector<std::string>& out) {
  for (const auto& e : entries) {
    // There is no default case, so a new entry kind adds no text until it gets its own line here.
    switch (e.kind) {
      case MenuEntryKind::Submenu:
        out.push_back("[" + e.label);
        // The nested entries go into the same list between the two brackets, so a submenu in the
        // wrong place or closed too early changes the sequence.
        flatten(e.entries, out);
        out.push_back("]");
        break;
      case MenuEntryKind::Separator: out.push_back("|"); break;
      case MenuEntryKind::Item: out.push_back(e.id + "|" + e.label + "|" + e.accelerator); break;
      case MenuEntryKind::About: out.push_back("About|" + e.label); break;
      case MenuEntryKind::Services: out.push_back("Services"); break;
      case MenuEntryKind::Hide: out.push_back("Hide"); break;
      case MenuEntryKind::HideOthers: out.push_back("HideOthers"); break;
      case MenuEntryKind::ShowAll: out.push_back("ShowAll"); break;
      case MenuEntryKind::Quit: out.push_back("Quit"); break;
      case MenuEntryKind::Cut: out.push_back("Cut"); break;
      case MenuEntryKind::Copy: out.push_back("Copy"); break;
      case MenuEntryKind::Paste: out.push_back("Paste"); break;
      case MenuEntryKind::SelectAll: out.push_back("SelectAll"); break;
      case MenuEntryKind::FullScreen: out.push_back("FullScreen"); break;
      case MenuEntryKind::Minimize: out.push_back("Minimize"); break;
      case MenuEntryKind::Maximize: out.push_back("Maximize"); break;
      case MenuEntryKind::CloseWindow: out.push_back("CloseWindow"); break;
    }
  }
}

TEST(AppMenu, EveryEntryInOrder) {
  // Items without a shortcut end in a bare bar, as in "export|Export…|", because the accelerator
  // is empty. A lone bar is a separator.
  const std::vector<std::string> expected = {
      "[Tabulo", "About|About Tabulo", "|", "settings|Settings\u2026|CmdOrCtrl+,", "|", "Services", "|", "Hide",
      "HideOthers", "ShowAll", "|", "Quit", "]",
      "[File", "new_connection|New Connection\u2026|CmdOrCtrl+N", "open_sql|Open SQL File\u2026|CmdOrCtrl+O",
      "new_query|New SQL Query|CmdOrCtrl+T", "|", "[Import", "import_csv|From CSV\u2026|",
      "import_sql|From SQL Dump\u2026|", "]", "export|Export\u2026|", "backup|Backup\u2026|", "restore|Restore\u2026|",
      "|", "close_tab|Close Tab|CmdOrCtrl+W", "]",
      "[Edit", "undo|Undo|CmdOrCtrl+Z", "redo|Redo|CmdOrCtrl+Shift+Z", "|", "commit|Commit|CmdOrCtrl+S",
      "discard|Discard|", "preview|Preview|", "|", "add_row|Add Row|CmdOrCtrl+I",
      "duplicate_rows|Duplicate Rows|CmdOrCtrl+D", "|", "Cut", "Copy", "Paste", "SelectAll", "|",
      "find|Find / Filter|CmdOrCtrl+F", "]",
      "[View", "toggle_sidebar|Toggle Left Sidebar|CmdOrCtrl+0", "toggle_console|Toggle Console|CmdOrCtrl+Shift+E",
      "toggle_details|Toggle Right Sidebar|CmdOrCtrl+Shift+.", "|", "font_bigger|Increase Font Size|CmdOrCtrl+=",
      "font_smaller|Decrease Font Size|CmdOrCtrl+-", "|", "FullScreen", "]",
      "[Navigate", "open_anything|Open Anything|CmdOrCtrl+P", "open_database|Open a Database\u2026|CmdOrCtrl+K", "|",
      "show_data|Show Table Data|", "show_structure|Show Table Structure|", "|", "next_tab|Select Next Tab|",
      "prev_tab|Select Previous Tab|", "]",
      "[Connection", "run_current|Run Current Query|", "run_all|Run All Queries|", "|",
      "reload|Reload Current Tab|CmdOrCtrl+R", "reload_workspace|Reload Workspace|CmdOrCtrl+Shift+R",
      "reconnect|Reconnect|", "disconnect|Disconnect|", "]",
      "[Tools", "ask_ai|Ask AI\u2026|CmdOrCtrl+J", "|", "overview|Item Overview|", "users|User Management\u2026|",
      "processes|Process List\u2026|", "search_db|Search in Database\u2026|", "]",
      "[Window", "Minimize", "Maximize", "|", "connections|Connections|CmdOrCtrl+Shift+N", "CloseWindow", "]",
  };
  std::vector<std::string> actual;
  flatten(build_app_menu().submenus, actual);
  EXPECT_EQ(actual, expected);
}

TEST(AppMenu, CountsAboutAndFlags) {
  const Menu menu = build_app_menu();
  EXPECT_EQ(menu.about.name, "Tabulo");
  EXPECT_EQ(menu.about.version, "0.1.0");
  EXPECT_EQ(menu.about.comments, "Free, open-source database client");

  std::map<std::string, int> counts;
  std::map<std::string, int> ids;
  // A std::function is used because the lambda has to call itself by name, which an auto variable
  // could not do here.
  std::function<void(const std::vector<MenuEntry>&, int)> walk = [&](const std::vector<MenuEntry>& entries,
                                                                     int depth) {
    for (const auto& e : entries) {
      EXPECT_TRUE(e.enabled);
      if (e.kind == MenuEntryKind::Submenu) {
        // Depth 0 is the menu bar itself, so its submenus are counted apart from the one nested
        // deeper, Import inside File.
        ++counts[depth == 0 ? "submenu" : "nested"];
        walk(e.entries, depth + 1);
      } else if (e.kind == MenuEntryKind::Separator) {
        ++counts["separator"];
      } else if (e.kind == MenuEntryKind::Item) {
        ++counts["item"];
        ++ids[e.id];
        // An empty accelerator means the item has no shortcut. Those that are set must be readable
        // by the parser, or the shortcut text would be useless to a shell that relies on it.
        if (!e.accelerator.empty()) {
          EXPECT_TRUE(parse_accelerator(e.accelerator).ok()) << e.accelerator;
        }
      } else {
        ++counts["standard"];
      }
    }
  };
  walk(menu.submenus, 0);
  EXPECT_EQ(counts["submenu"], 8);
  EXPECT_EQ(counts["nested"], 1);
  EXPECT_EQ(counts["item"], 41);
  EXPECT_EQ(counts["standard"], 14);
  EXPECT_EQ(counts["separator"], 17);
  EXPECT_EQ(ids.size(), 41u);  // ids are unique
}

TEST(Accelerators, Parse) {
  struct Case {
    const char* text;
    bool shift;
    char32_t key;
  } ok[] = {
      {"CmdOrCtrl+N", false, U'n'},  {"CmdOrCtrl+Shift+Z", true, U'z'}, {"CmdOrCtrl+,", false, U','},
      {"CmdOrCtrl+Shift+.", true, U'.'}, {"CmdOrCtrl+=", false, U'='}, {"CmdOrCtrl+-", false, U'-'},
      {"CmdOrCtrl+0", false, U'0'},
  };
  for (const auto& c : ok) {
    auto a = parse_accelerator(c.text);
    ASSERT_TRUE(a.ok()) << c.text;
    EXPECT_TRUE(a->primary) << c.text;
    EXPECT_EQ(a->shift, c.shift) << c.text;
    // Letters come back in lower case, so N gives n, and Shift is reported only through its flag:
    // Shift+Z gives z with shift set.
    EXPECT_EQ(a->key, c.key) << c.text;
  }
  // In turn these have no text, no key after the modifier, an unknown modifier, a key name of
  // several characters, and a letter outside ASCII. The error must quote the input unchanged.
  for (const char* bad : {"", "CmdOrCtrl+", "Hyper+N", "CmdOrCtrl+F12", "CmdOrCtrl+\xC3\xA9"}) {
    auto a = parse_accelerator(bad);
    ASSERT_FALSE(a.ok()) << bad;
    EXPECT_EQ(a.error(), std::string("invalid accelerator `") + bad + "`");
  }
}

class MenuRouting : public ::testing::Test {
 protected:
  void SetUp() override {
    app.manage(std::make_shared<AppState>());
    assemble_app(app);
  }
  // Returns the list by value, so each call gives the events recorded up to that moment.
  std::vector<HeadlessShell::Emitted> sent() { return shell.emitted(); }

  // The shell must stay declared above the app. Members are built in declaration order and
  // destroyed in reverse, so the shell exists before the app is constructed from it and outlives
  // it.
  HeadlessShell shell;
  App app{shell};
};

TEST_F(MenuRouting, GoesToTheFocusedWorkspaceOnly) {
  ASSERT_TRUE(shell.create_window(main_window_spec()).ok());
  ASSERT_TRUE(shell.create_window(workspace_window_spec("s1", "W")).ok());
  ASSERT_TRUE(shell.create_window(workspace_window_spec("s2", "W")).ok());
  // The focus is set on s1 although s2 was created last, so the test tells routing by focus from
  // routing to the newest window.
  shell.focus_window("ws-s1");
  ASSERT_TRUE(shell.click_menu_item("run_all"));
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0].label, "ws-s1");
  EXPECT_EQ(sent()[0].event, "menu");
  EXPECT_EQ(sent()[0].payload, Json("run_all"));
}

TEST_F(MenuRouting, WithoutFocusGoesToMainEvenWhenHidden) {
  ASSERT_TRUE(shell.create_window(main_window_spec()).ok());
  ASSERT_TRUE(shell.create_window(workspace_window_spec("s1", "W")).ok());
  shell.hide_window("main");
  shell.hide_window("ws-s1");  // drops the focus
  // The fallback to main is tested only if no window has the focus, so this is confirmed before
  // the click.
  ASSERT_EQ(shell.focused_window(), "");
  // An id the connection window does not act on is still sent.
  shell.click_menu_item("commit");
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0].label, "main");
  EXPECT_EQ(sent()[0].payload, Json("commit"));
}

TEST_F(MenuRouting, WithoutFocusAndWithoutMainNothingHappens) {
  ASSERT_TRUE(shell.create_window(workspace_window_spec("s1", "W")).ok());
  // The workspace still exists but is hidden and unfocused. It must not be taken as a substitute
  // for the absent main window.
  shell.hide_window("ws-s1");
  shell.click_menu_item("find");
  EXPECT_TRUE(sent().empty());
}

TEST_F(MenuRouting, ConnectionsShowsAndFocusesMainAndSendsNothing) {
  ASSERT_TRUE(shell.create_window(main_window_spec()).ok());
  ASSERT_TRUE(shell.create_window(workspace_window_spec("s1", "W")).ok());
  shell.hide_window("main");
  shell.focus_window("ws-s1");
  // This id is handled in the application itself: it brings the main window back instead of
  // sending a menu event, even though a workspace has the focus.
  shell.click_menu_item("connections");
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(shell.is_window_visible("main"));
  EXPECT_EQ(shell.focused_window(), "main");
}

TEST_F(MenuRouting, ConnectionsWithoutMainDoesNothing) {
  ASSERT_TRUE(shell.create_window(workspace_window_spec("s1", "W")).ok());
  shell.click_menu_item("connections");
  EXPECT_TRUE(sent().empty());
  // The workspace is still the only window, so the click did not create a main window either.
  EXPECT_EQ(shell.window_labels(), std::vector<std::string>{"ws-s1"});
}

TEST_F(MenuRouting, CommandsReachTheDispatcherThroughTheShell) {
  std::string reply;
  // The call returns true even for an unknown command, and the failure arrives as JSON text in the
  // reply. The callback writes to a local variable that is read on the next line, so it must run
  // before invoke_command returns.
  ASSERT_TRUE(shell.invoke_command("Show_welcome", Json::object(), [&](CommandReply r) { reply = r.json; }));
  EXPECT_EQ(reply, "\"Command Show_welcome not found\"");
}

}  // namespace
}  // namespace tabulo
