// tabulo-runner: drives the real dispatcher and state without windows. Reads one JSON request per line on
// standard input, {"cmd": "<name>", "args": {...}}, and writes one line per reply in request order:
// {"ok": <value>} or {"err": "<message>"}. Requests run concurrently, as the page's calls do.
// Options: each `--pick PATH` is the answer of the next file dialog, in order; once they are used up every
// dialog answers as cancelled (null).

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/app.h"
#include "app/startup.h"
#include "shell/headless_shell.h"

namespace {

struct Slot {
  std::mutex mutex;
  std::condition_variable ready;
  bool done = false;
  std::string prefix;  // {"ok": or {"err":, then the reply's JSON text, then }
  std::string line;

  void set(std::string text, std::string head = {}) {
    std::lock_guard lock(mutex);
    prefix = std::move(head);
    line = std::move(text);
    done = true;
    ready.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex);
    ready.wait(lock, [this] { return done; });
  }
};

class OrderedOutput {
 public:
  std::shared_ptr<Slot> open() {
    auto slot = std::make_shared<Slot>();
    std::lock_guard lock(mutex_);
    slots_.push_back(slot);
    wake_.notify_all();
    return slot;
  }
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    wake_.notify_all();
  }
  // Writes the replies in request order until the input has ended and every reply is written.
  void drain() {
    while (true) {
      std::shared_ptr<Slot> slot;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return closed_ || !slots_.empty(); });
        if (slots_.empty()) return;
        slot = slots_.front();
        slots_.pop_front();
      }
      slot->wait();
      // Written in pieces: a large reply is not copied once more to frame it.
      std::fwrite(slot->prefix.data(), 1, slot->prefix.size(), stdout);
      std::fwrite(slot->line.data(), 1, slot->line.size(), stdout);
      if (!slot->prefix.empty()) std::fputc('}', stdout);
      std::fputc('\n', stdout);
      std::fflush(stdout);
      slot.reset();
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Slot>> slots_;
  bool closed_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  using tabulo::Json;
  tabulo::HeadlessShell shell;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--pick" && i + 1 < argc) {
      shell.queue_pick_answer(std::optional<std::string>(argv[++i]));
    } else {
      tabulo::fatal("unknown option " + option + " (usage: tabulo-runner [--pick PATH]...)");
    }
  }
  tabulo::App app(shell);
  tabulo::register_commands(app);
  if (auto st = tabulo::setup_step(app); !st.ok()) tabulo::fatal("no config dir: " + st.error());

  OrderedOutput output;
  std::thread reader([&] {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      auto slot = output.open();
      Json request = Json::parse(line, nullptr, false);
      if (request.is_discarded() || !request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
        slot->set(R"({"err":"invalid request: expected {\"cmd\": \"<name>\", \"args\": {...}}"})");
        continue;
      }
      std::string name = request["cmd"].get<std::string>();
      Json args = request.contains("args") ? request["args"] : Json::object();
      shell.post([&app, name = std::move(name), args = std::move(args), slot]() mutable {
        app.dispatcher().invoke(name, std::move(args), [slot](tabulo::CommandReply reply) {
          slot->set(std::move(reply.json), reply.ok ? "{\"ok\":" : "{\"err\":");
        });
      });
    }
    output.close();
  });
  std::thread writer([&] {
    output.drain();
    shell.quit();
  });

  shell.run();
  reader.join();
  writer.join();
  return 0;
}
