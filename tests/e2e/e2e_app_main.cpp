// tabulo-e2e-app: the application on the GTK shell with WebKit automation allowed, for the end-to-end
// tests (driven by WebKitWebDriver). Never shipped. With "--automation" (the tests pass it to WebKitWebDriver),
// window "main" is created for the automation session.

#include <cstdio>
#include <cstring>
#include <string>

#include "ai/endpoints.h"
#include "app/app_context.h"
#include "app/startup.h"
#include "chatgpt/chatgpt_config.h"
#include "shell/gtk/gtk_shell.h"

namespace {

// With "--opened-urls FILE", a URL the application would open in the browser is appended to FILE instead,
// one a line, so a test can play the browser itself.
class E2eShell : public tabulo::GtkShell {
 public:
  E2eShell(tabulo::GtkShellOptions options, std::string opened_urls)
      : GtkShell(std::move(options)), opened_urls_(std::move(opened_urls)) {}
  tabulo::Status open_uri(const std::string& uri) override {
    if (opened_urls_.empty()) return GtkShell::open_uri(uri);
    std::FILE* f = std::fopen(opened_urls_.c_str(), "a");
    if (f == nullptr) return tabulo::fail("could not record the URL in " + opened_urls_);
    std::fputs((uri + "\n").c_str(), f);
    std::fclose(f);
    return {};
  }

 private:
  std::string opened_urls_;
};

}  // namespace

int main(int argc, char** argv) {
  bool automation = false;
  bool shipped_drawing = false;
  // Test-only provider addresses (a local fake server): --anthropic-origin URL, --openai-base URL.
  std::string anthropic_origin, openai_base;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--anthropic-origin") == 0) anthropic_origin = argv[++i];
    else if (std::strcmp(argv[i], "--openai-base") == 0) openai_base = argv[++i];
  }
  if (!anthropic_origin.empty() || !openai_base.empty()) {
    tabulo::set_ai_endpoints_for_tests(anthropic_origin, openai_base);
  }
  std::string opened_urls;
  // Test-only options: the ChatGPT sign-in server, API base and receiver port, and the opened-URL file.
  for (int i = 1; i < argc;) {
    std::string error;
    const int next = tabulo::apply_chatgpt_test_option(argc, argv, i, error);
    if (next < 0) tabulo::fatal(error);
    if (next != i) {
      i = next;
      continue;
    }
    if (std::strcmp(argv[i], "--opened-urls") == 0 && i + 1 < argc) {
      opened_urls = argv[i + 1];
      i += 2;
      continue;
    }
    if (std::strcmp(argv[i], "--anthropic-origin") == 0 && i + 1 < argc) {
      i += 2;  // read above
      continue;
    }
    automation = automation || std::strcmp(argv[i], "--automation") == 0;
    shipped_drawing = shipped_drawing || std::strcmp(argv[i], "--shipped-drawing") == 0;
    ++i;
  }

  tabulo::GtkShellOptions options;
  options.allow_automation = true;
  options.wait_for_automation = automation;
  options.developer_extras = true;
  // Screenshots need compositing; the memory benchmark asks for the drawing the application ships with.
  options.composite_on_cpu = !shipped_drawing;
  E2eShell shell(options, opened_urls);
  tabulo::App app(shell);
  tabulo::assemble_app(app);
  const tabulo::Status status = shell.run(tabulo::app_context(), [&app] {
    if (auto st = tabulo::setup_step(app); !st.ok()) tabulo::fatal("no config dir: " + st.error());
  });
  if (!status.ok()) tabulo::fatal("error while running Tabulo: " + status.error());
  return 0;
}
