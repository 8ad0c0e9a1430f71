/*
 * Keeps windows, focus, menu, clipboard and handlers as plain data in memory, with no display
 * behind them. Calls change or record that state, and the reading methods return copies of it. One
 * mutex guards the state, so calls may come from different threads. Application handlers are
 * copied out under the lock and called after it is released, because they may call back into the
 * shell. Work given to post() runs in order on the thread inside run(), until quit() is called and
 * the queue is empty.
 */
#include "shell/headless_shell.h"

#include <cstdio>

namespace tabulo {

// The constructing thread counts as the main thread until run() is entered, which then names its
// own caller.
HeadlessShell::HeadlessShell() : main_thread_(std::this_thread::get_id()) {}

void HeadlessShell::run() {
  std::unique_lock lock(mutex_);
  main_thread_ = std::this_thread::get_id();
  while (true) {
    wake_.wait(lock, [this] { return quit_ || !queue_.empty(); });
    // Quitting waits for the queue to drain: with two tasks queued before quit(), both still run,
    // and so does anything they post.
    if (queue_.empty() && quit_) break;
    auto fn = std::move(queue_.front());
    queue_.pop_front();
    // The task runs unlocked, since it may call post() or other methods that take the mutex, and
    // other threads must be able to go on meanwhile.
    lock.unlock();
    fn();
    lock.lock();
  }
  // Clearing the flag lets run() be called again. A quit() made before run() isn't lost: the loop
  // drains the queue and returns.
  quit_ = false;
}

void HeadlessShell::quit() {
  std::lock_guard lock(mutex_);
  quit_ = true;
  wake_.notify_all();
}

void HeadlessShell::post(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(fn));
  wake_.notify_all();
}

bool HeadlessShell::on_main_thread() const {
  std::lock_guard lock(mutex_);
  return std::this_thread::get_id() == main_thread_;
}

Status HeadlessShell::create_window(const WindowSpec& spec) {
  std::lock_guard lock(mutex_);
  if (!is_valid_window_label(spec.label)) return fail("invalid window label `" + spec.label + "`");
  if (windows_.count(spec.label) != 0) return fail("a window with label `" + spec.label + "` already exists");
  // A new window starts visible and takes the focus from whichever window had it.
  windows_[spec.label] = WindowState{spec, true};
  focused_ = spec.label;
  return {};
}

bool HeadlessShell::has_window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  return windows_.find(label) != windows_.end();
}

std::vector<std::string> HeadlessShell::window_labels() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [label, w] : windows_) out.push_back(label);
  return out;
}

bool HeadlessShell::show_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return false;
  it->second.visible = true;
  return true;
}

bool HeadlessShell::hide_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return false;
  it->second.visible = false;
  // The focus isn't passed to another window, so afterwards none has it.
  if (focused_ == label) focused_.clear();
  return true;
}

bool HeadlessShell::focus_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return false;
  focused_ = std::string(label);
  return true;
}

// Follows the order of a real close: ask, remove, then report. The same copy of the handler gets
// both events, even if another is set in between.
bool HeadlessShell::close_window(std::string_view label) {
  WindowEvent request{WindowEventKind::CloseRequested, std::string(label)};
  WindowEventHandler handler;
  {
    std::lock_guard lock(mutex_);
    if (windows_.find(label) == windows_.end()) return false;
    handler = on_window_event_;
  }
  if (handler) handler(request);
  // True here means that the label was known and the request was delivered, though the window
  // stays open.
  if (request.prevent_close) return true;
  {
    std::lock_guard lock(mutex_);
    // The handler ran unlocked and may have closed this window itself, so it is looked up again.
    // If it has gone, the result is false and no second Destroyed event is sent.
    auto it = windows_.find(label);
    if (it == windows_.end()) return false;
    windows_.erase(it);
    if (focused_ == label) focused_.clear();
  }
  WindowEvent destroyed{WindowEventKind::Destroyed, std::string(label)};
  if (handler) handler(destroyed);
  return true;
}

bool HeadlessShell::is_window_visible(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  return it != windows_.end() && it->second.visible;
}

bool HeadlessShell::is_window_focused(std::string_view label) const {
  std::lock_guard lock(mutex_);
  return !focused_.empty() && focused_ == label;
}

std::string HeadlessShell::focused_window() const {
  std::lock_guard lock(mutex_);
  return focused_;
}

