// tabulo-runner: drives the real dispatcher and state without windows. Reads one JSON request per line on
// standard input, {"cmd": "<name>", "args": {...}}, and writes one line per reply in request order:
// {"ok": <value>} or {"err": "<message>"}. Requests run concurrently, as the page's calls do. Every line gets
// its reply, an empty or malformed one (or one nested too deeply) an error.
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

#include "ai/endpoints.h"
#include "app/app.h"
#include "app/startup.h"
#include "chatgpt/chatgpt_config.h"
#include "commands/commands.h"
#include "json/json.h"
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
  // Requests are read with std::getline alone; kept in step with C stdio it would read a large request (a whole
  // file's text) one character at a time.
  std::ios::sync_with_stdio(false);
  // Test-only provider addresses (a local fake server): --anthropic-origin URL, --openai-base URL.
  std::string anthropic_origin, openai_base;
  for (int i = 1; i + 1 < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--anthropic-origin") anthropic_origin = argv[++i];
    else if (option == "--openai-base") openai_base = argv[++i];
  }
  if (!anthropic_origin.empty() || !openai_base.empty()) {
    tabulo::set_ai_endpoints_for_tests(anthropic_origin, openai_base);
  }
  tabulo::HeadlessShell shell;
  // Test-only: each `--pick PATH` answers the next file dialog; the ChatGPT account's servers and the file that
  // receives every URL the shell would open.
  for (int i = 1; i < argc;) {
    std::string error;
    const int next = tabulo::apply_chatgpt_test_option(argc, argv, i, error);
    if (next < 0) tabulo::fatal(error);
    const std::string option = argv[i];
    if (next != i) {
      i = next;
    } else if (option == "--opened-urls" && i + 1 < argc) {
      shell.set_opened_urls_file(argv[i + 1]);
      i += 2;
    } else if (option == "--pick" && i + 1 < argc) {
      shell.queue_pick_answer(std::optional<std::string>(argv[i + 1]));
      i += 2;
    } else if (option == "--anthropic-origin" && i + 1 < argc) {
      i += 2;  // read above
    } else {
      tabulo::fatal("unknown option " + option);
    }
  }
  tabulo::App app(shell);
  tabulo::register_commands(app.dispatcher());
  if (auto st = tabulo::setup_step(app); !st.ok()) tabulo::fatal("no config dir: " + st.error());

  OrderedOutput output;
  std::thread reader([&] {
    std::string line;
    while (std::getline(std::cin, line)) {
      auto slot = output.open();
      if (line.find_first_not_of(" \t\r") == std::string::npos) {
        slot->set(R"({"err":"invalid request: the line is empty"})");
        continue;
      }
      if (auto deep = tabulo::json_nesting_error(line)) {
        slot->set(tabulo::to_compact(Json{{"err", "invalid request: " + *deep}}));
        continue;
      }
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
