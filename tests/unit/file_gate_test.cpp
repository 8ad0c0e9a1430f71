#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "app/app.h"
#include "commands/commands.h"
#include "files/file_gate.h"
#include "files/text_files.h"
#include "shell/headless_shell.h"
#include "support/dispatch.h"
#include "support/runner.h"
#include "support/temp_dir.h"

namespace tabulo {
namespace {
namespace fs = std::filesystem;
using test::TempDir;

std::string err(const Status& s) { return s.ok() ? "<ok>" : s.error(); }
template <class T>
std::string err(const Result<T>& r) {
  return r.ok() ? "<ok>" : r.error();
}

class GateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::canonical(tmp.path());
    test::write_file(root / "picked" / "a.txt", "A");
    test::write_file(root / "picked" / "sub" / "deep.txt", "D");
    test::write_file(root / "files" / "one.txt", "1");
    test::write_file(root / "files" / "two.txt", "2");
    test::write_file(root / "outside.txt", "O");
    fs::create_symlink(root / "outside.txt", root / "picked" / "link-out.txt");
    fs::create_symlink(root / "picked", root / "alias");
    gate.allow_path(root / "picked");
    gate.allow_path(root / "files" / "one.txt");
  }
  TempDir tmp;
  fs::path root;
  FileGate gate;
};

TEST_F(GateTest, AdmitsPickedFilesAndDirectChildrenOfPickedFoldersOnly) {
  struct Case {
    std::string path;
    std::string expected;  // the normalised path, or the refusal
  };
  const std::string r = root.string();
  const Case cases[] = {
      {r + "/files/one.txt", r + "/files/one.txt"},
      {r + "//files/./one.txt", r + "/files/one.txt"},
      {r + "/files/two.txt", kPathNotPicked},  // a sibling of a picked file
      {r + "/picked", r + "/picked"},
      {r + "/picked/a.txt", r + "/picked/a.txt"},
      {r + "/picked/new.txt", r + "/picked/new.txt"},  // not there yet
      {r + "/picked/sub/deep.txt", kPathNotPicked},    // one level too deep
      {r + "/picked/sub/../a.txt", r + "/picked/a.txt"},
      {r + "/picked/../outside.txt", kPathNotPicked},  // climbs out
      {r + "/picked/link-out.txt", kPathNotPicked},    // leads out through a link
      {r + "/alias/a.txt", r + "/picked/a.txt"},       // another way of writing a picked place
      {r + "/Picked/new.txt", kPathNotPicked},         // letter case counts
      {"files/one.txt", kRelativePathRefused},
      {"", kRelativePathRefused},
  };
  for (const auto& c : cases) {
    auto got = gate.check_path_allowed(c.path);
    EXPECT_EQ(got.ok() ? got.value().string() : got.error(), c.expected) << c.path;
  }
}

TEST_F(GateTest, ADamagedLockRefusesEverythingAndRecordsNothing) {
  gate.mark_damaged_for_test();
  EXPECT_EQ(err(gate.check_path_allowed((root / "files" / "one.txt").string())), "internal error");
  EXPECT_EQ(err(gate.check_path_allowed("relative")), kRelativePathRefused);  // checked before the lock
  gate.allow_path(root / "files" / "two.txt");
  EXPECT_EQ(err(gate.check_path_allowed((root / "files" / "two.txt").string())), "internal error");
}

TEST(NormalizePath, FinalComponentsAreSplitByComponents) {
  TempDir tmp;
  const fs::path root = fs::canonical(tmp.path());
  EXPECT_EQ(normalize_path(root / "missing/"), root / "missing");
  EXPECT_EQ(normalize_path(root / "missing" / "."), root / "missing");
  EXPECT_EQ(normalize_path(root / "no" / "such" / ".."), root / "no" / "such" / "..");  // unchanged
  EXPECT_EQ(normalize_path("/"), fs::path("/"));
}

TEST_F(GateTest, SaveTargetThatDoesNotExistYetCanBeWrittenAndReadBack) {
  const fs::path target = root / "files" / "new.sql";
  gate.allow_path(target);
  ASSERT_EQ(err(write_text_file(gate, target.string(), "select 1;\r\n")), "<ok>");
  auto back = read_text_file(gate, target.string());
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back.value(), "select 1;\r\n");
}

TEST_F(GateTest, ReadDecodesLossilyAndKeepsEverythingElse) {
  struct Case {
    std::string bytes, text;
  };
  const Case cases[] = {
      {"", ""},
      {"\xEF\xBB\xBFhi\r\n", "\xEF\xBB\xBFhi\r\n"},  // byte-order mark and line ends stay
      {"a\xE2\x82z", "a\xEF\xBF\xBDz"},               // one replacement per maximal bad subsequence
      {"\xC0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xFF\xFE" "a\0b", "\xEF\xBF\xBD\xEF\xBF\xBD" "a\0b"},  // UTF-16 is not recognised
  };
  int i = 0;
  for (const auto& c : cases) {
    const fs::path p = root / "picked" / ("r" + std::to_string(i++));
    test::write_file(p, c.bytes);
    auto got = read_text_file(gate, p.string());
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(got.value(), c.text);
  }
}

