/*
 * Tests how windows open, close, hide, guard themselves and quit, using a headless shell so that
 * no real window system is needed. The fixture wires an app to that shell; tests then close
 * windows through the shell or send commands, and check the window set, the session map and the
 * emitted events. Session cleanup runs as a task, so a test must wait for the task queue before it
 * checks sessions or the return of main. The last tests need no app and check label rules, label
 * refusals and window specs directly.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "app/app.h"
#include "app/startup.h"
#include "shell/headless_shell.h"
#include "windows/windows.h"
#include "support/dispatch.h"

namespace tabulo {
namespace {

// A stand-in for an open session: only its identity in the map matters here.
std::shared_ptr<Session> fake_session() {
  static int anchor;
  // The aliasing constructor makes the pointer own a throwaway int while pointing at the anchor.
  // Releasing it destroys only the int, so no Session destructor runs. There is no Session behind
  // the address, so nothing may dereference it, and all fakes share the same address.
  return std::shared_ptr<Session>(std::make_shared<int>(0), reinterpret_cast<Session*>(&anchor));
}

class WindowsTest : public ::testing::Test {
 protected:
  // A failed ASSERT here makes gtest skip the test body, so tests can rely on main being open.
  void SetUp() override {
    app.manage(std::make_shared<AppState>());
    assemble_app(app);
    ASSERT_TRUE(shell.create_window(main_window_spec()).ok());
  }

  // Leaves the workspace window open, main hidden, and a session stored under the bare id, while
  // the window label carries the "ws-" prefix. A failed ASSERT returns from this helper only; the
  // calling test goes on.
  void open_workspace(const std::string& id) {
    ASSERT_TRUE(shell.create_window(workspace_window_spec(id, "W")).ok());
    shell.hide_window(kMainLabel);
    app.state()->sessions.put(id, fake_session());
  }

  // The cleanup runs as a task; wait for it.
  void settle() { app.tasks().wait_idle(); }

  bool visible(const char* label) { return shell.is_window_visible(label); }

  HeadlessShell shell;
  // Declared after the shell because members are built in this order and destroyed in reverse: the
  // app is constructed from the shell and goes away before it.
  App app{shell};
};

TEST_F(WindowsTest, ClosingMainWithoutWorkspaceClosesIt) {
  EXPECT_TRUE(shell.close_window("main"));
  EXPECT_FALSE(shell.has_window("main"));
}

TEST_F(WindowsTest, ClosingMainWithAWorkspaceOnlyHidesIt) {
  open_workspace("s1");
  // The helper left main hidden, so it is shown first; otherwise the hidden check below would pass
  // even if the close did nothing.
  shell.show_window("main");
  shell.close_window("main");
  EXPECT_TRUE(shell.has_window("main"));
  EXPECT_FALSE(visible("main"));
  EXPECT_TRUE(visible("ws-s1"));
}

TEST_F(WindowsTest, ClosingTheLastWorkspaceReleasesItsSessionAndBringsMainBack) {
  open_workspace("s1");
  shell.close_window("ws-s1");
  settle();
  EXPECT_EQ(app.state()->sessions.size(), 0u);
  EXPECT_TRUE(visible("main"));
  EXPECT_EQ(shell.focused_window(), "main");
}

TEST_F(WindowsTest, ClosingOneOfTwoWorkspacesLeavesMainAsItWas) {
  open_workspace("s1");
  open_workspace("s2");
  shell.close_window("ws-s1");
  settle();
  EXPECT_EQ(app.state()->sessions.ids(), std::vector<std::string>{"s2"});
  EXPECT_FALSE(visible("main"));

  shell.show_window("main");
  shell.close_window("ws-s2");
  settle();
  EXPECT_TRUE(visible("main"));
}

TEST_F(WindowsTest, AWindowLabelledOnlyWithThePrefixRemovesNothingAndBringsMainBack) {
  open_workspace("s1");
  // An empty id gives the label "ws-", which still counts as a workspace window, though no session
  // is stored for it.
  ASSERT_TRUE(shell.create_window(workspace_window_spec("", "empty")).ok());
  shell.close_window("ws-s1");
  settle();
  EXPECT_FALSE(visible("main"));  // "ws-" is still open
  // This session has no window of its own. With s1 already removed, the count of 1 below shows
  // that closing "ws-" took no session with it.
  app.state()->sessions.put("s3", fake_session());
  shell.close_window("ws-");
  settle();
  EXPECT_EQ(app.state()->sessions.size(), 1u);
  EXPECT_TRUE(visible("main"));
}

TEST_F(WindowsTest, AWorkspaceWhoseSessionIsGoneStillClosesCleanly) {
  open_workspace("s1");
  // The cleanup finds no entry for s1 and must still go on to bring main back.
  app.state()->sessions.remove("s1");
  shell.close_window("ws-s1");
  settle();
  EXPECT_TRUE(visible("main"));
}

TEST_F(WindowsTest, MainClosesOnceNoWorkspaceIsLeft) {
  open_workspace("s1");
  shell.close_window("main");
  EXPECT_TRUE(shell.has_window("main"));
  shell.close_window("ws-s1");
  settle();
  shell.close_window("main");
  EXPECT_FALSE(shell.has_window("main"));
}

TEST_F(WindowsTest, ShowWelcomeShowsAndFocusesMainAndRepliesNull) {
  open_workspace("s1");
  auto reply = test::call(app, "show_welcome");
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.json, "null");
  EXPECT_TRUE(visible("main"));
  EXPECT_EQ(shell.focused_window(), "main");
}

TEST_F(WindowsTest, ShowWelcomeAfterMainHasClosedDoesNothing) {
  shell.close_window("main");
  auto reply = test::call(app, "show_welcome");
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.json, "null");
  EXPECT_FALSE(shell.has_window("main"));
}

TEST_F(WindowsTest, ShowWelcomeAnswersAtOnceOnTheCallingThread) {
  // A synchronous command: the reply is there before invoke returns.
  bool answered = false;
  app.dispatcher().invoke("show_welcome", Json::object(), [&](CommandReply r) { answered = r.ok; });
  EXPECT_TRUE(answered);
}

// A workspace whose page holds pending edits guards its window: every close (the window manager's button,
// Close Window, the page's own close) is refused and handed to the page as "close-requested", until the page
// lifts the guard; then the window closes as any other.
TEST_F(WindowsTest, AGuardedWorkspaceAsksItsPageInsteadOfClosing) {
  open_workspace("s1");
  auto reply = test::call(app, "set_close_guard", Json{{"sessionId", "s1"}, {"guarded", true}});
  ASSERT_TRUE(reply.ok) << reply.json;
  EXPECT_EQ(reply.json, "null");
  // Two rounds show that a refusal does not use up the guard. Each round emits one event, hence
  // the two expected below.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // True here does not mean the window is gone: a refused close reports it as well.
    EXPECT_TRUE(shell.close_window("ws-s1"));
    settle();
    EXPECT_TRUE(shell.has_window("ws-s1"));
    EXPECT_EQ(app.state()->sessions.size(), 1u);
    EXPECT_FALSE(visible("main"));
  }
  const auto emitted = shell.emitted();
  ASSERT_EQ(emitted.size(), 2u);
  EXPECT_EQ(emitted[0].label, "ws-s1");
  EXPECT_EQ(emitted[0].event, "close-requested");

  ASSERT_TRUE(test::call(app, "set_close_guard", Json{{"sessionId", "s1"}, {"guarded", false}}).ok);
  shell.close_window("ws-s1");
  settle();
  EXPECT_FALSE(shell.has_window("ws-s1"));
  EXPECT_EQ(app.state()->sessions.size(), 0u);
  EXPECT_TRUE(visible("main"));
  // Still the two events from the guarded attempts; the unguarded close asked nobody.
  EXPECT_EQ(shell.emitted().size(), 2u);
}

TEST_F(WindowsTest, AGuardOnlyHoldsItsOwnWindowAndEndsWithIt) {
  open_workspace("s1");
  open_workspace("s2");
  // No window, no guard: a later window of that label starts unguarded.
  ASSERT_TRUE(test::call(app, "set_close_guard", Json{{"sessionId", "s3"}, {"guarded", true}}).ok);
  ASSERT_TRUE(test::call(app, "set_close_guard", Json{{"sessionId", "s1"}, {"guarded", true}}).ok);
  // Guards are kept by window label, not by session id. The comparator is spelled out because sets
  // compare only when their types match.
  EXPECT_EQ(app.windows().close_guards(), (std::set<std::string, std::less<>>{"ws-s1"}));

  shell.close_window("ws-s2");
  shell.close_window("main");  // hidden, as without guards
  settle();
  EXPECT_FALSE(shell.has_window("ws-s2"));
  EXPECT_TRUE(shell.has_window("main"));
  EXPECT_TRUE(shell.emitted().empty());

  // A window that goes without asking (the application ending) takes its guard along.
  WindowEvent gone{WindowEventKind::Destroyed, "ws-s1"};
  // The event goes straight to the handler, past the shell, so only the guard set is checked
  // afterwards.
  app.windows().on_window_event(gone);
  settle();
  EXPECT_TRUE(app.windows().close_guards().empty());
}

// Quitting while a workspace holds pending edits quits nothing: each guarded window comes forward and asks;
// without guards quitting goes on.
TEST_F(WindowsTest, QuittingAsksEveryGuardedWorkspace) {
  open_workspace("s1");
  open_workspace("s2");
  open_workspace("s3");
  WindowEvent quit{WindowEventKind::QuitRequested, ""};
  app.windows().on_window_event(quit);
  // The handler answers through this field of the event, so each quit needs its own named event to
  // read back.
  EXPECT_FALSE(quit.prevent_close);
  EXPECT_TRUE(shell.emitted().empty());

  for (const char* id : {"s1", "s3"}) {
    ASSERT_TRUE(test::call(app, "set_close_guard", Json{{"sessionId", id}, {"guarded", true}}).ok);
  }
  // Hidden on purpose, so that its being visible later proves the quit request brought it forward.
  shell.hide_window("ws-s3");
  WindowEvent again{WindowEventKind::QuitRequested, ""};
  app.windows().on_window_event(again);
  EXPECT_TRUE(again.prevent_close);
  std::vector<std::string> asked;
  for (const auto& e : shell.emitted()) {
    EXPECT_EQ(e.event, "close-requested");
    asked.push_back(e.label);
  }
  // The unguarded s2 is not asked.
  EXPECT_EQ(asked, (std::vector<std::string>{"ws-s1", "ws-s3"}));
  EXPECT_TRUE(visible("ws-s3"));
  // Both windows come forward in turn, and the test leaves open which one ends up focused.
  EXPECT_TRUE(shell.focused_window() == "ws-s1" || shell.focused_window() == "ws-s3");
  // Main and three workspaces: the refused quit closed nothing.
  EXPECT_EQ(shell.window_labels().size(), 4u);
}

TEST(WorkspaceLabels, SessionIdAndPrefix) {
  struct Case {
    const char* label;
    bool workspace;
    const char* id;
  } cases[] = {
      {"ws-0b6f-11", true, "0b6f-11"}, {"ws-", true, ""},   {"ws-ws-x", true, "x"},
      {"main", false, "main"},         {"xws-1", false, "xws-1"}, {"WS-1", false, "WS-1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_workspace_label(c.label), c.workspace) << c.label;
    EXPECT_EQ(workspace_session_id(c.label), c.id) << c.label;
  }
}

// The page operations are granted by window label (the specs carry the answer to the shell): the labels the
// application's own specs produce pass, look-alikes do not.
TEST(WorkspaceLabels, PageOperationsAllowed) {
  struct Case {
    // A std::string rather than a pointer, because the first two labels come from temporary specs
    // that are gone once the table is built.
    std::string label;
    bool allowed;
  } cases[] = {
      {main_window_spec().label, true},
      {workspace_window_spec("0b6f9a2e-1c3d-4e5f-8a9b-0c1d2e3f4a5b", "A").label, true},
      {"ws-", true},
      {"ws-ws-x", true},
      {"main2", false},
      {"Main", false},
      {"mai", false},
      {"", false},
      {"WS-1", false},
      {"xws-1", false},
      {"ws", false},
      {"ws_1", false},
      {"devtools", false},
  };
  for (const auto& c : cases) EXPECT_EQ(page_operations_allowed(c.label), c.allowed) << c.label;
}

TEST(WorkspaceLabels, HasOtherWorkspaceWindow) {
  HeadlessShell shell;
  ASSERT_TRUE(shell.create_window(main_window_spec()).ok());
  EXPECT_FALSE(has_other_workspace_window(shell, ""));
  ASSERT_TRUE(shell.create_window(workspace_window_spec("a", "A")).ok());
  EXPECT_TRUE(has_other_workspace_window(shell, ""));
  // The second argument names a window to leave out of the search. With only "ws-a" open, leaving
  // it out finds none, while leaving out the absent "ws-b" still finds "ws-a".
  EXPECT_FALSE(has_other_workspace_window(shell, "ws-a"));
  EXPECT_TRUE(has_other_workspace_window(shell, "ws-b"));
}

TEST(WorkspaceLabels, CreateWindowRefusesBadAndDuplicateLabels) {
  HeadlessShell shell;
  ASSERT_TRUE(shell.create_window(workspace_window_spec("0b6f9a2e-1c3d-4e5f-8a9b-0c1d2e3f4a5b", "A")).ok());
  // The title differs, but the label alone decides what is a duplicate.
  auto again = shell.create_window(workspace_window_spec("0b6f9a2e-1c3d-4e5f-8a9b-0c1d2e3f4a5b", "B"));
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "a window with label `ws-0b6f9a2e-1c3d-4e5f-8a9b-0c1d2e3f4a5b` already exists");
  // A space, a quote, angle brackets and a non-ASCII letter each make the label invalid, and the
  // error quotes the whole label, prefix included.
  for (const char* id : {"a b", "x'y", "<s>", "\u00e9"}) {
    auto bad = shell.create_window(workspace_window_spec(id, "C"));
    ASSERT_FALSE(bad.ok()) << id;
    EXPECT_EQ(bad.error(), "invalid window label `ws-" + std::string(id) + "`");
  }
  // One duplicate and four bad labels were refused, and none left a window behind.
  EXPECT_EQ(shell.window_labels().size(), 1u);
}

TEST(WindowSpecs, MainAndWorkspace) {
  const WindowSpec main = main_window_spec();
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.url, "index.html");
  EXPECT_EQ(main.title, "Tabulo");
  EXPECT_EQ(main.width, 720);
  EXPECT_EQ(main.height, 480);
  EXPECT_TRUE(main.centered);
  EXPECT_FALSE(main.resizable);
  EXPECT_FALSE(main.maximizable);
  EXPECT_TRUE(main.page_operations);

  const WindowSpec ws = workspace_window_spec("abc", "Prod DB");
  EXPECT_EQ(ws.label, "ws-abc");
  EXPECT_EQ(ws.url, "index.html");
  EXPECT_EQ(ws.title, "Prod DB");
  EXPECT_EQ(ws.width, 1360);
  EXPECT_EQ(ws.height, 840);
  EXPECT_EQ(ws.min_width, 900);
  EXPECT_EQ(ws.min_height, 560);
  EXPECT_TRUE(ws.resizable);
  EXPECT_TRUE(ws.page_operations);
  // The grant travels with the spec: a window of another label gets none.
  EXPECT_FALSE(WindowSpec{}.page_operations);
}

}  // namespace
}  // namespace tabulo
