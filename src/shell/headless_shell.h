#pragma once
// A shell without a display: the same window model, kept in memory. The command runner and the tests use
// it; its main thread is whichever thread calls run().

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "shell/shell.h"

namespace tabulo {

class HeadlessShell : public Shell {
 public:
  struct Emitted {
    std::string label;
    std::string event;
    Json payload;
  };
  struct WindowState {
    WindowSpec spec;
    bool visible = true;
  };

  HeadlessShell();

  // Runs posted work on the calling thread until quit() is called. The calling thread becomes the main
  // thread.
  void run();
  void quit();

  void post(std::function<void()> fn) override;
  bool on_main_thread() const override;

  Status create_window(const WindowSpec& spec) override;
  bool has_window(std::string_view label) const override;
  std::vector<std::string> window_labels() const override;
  bool show_window(std::string_view label) override;
  bool hide_window(std::string_view label) override;
  bool focus_window(std::string_view label) override;
  bool close_window(std::string_view label) override;
  bool is_window_visible(std::string_view label) const override;
  bool is_window_focused(std::string_view label) const override;
  std::string focused_window() const override;
  void emit(std::string_view label, std::string_view event, const Json& payload) override;
  Status clipboard_write_text(const std::string& text) override;
  // Answers with the queued answers in order (no value: the user cancelled; none queued: cancelled).
  Result<std::optional<std::string>> pick_path(const FileDialogRequest& request) override;
  void queue_pick_answer(Result<std::optional<std::string>> answer);
  std::vector<FileDialogRequest> pick_requests() const;
  // Records the URL instead of opening a browser, and appends it as one line to the file set with
  // set_opened_urls_file (a test reads the sign-in address from there).
  Status open_uri(const std::string& uri) override;
  void set_opened_urls_file(std::string path);
  std::vector<std::string> opened_uris() const;

  void set_menu(Menu menu, MenuHandler on_item) override;
  void set_window_event_handler(WindowEventHandler handler) override;
  void set_command_handler(CommandHandler handler) override;

  // A click on the id item `id` as the real menu would report it; false when the menu has no such item.
  bool click_menu_item(const std::string& id);
  // A page's command call, as a window's bridge would deliver it; false when no handler is installed.
  bool invoke_command(std::string name, Json args, Responder respond);

  // Inspection for tests.
  std::vector<Emitted> emitted() const;
  std::string clipboard() const;
  std::map<std::string, WindowState, std::less<>> windows() const;
  Menu menu() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool quit_ = false;
  std::thread::id main_thread_;

  std::map<std::string, WindowState, std::less<>> windows_;
  std::string focused_;
  std::vector<Emitted> emitted_;
  std::string clipboard_;
  WindowEventHandler on_window_event_;
  Menu menu_;
  MenuHandler on_menu_item_;
  CommandHandler on_command_;
  std::deque<Result<std::optional<std::string>>> pick_answers_;
  std::vector<FileDialogRequest> pick_requests_;
  std::string opened_urls_file_;
  std::vector<std::string> opened_uris_;
};

}  // namespace tabulo
