// The shell's windows: one GtkWindow per label with the menu bar on top of a web view showing the embedded
// page, and the window signals reported to the application.

#include "shell/gtk/shell_impl.h"

namespace tabulo {

namespace {

// Asks the application before a window closes. TRUE stops GTK there and the window stays; FALSE
// lets GTK go on to destroy it, which leads to on_destroy. With no handler set, every close goes
// ahead.
gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto* self = static_cast<GtkShell::Impl*>(data);
  GtkShell::Impl::Window* w = self->find_by_widget(widget);
  if (w == nullptr || !self->on_window_event) return FALSE;
  WindowEvent event{WindowEventKind::CloseRequested, w->label};
  self->on_window_event(event);
  return event.prevent_close ? TRUE : FALSE;
}

void on_destroy(GtkWidget* widget, gpointer data) {
  auto* self = static_cast<GtkShell::Impl*>(data);
  GtkShell::Impl::Window* w = self->find_by_widget(widget);
  if (w == nullptr) return;
  // The label is copied because the erase below frees the Window that holds it.
  const std::string label = w->label;
  // The entry goes before the event is sent, so a handler that asks for this label or lists the
  // windows no longer finds it.
  self->windows.erase(label);
  if (self->on_window_event && !self->stopped) {
    WindowEvent event{WindowEventKind::Destroyed, label};
    self->on_window_event(event);
  }
  // The application ends when its last window has closed (a hidden window still counts).
  if (self->windows.empty() && self->loop_running) self->quit();
}

void on_active_changed(GObject* object, GParamSpec*, gpointer data) {
  auto* self = static_cast<GtkShell::Impl*>(data);
  GtkShell::Impl::Window* w = self->find_by_widget(GTK_WIDGET(object));
  if (w == nullptr) return;
  // The comparison turns GTK's integer gboolean into a real bool, so the page receives true or
  // false and not a number.
  self->emit(w->label, "window-focus", Json(gtk_window_is_active(GTK_WINDOW(object)) != FALSE));
}

// A close asked for by the page goes through the window's close rules; the automation session ending
// its browsing contexts ends the windows outright.
gboolean on_view_close(WebKitWebView* view, gpointer data) {
  auto* self = static_cast<GtkShell::Impl*>(data);
  GtkShell::Impl::Window* w = self->find_by_view(view);
  if (w == nullptr) return TRUE;
  if (webkit_web_view_is_controlled_by_automation(view)) {
    // Destroying directly raises no "delete-event", so on_delete is not asked, but on_destroy
    // still runs and removes the entry.
    gtk_widget_destroy(w->window);
  } else {
    gtk_window_close(GTK_WINDOW(w->window));
  }
  return TRUE;
}

// The windows show only the embedded page: every other navigation and every new window is refused.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // Returning TRUE tells WebKit that the decision has been made here; FALSE leaves it to WebKit's
  // default handling.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(req);
    if (uri == nullptr || !g_str_has_prefix(uri, kPageBase)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

}  // namespace

// Builds a window, enters it in `windows`, then loads and shows it. All refusals come before the
// first GTK object is made, so a failed call leaves nothing to undo.
Status GtkShell::Impl::create(const WindowSpec& spec) {
  if (stopped) return fail("the application is closing");
  if (!is_valid_window_label(spec.label)) return fail("invalid window label `" + spec.label + "`");
  if (find(spec.label) != nullptr) return fail("a window with label `" + spec.label + "` already exists");

  auto w = std::make_unique<Window>();
  w->label = spec.label;
  w->spec = spec;
  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w->window), spec.title.c_str());
  // The group must exist before build_menu_bar runs, since the items bind their shortcuts to it.
  w->accel = GRef<GtkAccelGroup>::adopt(gtk_accel_group_new());
  gtk_window_add_accel_group(GTK_WINDOW(w->window), w->accel.get());

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(w->window), box);
  GtkWidget* bar = build_menu_bar(*w);
  gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);

  // Every window's page runs in one web process: a new window joins the process of one already open. Each
  // process of its own would cost a whole engine's memory again (bench/README.md, memory per window).
  WebKitWebView* related = windows.empty() ? nullptr : windows.begin()->second->view;
  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "settings", settings.get(),
                                         "is-controlled-by-automation", automation_active ? TRUE : FALSE,
                                         "related-view", related, nullptr));
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(w->view), TRUE, TRUE, 0);

  // Sizes are the page's (inner) sizes; the menu bar comes on top.
  if (!spec.resizable) {
    // A window that can't be resized takes its size from its contents, so the page size is
    // requested on the view and the menu bar's height adds itself.
    gtk_widget_set_size_request(GTK_WIDGET(w->view), spec.width, spec.height);
    gtk_window_set_resizable(GTK_WINDOW(w->window), FALSE);
  } else {
    // One positive minimum is enough to set the request. It is placed on the view, so the limit
    // applies to the page without the bar.
    if (spec.min_width > 0 || spec.min_height > 0) {
      gtk_widget_set_size_request(GTK_WIDGET(w->view), spec.min_width, spec.min_height);
    }
    int bar_height = 0;
    gtk_widget_show_all(bar);  // a hidden widget measures 0
    gtk_widget_get_preferred_height(bar, nullptr, &bar_height);
    // The default size covers the whole content of the window, so the bar is added: a page of 1000
    // by 700 under a bar 30 high gives 1000 by 730.
    gtk_window_set_default_size(GTK_WINDOW(w->window), spec.width, spec.height + bar_height);
  }
  if (spec.centered) gtk_window_set_position(GTK_WINDOW(w->window), GTK_WIN_POS_CENTER);

  g_signal_connect(w->window, "delete-event", G_CALLBACK(&on_delete), this);
  g_signal_connect(w->window, "destroy", G_CALLBACK(&on_destroy), this);
  g_signal_connect(w->window, "notify::is-active", G_CALLBACK(&on_active_changed), this);
  g_signal_connect(w->view, "close", G_CALLBACK(&on_view_close), this);
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(&on_decide_policy), this);
  if (spec.label == context.main_window.label) watch_first_paint(*w);

  // Moving the unique_ptr into the map leaves the Window where it is, so this pointer stays valid
  // after `w` is empty.
  Window* raw = w.get();
  // The window is registered before it loads and shows, because the signal handlers look it up in
  // the map and do nothing useful for one they can't find.
  windows.emplace(spec.label, std::move(w));
  const std::string url = std::string(kPageBase) + spec.url;
  webkit_web_view_load_uri(raw->view, url.c_str());
  gtk_widget_show_all(raw->window);
  return {};
}

