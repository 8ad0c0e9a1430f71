#include "app/app.h"

#include "commands/chatgpt_commands.h"
#include "util/crypto_init.h"

namespace tabulo {

App::App(Shell& shell)
    : shell_(shell),
      // A destroyed workspace window's session is released off the main thread, without waiting for it.
      windows_(shell, [this](std::string id) { tasks_.spawn([this, id] { release_workspace_session(*this, id); }); }),
      dispatcher_(*this) {
  init_crypto_without_exit_cleanup();
}

App::~App() {
  // A sign-in left waiting for the browser would otherwise hold the exit for up to five minutes.
  abandon_chatgpt_sign_ins();
  tasks_.wait_idle();
}

std::shared_ptr<AppState> App::state() const {
  std::lock_guard lock(state_mutex_);
  return state_;
}

void App::manage(std::shared_ptr<AppState> state) {
  std::lock_guard lock(state_mutex_);
  state_ = std::move(state);
}

void release_workspace_session(App& app, std::string_view session_id) {
  if (auto state = app.state()) state->sessions.remove(session_id);
}

}  // namespace tabulo