// Events are stored in the order they come, and the label isn't checked against the open windows.
void HeadlessShell::emit(std::string_view label, std::string_view event, const Json& payload) {
  std::lock_guard lock(mutex_);
  emitted_.push_back(Emitted{std::string(label), std::string(event), payload});
}

Status HeadlessShell::clipboard_write_text(const std::string& text) {
  std::lock_guard lock(mutex_);
  clipboard_ = text;
  return {};
}

Result<std::optional<std::string>> HeadlessShell::pick_path(const FileDialogRequest& request) {
  std::lock_guard lock(mutex_);
  // The request is recorded first, so it can be read back even when no answer was queued.
  pick_requests_.push_back(request);
  // With no answer queued, the call succeeds with no path. Queued answers are used up one per
  // call, oldest first, and may be errors.
  if (pick_answers_.empty()) return std::optional<std::string>{};
  auto answer = std::move(pick_answers_.front());
  pick_answers_.pop_front();
  return answer;
}

void HeadlessShell::queue_pick_answer(Result<std::optional<std::string>> answer) {
  std::lock_guard lock(mutex_);
  pick_answers_.push_back(std::move(answer));
}

std::vector<FileDialogRequest> HeadlessShell::pick_requests() const {
  std::lock_guard lock(mutex_);
  return pick_requests_;
}

void HeadlessShell::set_window_event_handler(WindowEventHandler handler) {
  std::lock_guard lock(mutex_);
  on_window_event_ = std::move(handler);
}

void HeadlessShell::set_menu(Menu menu, MenuHandler on_item) {
  std::lock_guard lock(mutex_);
  menu_ = std::move(menu);
  on_menu_item_ = std::move(on_item);
}

void HeadlessShell::set_command_handler(CommandHandler handler) {
  std::lock_guard lock(mutex_);
  on_command_ = std::move(handler);
}

namespace {

// Searches submenus to any depth. Only id items match; a standard item with the same id does not.
bool menu_has_item(const std::vector<MenuEntry>& entries, const std::string& id) {
  for (const auto& e : entries) {
    if (e.kind == MenuEntryKind::Item && e.id == id) return true;
    if (e.kind == MenuEntryKind::Submenu && menu_has_item(e.entries, id)) return true;
  }
  return false;
}

}  // namespace

bool HeadlessShell::click_menu_item(const std::string& id) {
  MenuHandler handler;
  {
    std::lock_guard lock(mutex_);
    if (!on_menu_item_ || !menu_has_item(menu_.submenus, id)) return false;
    handler = on_menu_item_;
  }
  handler(id);
  return true;
}

// True says that a handler was called, not that it has replied: the reply comes through `respond`.
// Without a handler the result is false and `respond` is never called.
bool HeadlessShell::invoke_command(std::string name, Json args, Responder respond) {
  CommandHandler handler;
  {
    std::lock_guard lock(mutex_);
    handler = on_command_;
  }
  if (!handler) return false;
  handler(std::move(name), std::move(args), std::move(respond));
  return true;
}

Menu HeadlessShell::menu() const {
  std::lock_guard lock(mutex_);
  return menu_;
}

std::vector<HeadlessShell::Emitted> HeadlessShell::emitted() const {
  std::lock_guard lock(mutex_);
  return emitted_;
}

std::string HeadlessShell::clipboard() const {
  std::lock_guard lock(mutex_);
  return clipboard_;
}

// Returns a copy, so later changes to the shell don't show in it.
std::map<std::string, HeadlessShell::WindowState, std::less<>> HeadlessShell::windows() const {
  std::lock_guard lock(mutex_);
  return windows_;
}

Status HeadlessShell::open_uri(const std::string& uri) {
  std::lock_guard lock(mutex_);
  // The URI is kept in memory before the file is tried, so it stays recorded even when the file
  // can't be opened and the call fails.
  opened_uris_.push_back(uri);
  if (!opened_urls_file_.empty()) {
    // Append mode keeps earlier lines, so the file gains one line per call.
    std::FILE* f = std::fopen(opened_urls_file_.c_str(), "a");
    if (f == nullptr) return fail("could not record the URL in " + opened_urls_file_);
    std::fputs((uri + "\n").c_str(), f);
    std::fclose(f);
  }
  return {};
}

void HeadlessShell::set_opened_urls_file(std::string path) {
  std::lock_guard lock(mutex_);
  opened_urls_file_ = std::move(path);
}

std::vector<std::string> HeadlessShell::opened_uris() const {
  std::lock_guard lock(mutex_);
  return opened_uris_;
}

}  // namespace tabulo