TEST_F(GateTest, ReadErrorsNameTheNormalisedPath) {
  auto missing = read_text_file(gate, (root / "alias" / "gone.txt").string());
  EXPECT_EQ(err(missing), (root / "picked" / "gone.txt").string() + ": No such file or directory");
  EXPECT_EQ(err(read_text_file(gate, (root / "picked" / "sub").string())),
            (root / "picked" / "sub").string() + ": Is a directory");
  // A device or a pipe never ends: refused instead of read.
  gate.allow_path("/dev/zero");
  EXPECT_EQ(err(read_text_file(gate, "/dev/zero")), "/dev/zero: not a regular file");
  ASSERT_EQ(::mkfifo((root / "picked" / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(err(read_text_file(gate, (root / "picked" / "fifo").string())),
            (root / "picked" / "fifo").string() + ": not a regular file");
  EXPECT_EQ(err(read_text_file(gate, (root / "files" / "two.txt").string())), kPathNotPicked);
}

TEST_F(GateTest, WriteErrorsDoNotNameThePathAndALinkPlantedAfterThePickIsNotFollowed) {
  // The save dialog named a file that did not exist; a dangling link is put in its place before the write.
  const fs::path target = root / "picked" / "planted.txt";
  fs::create_symlink(root / "victim.txt", target);
  auto st = write_text_file(gate, target.string(), "data");
  EXPECT_EQ(err(st), "Too many levels of symbolic links");
  EXPECT_FALSE(fs::exists(root / "victim.txt"));

  if (::geteuid() != 0) {
    fs::create_directories(root / "picked" / "ro");
    gate.allow_path(root / "picked" / "ro");
    fs::permissions(root / "picked" / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(err(write_text_file(gate, (root / "picked" / "ro" / "x.txt").string(), "x")), "Permission denied");
    fs::permissions(root / "picked" / "ro", fs::perms::owner_all);
  }
  // Existing contents are replaced whole.
  ASSERT_EQ(err(write_text_file(gate, (root / "picked" / "a.txt").string(), "")), "<ok>");
  EXPECT_EQ(test::read_file(root / "picked" / "a.txt"), "");
}

class PickTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app.manage(std::make_shared<AppState>());
    register_commands(app.dispatcher());
  }
  HeadlessShell shell;
  App app{shell};
};

TEST_F(PickTest, ModeAndFilterFollowTheArguments) {
  struct Case {
    Json args;
    FileDialogRequest::Mode mode;
    std::optional<std::string> filter;
  };
  const Case cases[] = {
      {{{"mode", "save"}, {"extensions", {"sql"}}}, FileDialogRequest::Mode::Save, "Files"},
      {{{"mode", "folder"}, {"filterName", "SQL"}, {"extensions", Json::array()}}, FileDialogRequest::Mode::Folder,
       std::nullopt},
      {{{"mode", "Folder"}, {"filterName", ""}, {"extensions", {"csv"}}}, FileDialogRequest::Mode::Open, ""},
      {{{"mode", ""}, {"filterName", nullptr}, {"extensions", {"a", "b"}}}, FileDialogRequest::Mode::Open, "Files"},
      {{{"mode", "open"}, {"defaultName", "x.sql"}, {"filterName", "SQL"}, {"extensions", {"sql"}}},
       FileDialogRequest::Mode::Open, "SQL"},
  };
  for (const auto& c : cases) {
    auto reply = test::call(app, "pick_path", c.args);
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.json, "null");  // nothing queued: the user cancelled
  }
  auto requests = shell.pick_requests();
  ASSERT_EQ(requests.size(), std::size(cases));
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].mode, cases[i].mode) << i;
    EXPECT_EQ(requests[i].filter_name, cases[i].filter) << i;
  }
  EXPECT_EQ(requests[4].default_name, std::optional<std::string>("x.sql"));
  EXPECT_EQ(requests[3].extensions, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(app.state()->picked_paths.empty());
}

TEST_F(PickTest, APickIsRecordedAndRepliedAsTheDialogGaveIt) {
  TempDir tmp;
  const fs::path dir = fs::canonical(tmp.path());
  test::write_file(dir / "bad\xFFname.sql", "x");
  shell.queue_pick_answer(std::optional<std::string>((dir / "bad\xFFname.sql").string()));
  auto reply = test::call(app, "pick_path", {{"mode", "open"}, {"extensions", Json::array()}});
  ASSERT_TRUE(reply.ok);
  const std::string lossy = (dir / "bad\xEF\xBF\xBDname.sql").string();
  EXPECT_EQ(Json::parse(reply.json).get<std::string>(), lossy);
  // The text sent back names another file, which was not picked.
  EXPECT_EQ(test::error_of(test::call(app, "read_text_file", {{"path", lossy}})), kPathNotPicked);
}

TEST(RunnerPick, AnswersDialogsWithTheGivenPathsThenCancels) {
  TempDir home, files;
  const fs::path dir = fs::canonical(files.path());
  const std::string target = (dir / "out.txt").string();
  auto r = test::run_runner(
      {R"({"cmd":"pick_path","args":{"mode":"save","extensions":["txt"]}})",
       R"({"cmd":"pick_path","args":{"mode":"open","extensions":[]}})"},
      home.path(), {}, {"--pick", target});
  ASSERT_EQ(r.lines.size(), 2u) << r.stderr_text;
  // Requests run concurrently: whichever dialog opens first gets the path, the other is cancelled.
  std::vector<std::string> got = r.lines;
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{R"({"ok":")" + target + R"("})", R"({"ok":null})"}));

  r = test::run_runner({R"({"cmd":"pick_path","args":{"mode":"save","extensions":[]}})"}, home.path(), {},
                       {"--pick", target});
  ASSERT_EQ(r.lines.size(), 1u);
  auto w = test::run_runner({R"({"cmd":"write_text_file","args":{"path":)" + Json(target).dump() +
                             R"(,"contents":"x"}})"},
                            home.path());
  ASSERT_EQ(w.lines.size(), 1u);
  // A new run has forgotten every pick.
  EXPECT_EQ(w.lines[0], R"({"err":")" + std::string(kPathNotPicked) + R"("})");
}

}  // namespace
}  // namespace tabulo
