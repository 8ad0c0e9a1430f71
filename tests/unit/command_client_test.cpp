// The page's command client (ui/src/frame/backend.ts) and the commands the core registers name the same
// commands with the same argument keys, so that neither side can gain or rename a command alone.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "app/app.h"
#include "commands/commands.h"
#include "shell/headless_shell.h"

namespace tabulo {
namespace {

namespace fs = std::filesystem;
using Commands = std::map<std::string, std::set<std::string>>;

// Underscore and dollar count as well, as JavaScript allows both in identifiers.
bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

// The keys of an object literal's top level: `{ a, b: x ?? null }` gives a and b.
std::set<std::string> literal_keys(std::string_view body) {
  std::set<std::string> keys;
  int depth = 0;
  bool at_key = true;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    // All three bracket kinds share one depth count, so commas and names inside calls, arrays or
    // nested objects are not seen as top-level.
    if (c == '{' || c == '(' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ')' || c == ']') {
      --depth;
    } else if (depth == 0 && c == ',') {
      at_key = true;
    } else if (depth == 0 && at_key && is_name_char(c)) {
      std::size_t end = i;
      while (end < body.size() && is_name_char(body[end])) ++end;
      keys.insert(std::string(body.substr(i, end - i)));
      at_key = false;
      // The loop's own ++i then lands on the first character after the name.
      i = end - 1;
    }
  }
  return keys;
}

// Every `invoke<…>("name", { … })` call of the client: the command name and its argument keys.
Commands client_commands(const std::string& source) {
  Commands out;
  constexpr std::string_view kCall = "invoke<";
  // The search resumes one character after the last match, so the loop moves on whatever the
  // parsing below found.
  for (std::size_t at = source.find(kCall); at != std::string::npos; at = source.find(kCall, at + 1)) {
    const std::size_t open = source.find(">(\"", at);
    if (open == std::string::npos) break;
    // The three characters of `>("` are skipped, which puts this on the first letter of the name.
    const std::size_t name_start = open + 3;
    const std::size_t name_end = source.find('"', name_start);
    const std::string name = source.substr(name_start, name_end - name_start);
    // The argument object is expected after the first comma behind the name, with only spaces or
    // line breaks between.
    std::size_t brace = source.find_first_not_of(" \n", source.find(',', name_end) + 1);
    EXPECT_EQ(source[brace], '{') << name;
    int depth = 0;
    std::size_t close = brace;
    for (; close < source.size(); ++close) {
      if (source[close] == '{') ++depth;
      // The depth is lowered only on a closing brace, as && stops before it otherwise. The loop
      // ends on the brace that matches the opening one, so nested objects stay inside.
      if (source[close] == '}' && --depth == 0) break;
    }
    // Both outer braces are cut off: with them at 10 and 20, the nine characters from 11 are read.
    // A second call of the same name fails the check, as the map keeps the first.
    EXPECT_TRUE(out.emplace(name, literal_keys(std::string_view(source).substr(brace + 1, close - brace - 1))).second)
        << name << " is called twice";
  }
  return out;
}

TEST(CommandClient, ThePageAndTheCoreNameTheSameCommandsAndKeys) {
  // The client is read as source text and not run, so the path starts at the folder that holds the
  // built page and goes to its sources.
  const fs::path client = fs::path(TABULO_UI_DIST).parent_path() / "src" / "frame" / "backend.ts";
  std::ifstream in(client);
  ASSERT_TRUE(in) << client;
  std::stringstream text;
  text << in.rdbuf();

  HeadlessShell shell;
  App app(shell);
  // Has to come before the table is read below, as the comparison is about what this call
  // registers.
  register_commands(app.dispatcher());
  Commands table;
  for (const CommandSpec* c : app.dispatcher().table()) {
    std::set<std::string> keys;
    for (const auto& a : c->args) keys.insert(std::string(a.key));
    table.emplace(std::string(c->name), std::move(keys));
  }
  const Commands page = client_commands(text.str());
  EXPECT_EQ(page.size(), table.size());
  // This loop finds commands the page lacks and differing keys; the one after it finds commands
  // the core lacks. Both report without stopping, so one run lists every difference.
  for (const auto& [name, keys] : table) {
    auto it = page.find(name);
    if (it == page.end()) {
      ADD_FAILURE() << name << " is registered by the core but not in " << client.filename();
      continue;
    }
    // Both sides are sets, so the order of the arguments does not matter.
    EXPECT_EQ(it->second, keys) << name;
  }
  for (const auto& [name, keys] : page) {
    EXPECT_TRUE(table.contains(name)) << name << " is called by the page but not registered by the core";
  }
}

TEST(CommandClient, TheKeyReaderFollowsTheClientsForms) {
  EXPECT_EQ(literal_keys(""), std::set<std::string>{});
  EXPECT_EQ(literal_keys(" sessionId, schema "), (std::set<std::string>{"sessionId", "schema"}));
  EXPECT_EQ(literal_keys(" config, password: password ?? null "), (std::set<std::string>{"config", "password"}));
  EXPECT_EQ(
      literal_keys("\n mode,\n defaultName: options.defaultName ?? null,\n extensions: options.extensions ?? [],\n"),
      (std::set<std::string>{"mode", "defaultName", "extensions"}));
  // Gives a and d only: b, c, e and f stand at depth one.
  EXPECT_EQ(literal_keys(" a: f(b, c), d: { e, f } "), (std::set<std::string>{"a", "d"}));
}

}  // namespace
}  // namespace tabulo
