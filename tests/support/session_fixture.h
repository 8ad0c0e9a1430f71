#pragma once
// An application with the session commands, a headless shell whose main thread runs for the test, a fresh
// configuration folder and an in-memory credential store.

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "app/app.h"
#include "app/startup.h"
#include "commands/commands.h"
#include "db/session.h"
#include "profiles/credentials.h"
#include "profiles/memory_secret_backend.h"
#include "shell/headless_shell.h"
#include "support/db_env.h"
#include "support/dispatch.h"
#include "support/temp_dir.h"

namespace tabulo::test {

class SessionApp {
 public:
  SessionApp() {
    threads_before_ = thread_count();
    previous_backend_ = set_secret_backend(std::make_shared<MemorySecretBackend>());
    app_.manage(setup_app(dir_.path() / "dev.tabulo.app"));
    register_commands(app_.dispatcher());
    main_ = std::thread([this] { shell_.run(); });
    WindowSpec main_window;
    main_window.label = "main";
    if (!shell_.call_on_main([&] { return shell_.create_window(main_window); }).ok()) throw std::runtime_error("main");
  }
  ~SessionApp() {
    app_.tasks().wait_idle();
    for (const auto& id : state().sessions.ids()) state().sessions.remove(id);
    shell_.quit();
    main_.join();
    set_secret_backend(previous_backend_);
    // Released sessions finish in the background (keep-alive tasks, tunnel threads closing their SSH
    // connections); let them end before the test process does.
    eventually([this] { return thread_count() <= threads_before_; }, std::chrono::seconds(5));
  }

  App& app() { return app_; }
  HeadlessShell& shell() { return shell_; }
  AppState& state() { return *app_.state(); }
  std::shared_ptr<Session> session(const std::string& id) { return state().sessions.get(id); }

  // Calls a command and returns its JSON reply; a failure throws with the message.
  Json ok(const std::string& name, Json args) {
    Reply r = call(app_, name, std::move(args));
    if (!r.ok) throw std::runtime_error(name + ": " + error_of(r));
    return Json::parse(r.json);
  }
  std::string err(const std::string& name, Json args) { return error_of(call(app_, name, std::move(args))); }

 private:
  TempDir dir_;
  HeadlessShell shell_;
  App app_{shell_};
  std::thread main_;
  std::shared_ptr<SecretBackend> previous_backend_;
  std::size_t threads_before_ = 0;
};

// The JSON of a profile as the page sends it.
inline Json profile_json(const ConnectionConfig& c) { return connection_config_json(c); }

}  // namespace tabulo::test
