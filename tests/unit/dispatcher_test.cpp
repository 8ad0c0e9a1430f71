/*
 * Drives the command dispatcher through an App on a HeadlessShell, mostly with small stub
 * commands, and checks the exact text of its replies. A command is added with its name, argument
 * keys, result type, flags and body; a call looks up the name, checks that needed state is
 * managed, turns the JSON arguments into the body's typed parameters and sends back JSON text or
 * an error. A command marked kUsesState needs app.manage() before it is called. Other tests cover
 * calls running side by side, the queue of a busy session, and the real command table from
 * register_commands.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "app/app.h"
#include "commands/commands.h"
#include "shell/headless_shell.h"
#include "support/db_env.h"
#include "support/dispatch.h"

namespace tabulo {

// A record argument for the tests, read the way every record is.
struct Probe {
  // Read before size, since a braced list is evaluated from left to right; an item lacking both
  // fields would be reported for its name.
  std::string name;
  int size;
};
// The specialization sits outside the unnamed namespace because it must be declared in a namespace
// that encloses the primary template.
template <>
struct JsonRead<Probe> {
  // The name given to RecordReader appears in its errors, as in "expected struct Probe". size is
  // read as a 16-bit unsigned number and then widened to int.
  static Probe read(const Json& v) {
    RecordReader r(v, "Probe");
    return Probe{r.required<std::string>("name"), static_cast<int>(r.required<std::uint16_t>("size"))};
  }
};

namespace {

using test::call;
using test::error_of;

// Fixture with four stub commands that echo what they were given, so a reply shows how the
// arguments were decoded.
class DispatcherTest : public ::testing::Test {
 protected:
  // The state is managed first because the stubs are marked kUsesState; without it a call would
  // fail before its arguments were looked at.
  void SetUp() override {
    app.manage(std::make_shared<AppState>());
    auto& d = app.dispatcher();
    d.add("execute", {{"sessionId", kText}, {"sql", kText}}, "list of QueryResult", kUsesState,
          [](CommandContext&, std::string session_id, std::string sql) -> Result<Json> {
            // Two ways for a body to fail: a returned failure reaches the caller word for word,
            // while a thrown exception gets the prefix "internal error: ".
            if (session_id == "gone") return fail("connection is closed");
            if (sql == "throw") throw std::runtime_error("boom");
            return Json::array({session_id, sql});
          });
    d.add("run_statements", {{"sessionId", kText}, {"statements", kTextList}, {"transaction", kBool}}, "list of text",
          kUsesState,
          [](CommandContext&, std::string, std::vector<std::string> statements, bool transaction) -> Result<Json> {
            Json out = Json::object();
            out["n"] = statements.size();
            out["tx"] = transaction;
            return out;
          });
    // config arrives as raw Json, so the stub accepts an empty object. The reply writes an absent
    // password as null, which makes a missing key and an explicit null look alike.
    d.add("save_connection", {{"config", "ConnectionConfig"}, {"password", kOptText}}, "ConnectionConfig", kUsesState,
          [](CommandContext&, Json config, std::optional<std::string> password) -> Result<Json> {
            Json out = Json::object();
            out["config"] = config;
            out["password"] = password ? Json(*password) : Json(nullptr);
            return out;
          });
    d.add("delete_connection", {{"id", kText}}, "null", kUsesState,
          [](CommandContext&, std::string) -> Result<Null> { return Null{}; });
  }

  // Declared before app, which is built on it: members are constructed in this order and destroyed
  // in reverse, so the shell outlives the app.
  HeadlessShell shell;
  App app{shell};
};

TEST_F(DispatcherTest, ArgumentAndNameErrorsUseTheExactMessages) {
  struct Case {
    const char* name;
    const char* args;
    const char* error;
  };
  // Names match exactly, so a capital letter or a trailing space is not found; the space shows as
  // two spaces in the message. Arguments sent as an array have no keys and count as missing,
  // whereas a null under a required key is present but of the wrong type.
  const Case cases[] = {
      {"Execute", R"({"sessionId":"s","sql":"x"})", "Command Execute not found"},
      {"execute ", R"({})", "Command execute  not found"},
      {"list_connections", R"({})", "Command list_connections not found"},  // not registered here
      {"execute", R"({"sessionId":"s"})",
       "invalid args `sql` for command `execute`: command execute missing required key sql"},
      {"execute", R"({})", "invalid args `sessionId` for command `execute`: command execute missing required key sessionId"},
      {"execute", R"([1,2])",
       "invalid args `sessionId` for command `execute`: command execute missing required key sessionId"},
      {"execute", R"({"sessionId":null,"sql":"x"})",
       "invalid args `sessionId` for command `execute`: invalid type: null, expected a string"},
      {"execute", R"({"sessionId":5,"sql":"x"})",
       "invalid args `sessionId` for command `execute`: invalid type: integer `5`, expected a string"},
      {"execute", R"({"sessionId":"s","sql":{"a":1}})",
       "invalid args `sql` for command `execute`: invalid type: map, expected a string"},
      {"run_statements", R"({"sessionId":"s","statements":["a"],"transaction":"true"})",
       "invalid args `transaction` for command `run_statements`: invalid type: string \"true\", expected a boolean"},
      {"run_statements", R"({"sessionId":"s","statements":"a","transaction":true})",
       "invalid args `statements` for command `run_statements`: invalid type: string \"a\", expected a sequence"},
      {"execute", R"({"sessionId":"gone","sql":"x"})", "connection is closed"},
      {"execute", R"({"sessionId":"s","sql":"throw"})", "internal error: boom"},
  };
  for (const auto& c : cases) {
    auto reply = call(app, c.name, Json::parse(c.args));
    EXPECT_FALSE(reply.ok) << c.name << " " << c.args;
    EXPECT_EQ(error_of(reply), c.error) << c.name << " " << c.args;
  }
}

TEST_F(DispatcherTest, RepliesAreCompactJsonAndExtraKeysAreIgnored) {
  // sql comes before sessionId here, yet the body still gets the session first: arguments are
  // matched by key and passed in table order.
  auto reply = call(app, "execute", Json::parse(R"({"sql":"select 1","unknown":[1],"sessionId":"s1"})"));
  ASSERT_TRUE(reply.ok) << reply.json;
  EXPECT_EQ(reply.json, R"(["s1","select 1"])");

  reply = call(app, "run_statements", Json::parse(R"({"sessionId":"s","statements":["a","b"],"transaction":false})"));
  EXPECT_EQ(reply.json, R"({"n":2,"tx":false})");

  reply = call(app, "delete_connection", Json::parse(R"({"id":"x"})"));
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.json, "null");
}

TEST_F(DispatcherTest, OptionalArgumentsMayBeMissingOrNull) {
  for (const char* args : {R"({"config":{}})", R"({"config":{},"password":null})"}) {
    auto reply = call(app, "save_connection", Json::parse(args));
    ASSERT_TRUE(reply.ok) << reply.json;
    EXPECT_EQ(reply.json, R"({"config":{},"password":null})");
  }
  auto reply = call(app, "save_connection", Json::parse(R"({"config":{},"password":"pw"})"));
  EXPECT_EQ(reply.json, R"({"config":{},"password":"pw"})");
  // Optional allows only a missing key or null; a value of another type is still refused.
  reply = call(app, "save_connection", Json::parse(R"({"config":{},"password":7})"));
  EXPECT_EQ(error_of(reply), "invalid args `password` for command `save_connection`: invalid type: integer `7`, expected a string");
}

TEST_F(DispatcherTest, StateNotRegisteredIsReportedBeforeArguments) {
  HeadlessShell other_shell;
  App bare(other_shell);
  bare.dispatcher().add("execute", {{"sessionId", kText}, {"sql", kText}}, "list of QueryResult", kUsesState,
                        [](CommandContext&, std::string, std::string) -> Result<Json> { return Json(1); });
  // The empty object also lacks sessionId, so getting the state error shows which check runs
  // first.
  auto reply = call(bare, "execute", Json::object());
  EXPECT_EQ(error_of(reply),
            "state not managed for field `state` on command `execute`. You must call `.manage()` before using this "
            "command");
}

TEST(DispatcherRecords, RecordMissingAFieldIsAnArgumentError) {
  HeadlessShell shell;
  App app(shell);
  // The Probe argument stands between two plain ones, so the tests can tell an error inside the
  // record from one in a neighbouring argument.
  app.dispatcher().add("probe", {{"first", kText}, {"item", "Probe"}, {"last", kBool}}, "Probe", kNoFlags,
                       [](CommandContext&, std::string, Probe p, bool) -> Result<Json> {
                         return Json::array({p.name, p.size});
                       });
  EXPECT_EQ(error_of(call(app, "probe", Json::parse(R"({"first":"a","item":{"size":1},"last":true})"))),
            "invalid args `item` for command `probe`: missing field `name`");
  EXPECT_EQ(error_of(call(app, "probe", Json::parse(R"({"first":"a","item":[],"last":true})"))),
            "invalid args `item` for command `probe`: invalid type: sequence, expected struct Probe");
  // The first failing argument in table order is the one reported.
  EXPECT_EQ(error_of(call(app, "probe", Json::parse(R"({"item":{},"last":1})"))),
            "invalid args `first` for command `probe`: command probe missing required key first");
  // The extra field x inside the record is ignored, just as extra top-level keys are.
  auto ok = call(app, "probe", Json::parse(R"({"first":"a","item":{"name":"n","size":3,"x":0},"last":false})"));
  EXPECT_EQ(ok.json, R"(["n",3])");
}

TEST(DispatcherConcurrency, SlowCommandsRunAtTheSameTime) {
  HeadlessShell shell;
  App app(shell);
  app.dispatcher().add("slow", {{"ms", "number"}}, "null", kNoFlags, [](CommandContext&, std::uint32_t ms) -> Result<Null> {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return Null{};
  });
  // The clock starts before both calls. One after the other they would need at least 1400 ms; side
  // by side they need about 700, so the 1300 ms limit tells the two apart and leaves room for a
  // slow machine.
  const auto start = std::chrono::steady_clock::now();
  auto a = test::invoke(app, "slow", Json::parse(R"({"ms":700})"));
  auto b = test::invoke(app, "slow", Json::parse(R"({"ms":700})"));
  // The dispatcher returned at once; both replies arrive after about one command's time, not two.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  EXPECT_TRUE(a.get().ok);
  EXPECT_TRUE(b.get().ok);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1300));
}

// A flood of calls on one busy session waits in that session's queue with a few threads; a command of no
// session and one of another session still answer, and every call of the flood gets its reply.
TEST(DispatcherConcurrency, AFloodOnABusySessionLeavesOtherCommandsAnswering) {
  HeadlessShell shell;
  App app(shell);
  std::promise<void> gate;
  // A shared future can be copied into the body and waited on by many calls at once, so a single
  // set_value releases them all.
  const std::shared_future<void> open = gate.get_future().share();
  app.dispatcher().add("hold", {{"sessionId", kText}}, "null", kNoFlags,
                       [open](CommandContext&, std::string) -> Result<Null> {
                         open.wait();
                         return Null{};
                       });
  app.dispatcher().add("peek", {{"sessionId", kText}}, "text", kNoFlags,
                       [](CommandContext&, std::string id) -> Result<std::string> { return id; });
  app.dispatcher().add("ping", {}, "null", kNoFlags, [](CommandContext&) -> Result<Null> { return Null{}; });

  // Taken before the flood, so that the later limit counts only the threads the flood adds.
  const std::size_t threads_before = test::thread_count();
  constexpr int kFlood = 20000;
  std::atomic<int> answered{0};
  for (int i = 0; i < kFlood; ++i) {
    // The sessionId value picks the queue: all these calls share "busy", peek uses "other" and
    // ping has no session. The callback runs on worker threads, hence the atomic counter.
    app.dispatcher().invoke("hold", Json{{"sessionId", "busy"}}, [&](CommandReply r) { answered += r.ok ? 1 : 0; });
  }
  auto ping = test::invoke(app, "ping", Json::object());
  auto peek = test::invoke(app, "peek", Json{{"sessionId", "other"}});
  ASSERT_EQ(ping.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "starved by the flood";
  ASSERT_EQ(peek.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "starved by the flood";
  EXPECT_TRUE(ping.get().ok);
  EXPECT_EQ(peek.get().json, R"("other")");
  // The gate is still closed, so the held calls are either waiting in their body or queued, and
  // none can have replied.
  EXPECT_EQ(answered.load(), 0);
  // The flood holds only its own session's share of threads.
  EXPECT_TRUE(test::eventually([&] { return test::thread_count() <= threads_before + TaskRunner::kPerLane; }))
      << test::thread_count() << " threads, " << threads_before << " before";

  gate.set_value();
  // Waits for the whole flood before the count is read, and before the counter that the callbacks
  // refer to goes out of scope.
  app.tasks().wait_idle();
  EXPECT_EQ(answered.load(), kFlood);
}

TEST(DispatcherConcurrency, SynchronousCommandRepliesBeforeInvokeReturns) {
  HeadlessShell shell;
  App app(shell);
  std::thread::id ran_on;
  // kSynchronous makes the body and the reply run on the calling thread inside invoke, so plain
  // variables captured by reference are enough here and there is no future to wait for.
  app.dispatcher().add("sync", {}, "null", kUsesApp | kSynchronous, [&](CommandContext&) -> Result<Null> {
    ran_on = std::this_thread::get_id();
    return Null{};
  });
  bool replied = false;
  app.dispatcher().invoke("sync", Json::object(), [&](CommandReply r) { replied = r.ok; });
  EXPECT_TRUE(replied);
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

// The records that the subsystems register: every command once, with its keys in reading order.
TEST(CommandTable, ListsEveryCommandOnceWithItsKeys) {
  HeadlessShell shell;
  App app(shell);
  // Registering and reading the table needs no managed state, since no command is called.
  register_commands(app.dispatcher());
  const auto table = app.dispatcher().table();
  // These totals and the set of stateless names below are fixed, so adding or removing a command
  // means updating them here.
  EXPECT_EQ(table.size(), 50u);
  std::set<std::string_view> names;
  int synchronous = 0;
  for (const CommandSpec* c : table) {
    // insert reports false in second when the name is already in the set, which is how a duplicate
    // shows up.
    EXPECT_TRUE(names.insert(c->name).second) << c->name;
    synchronous += c->synchronous ? 1 : 0;
  }
  EXPECT_EQ(synchronous, 2);
  const CommandSpec* backup = app.dispatcher().spec("backup_database");
  ASSERT_NE(backup, nullptr);
  std::vector<std::string_view> keys;
  for (const auto& a : backup->args) keys.push_back(a.key);
  EXPECT_EQ(keys, (std::vector<std::string_view>{"config", "password", "database", "path", "customFormat", "toolsDir"}));
  // Commands without the application state.
  std::set<std::string_view> stateless;
  for (const CommandSpec* c : table)
    if (!c->uses_state) stateless.insert(c->name);
  EXPECT_EQ(stateless, (std::set<std::string_view>{"show_welcome", "set_close_guard", "open_workspace",
                                                   "has_saved_password", "ai_status", "ai_set_key", "ai_clear_key",
                                                   "ai_ant_login", "open_help_url"}));
}

// A command is registered once, with as many keys as its body takes.
TEST(CommandTable, RegisteringTwiceOrWithTheWrongArityIsRefused) {
  HeadlessShell shell;
  App app(shell);
  auto& d = app.dispatcher();
  // Takes one argument after the context, so it fits the single key of "one" but not the two keys
  // of "two".
  auto body = [](CommandContext&, std::string) -> Result<Null> { return Null{}; };
  d.add("one", {{"a", kText}}, "null", kNoFlags, body);
  EXPECT_THROW(d.add("one", {{"a", kText}}, "null", kNoFlags, body), std::logic_error);
  EXPECT_THROW(d.add("two", {{"a", kText}, {"b", kText}}, "null", kNoFlags, body), std::logic_error);
  // A refused registration leaves nothing behind: "two" cannot be looked up and the table still
  // holds only "one".
  EXPECT_EQ(d.spec("two"), nullptr);
  EXPECT_EQ(d.table().size(), 1u);
}

}  // namespace
}  // namespace tabulo

namespace tabulo {
namespace {

TEST(DispatcherJsonText, APreWrittenReplyIsPassedOnUnchanged) {
  HeadlessShell shell;
  App app{shell};
  app.manage(std::make_shared<AppState>());
  app.dispatcher().add("session_info", {{"sessionId", kText}}, "SessionInfo", kUsesState,
                       [](CommandContext&, std::string id) -> Result<JsonText> {
                         if (id.empty()) return fail("connection is closed");
                         return JsonText{R"([{"a":"\u0000"}])"};
                       });
  auto ok = test::call(app, "session_info", {{"sessionId", "x"}});
  EXPECT_TRUE(ok.ok);
  EXPECT_EQ(ok.json, R"([{"a":"\u0000"}])");
  // Returning JsonText does not change failures: the error text is passed on as for other
  // commands.
  EXPECT_EQ(test::error_of(test::call(app, "session_info", {{"sessionId", ""}})), "connection is closed");
}

}  // namespace
}  // namespace tabulo
