// Each window's menu bar, built from the application menu, with its accelerators. Standard items act on
// their own window; id items reach the application's menu handler.

#include "shell/gtk/shell_impl.h"

namespace tabulo {

namespace {

// One standard or id item's click, bound to the window whose menu bar holds it.
struct ItemAction {
  GtkShell::Impl* impl;
  // The label is kept instead of a Window pointer, because the window is looked up again at each
  // click and the lookup simply gives null if it has gone.
  std::string window_label;
  MenuEntryKind kind;
  std::string id;
};

// Gives the fixed text of the standard items. Item and About fall to the empty default, since
// build_entry takes their text from the menu entry itself.
const char* standard_label(MenuEntryKind kind) {
  switch (kind) {
    case MenuEntryKind::Services: return "Services";
    case MenuEntryKind::Hide: return "Hide";
    case MenuEntryKind::HideOthers: return "Hide Others";
    case MenuEntryKind::ShowAll: return "Show All";
    case MenuEntryKind::Quit: return "Quit";
    case MenuEntryKind::Cut: return "Cut";
    case MenuEntryKind::Copy: return "Copy";
    case MenuEntryKind::Paste: return "Paste";
    case MenuEntryKind::SelectAll: return "Select All";
    case MenuEntryKind::FullScreen: return "Full Screen";
    case MenuEntryKind::Minimize: return "Minimize";
    case MenuEntryKind::Maximize: return "Maximize";
    case MenuEntryKind::CloseWindow: return "Close Window";
    default: return "";
  }
}

// The key value the same key gives with Shift on the current keyboard layout, or 0.
guint shifted_keyval(guint keyval) {
  GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_display_get_default());
  GdkKeymapKey* raw_keys = nullptr;
  gint n = 0;
  guint result = 0;
  if (gdk_keymap_get_entries_for_keyval(keymap, keyval, &raw_keys, &n)) {
    const std::unique_ptr<GdkKeymapKey, GFreeDeleter> keys(raw_keys);
    for (gint i = 0; i < n && result == 0; ++i) {
      // Only entries where the key gives `keyval` without Shift are of use, so other levels are
      // skipped. The copy keeps the key code and layout group and moves to level 1: on a US layout
      // "=" at level 0 leads to "+" at level 1. The loop stops at the first value that is not 0.
      if (keys.get()[i].level != 0) continue;
      GdkKeymapKey shifted = keys.get()[i];
      shifted.level = 1;
      result = gdk_keymap_lookup_key(keymap, &shifted);
    }
  }
  return result;
}

// Runs for a click and for an accelerator alike, since both raise "activate". `w` may be null:
// Item and Quit work without a window and About passes the null on, while the remaining cases
// check it first.
void on_item_activate(GtkMenuItem*, gpointer data) {
  auto* a = static_cast<ItemAction*>(data);
  GtkShell::Impl* self = a->impl;
  GtkShell::Impl::Window* w = self->find(a->window_label);
  auto editing = [&](const char* command) {
    if (w != nullptr) webkit_web_view_execute_editing_command(w->view, command);
  };
  switch (a->kind) {
    case MenuEntryKind::Item:
      if (self->on_menu_item) self->on_menu_item(a->id);
      return;
    case MenuEntryKind::About: self->show_about(w); return;
    case MenuEntryKind::Quit: {
      WindowEvent event{WindowEventKind::QuitRequested, ""};
      if (self->on_window_event) self->on_window_event(event);
      // The handler can keep the application running by setting prevent_close on the event it was
      // given, so the flag is read only after the call.
      if (!event.prevent_close) self->quit();
      return;
    }
    case MenuEntryKind::Cut: editing(WEBKIT_EDITING_COMMAND_CUT); return;
    case MenuEntryKind::Copy: editing(WEBKIT_EDITING_COMMAND_COPY); return;
    case MenuEntryKind::Paste: editing(WEBKIT_EDITING_COMMAND_PASTE); return;
    case MenuEntryKind::SelectAll: editing(WEBKIT_EDITING_COMMAND_SELECT_ALL); return;
    // Hide minimises: a hidden window would leave no way back to it on this desktop.
    case MenuEntryKind::Hide:
    case MenuEntryKind::Minimize:
      if (w != nullptr) gtk_window_iconify(GTK_WINDOW(w->window));
      return;
    case MenuEntryKind::Maximize:
      // Both flags must allow it. The item is a toggle, so a second click restores the earlier
      // size.
      if (w != nullptr && w->spec.maximizable && w->spec.resizable) {
        if (gtk_window_is_maximized(GTK_WINDOW(w->window))) {
          gtk_window_unmaximize(GTK_WINDOW(w->window));
        } else {
          gtk_window_maximize(GTK_WINDOW(w->window));
        }
      }
      return;
    case MenuEntryKind::FullScreen:
      if (w != nullptr && w->spec.resizable) {
        GdkWindow* gdk = gtk_widget_get_window(w->window);
        // The GDK window does not exist until the widget is realized, and a window without one
        // counts as not full screen.
        const bool full = gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
        if (full) {
          gtk_window_unfullscreen(GTK_WINDOW(w->window));
        } else {
          gtk_window_fullscreen(GTK_WINDOW(w->window));
        }
      }
      return;
    case MenuEntryKind::CloseWindow:
      // This raises "delete-event" instead of destroying the window, so on_delete still lets the
      // application refuse the close.
      if (w != nullptr) gtk_window_close(GTK_WINDOW(w->window));
      return;
    default: return;  // Services, Hide Others, Show All: nothing on this desktop
  }
}

// Binds shortcuts for Quit, which has a fixed Ctrl+Q, and for id items that name one. Other kinds
// get no binding here.
void add_accelerators(GtkWidget* item, const MenuEntry& entry, GtkAccelGroup* accel) {
  if (entry.kind == MenuEntryKind::Quit) {
    gtk_widget_add_accelerator(item, "activate", accel, GDK_KEY_q, GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE);
    return;
  }
  if (entry.kind != MenuEntryKind::Item || entry.accelerator.empty()) return;
  auto acc = parse_accelerator(entry.accelerator);
  // A shortcut that can't be parsed leaves the item without a key, but it can still be clicked.
  if (!acc.ok()) return;
  guint mods = 0;
  // The masks are bits that add up: primary with Shift gives 4 | 1 = 5, and Alt would add 8.
  if (acc->primary) mods |= GDK_CONTROL_MASK;
  if (acc->shift) mods |= GDK_SHIFT_MASK;
  if (acc->alt) mods |= GDK_MOD1_MASK;
  const guint keyval = gdk_unicode_to_keyval(acc->key);
  gtk_widget_add_accelerator(item, "activate", accel, keyval, static_cast<GdkModifierType>(mods), GTK_ACCEL_VISIBLE);
  // Shift on a punctuation key produces another key value ("." becomes ">"), and GTK then counts Shift as
  // used up; the shifted value without Shift is what such a key press matches.
  if (acc->shift && !g_unichar_isalpha(acc->key)) {
    const guint shifted = shifted_keyval(keyval);
    // A 0 means the layout has no shifted value, and an equal value is already covered by the
    // binding above.
    if (shifted != 0 && shifted != keyval) {
      // Clearing Shift turns mask 5 into 4. With no flags set this second binding isn't visible,
      // so the menu goes on showing the shortcut as it was declared.
      gtk_widget_add_accelerator(item, "activate", accel, shifted,
                                 static_cast<GdkModifierType>(mods & ~GDK_SHIFT_MASK), GtkAccelFlags(0));
    }
  }
}

// Builds one entry and, for a submenu, everything below it by calling itself. The caller must put
// the returned widget into a menu, which then owns it.
GtkWidget* build_entry(GtkShell::Impl& impl, const MenuEntry& entry, GtkShell::Impl::Window& w) {
  if (entry.kind == MenuEntryKind::Separator) return gtk_separator_menu_item_new();
  if (entry.kind == MenuEntryKind::Submenu) {
    GtkWidget* item = gtk_menu_item_new_with_label(entry.label.c_str());
    GtkWidget* sub = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(sub), w.accel.get());
    for (const auto& e : entry.entries) gtk_menu_shell_append(GTK_MENU_SHELL(sub), build_entry(impl, e, w));
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), sub);
    gtk_widget_set_sensitive(item, entry.enabled);
    return item;
  }
  const bool named = entry.kind == MenuEntryKind::Item || entry.kind == MenuEntryKind::About;
  const std::string label = named ? entry.label : standard_label(entry.kind);
  GtkWidget* item = gtk_menu_item_new_with_label(label.c_str());
  gtk_widget_set_sensitive(item, entry.enabled);
  add_accelerators(item, entry, w.accel.get());
  // The action is handed over with the connection. It holds its own copies of the label and id, so
  // it doesn't depend on `entry` outliving the menu.
  connect_owned(item, "activate", G_CALLBACK(&on_item_activate),
                std::make_unique<ItemAction>(&impl, w.label, entry.kind, entry.id));
  return item;
}

}  // namespace

// Needs w.accel to be set already, because add_accelerators binds the keys to that group. create()
// makes the group first and then packs the returned bar.
GtkWidget* GtkShell::Impl::build_menu_bar(Window& w) {
  GtkWidget* bar = gtk_menu_bar_new();
  for (const auto& sub : menu.submenus) gtk_menu_shell_append(GTK_MENU_SHELL(bar), build_entry(*this, sub, w));
  return bar;
}

}  // namespace tabulo