// The pointer is borrowed and is good only until on_destroy erases the entry, so don't keep it
// across anything that may close the window. An unknown label gives null.
GtkShell::Impl::Window* GtkShell::Impl::find(std::string_view label) const {
  auto it = windows.find(label);
  return it == windows.end() ? nullptr : it->second.get();
}

GtkShell::Impl::Window* GtkShell::Impl::find_by_view(WebKitWebView* view) const {
  for (const auto& [label, w] : windows) {
    if (w->view == view) return w.get();
  }
  return nullptr;
}

// Compares with the toplevel only; a widget inside the window gives null.
GtkShell::Impl::Window* GtkShell::Impl::find_by_widget(GtkWidget* widget) const {
  for (const auto& [label, w] : windows) {
    if (w->window == widget) return w.get();
  }
  return nullptr;
}

bool GtkShell::Impl::has_focus(const Window& w) {
  return gtk_widget_get_visible(w.window) && gtk_window_is_active(GTK_WINDOW(w.window));
}

// --- the Shell interface's window operations --------------------------------------------------------------

Status GtkShell::create_window(const WindowSpec& spec) { return impl_->create(spec); }

bool GtkShell::has_window(std::string_view label) const { return impl_->find(label) != nullptr; }

// The map is sorted by label, so the list is in label order, not in order of creation.
std::vector<std::string> GtkShell::window_labels() const {
  std::vector<std::string> out;
  for (const auto& [label, w] : impl_->windows) out.push_back(label);
  return out;
}

bool GtkShell::show_window(std::string_view label) {
  auto* w = impl_->find(label);
  if (w == nullptr) return false;
  gtk_widget_show(w->window);
  return true;
}

// A hidden window keeps its entry, so it can be shown again and its label stays taken.
bool GtkShell::hide_window(std::string_view label) {
  auto* w = impl_->find(label);
  if (w == nullptr) return false;
  gtk_widget_hide(w->window);
  return true;
}

bool GtkShell::focus_window(std::string_view label) {
  auto* w = impl_->find(label);
  if (w == nullptr) return false;
  // GTK also shows the window here if it was hidden.
  gtk_window_present(GTK_WINDOW(w->window));
  return true;
}

// True means that the close was requested, not that the window is gone: on_delete may still refuse
// it, and the entry stays until on_destroy runs.
bool GtkShell::close_window(std::string_view label) {
  auto* w = impl_->find(label);
  if (w == nullptr) return false;
  gtk_window_close(GTK_WINDOW(w->window));
  return true;
}

bool GtkShell::is_window_visible(std::string_view label) const {
  auto* w = impl_->find(label);
  return w != nullptr && gtk_widget_get_visible(w->window);
}

bool GtkShell::is_window_focused(std::string_view label) const {
  auto* w = impl_->find(label);
  return w != nullptr && Impl::has_focus(*w);
}

// Gives the label of the first window that is shown and active, or an empty string when none is,
// as when another application has the focus.
std::string GtkShell::focused_window() const {
  for (const auto& [label, w] : impl_->windows) {
    if (Impl::has_focus(*w)) return label;
  }
  return {};
}

}  // namespace tabulo
