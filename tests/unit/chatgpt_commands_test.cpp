// The help-page command through the real dispatcher: only allowed addresses reach the browser.

#include <gtest/gtest.h>

#include "app/app.h"
#include "chatgpt/chatgpt_config.h"
#include "commands/commands.h"
#include "shell/headless_shell.h"
#include "support/dispatch.h"

namespace tabulo {
namespace {

// Its open_uri fails every time, so a test can see what the command answers when the address is
// allowed but cannot be opened.
class BrowserlessShell : public HeadlessShell {
 public:
  Status open_uri(const std::string&) override { return fail("no browser is configured"); }
};

TEST(ChatGptCommands, OpenHelpUrlHandsOnlyAllowedAddressesToTheBrowser) {
  HeadlessShell shell;
  App app(shell);
  register_commands(app.dispatcher());
  app.manage(std::make_shared<AppState>());
  // A successful call answers with JSON null.
  EXPECT_EQ(test::call(app, "open_help_url", Json{{"url", kOpenAiApiKeysUrl}}).json, "null");
  EXPECT_EQ(test::error_of(test::call(app, "open_help_url", Json{{"url", "https://evil.test/"}})), "URL not allowed");
  EXPECT_EQ(test::error_of(test::call(app, "open_help_url", Json{{"url", ""}})), "URL not allowed");
  // The two refused calls left no entry, so the address check runs before the shell is asked to
  // open anything.
  EXPECT_EQ(shell.opened_uris(), std::vector<std::string>{kOpenAiApiKeysUrl});

  // The address used with this shell is on the allow list, so the error can only come from
  // open_uri; the command passes its text on unchanged.
  BrowserlessShell none;
  App other(none);
  register_commands(other.dispatcher());
  other.manage(std::make_shared<AppState>());
  EXPECT_EQ(test::error_of(test::call(other, "open_help_url", Json{{"url", kChatGptUsageUrl}})),
            "no browser is configured");
}

}  // namespace
}  // namespace tabulo
