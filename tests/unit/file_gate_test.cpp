#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <vector>

#include "app/app.h"
#include "commands/commands.h"
#include "files/file_gate.h"
#include "files/text_files.h"
#include "shell/headless_shell.h"
#include "support/dispatch.h"
#include "support/runner.h"
#include "support/temp_dir.h"
#include "util/utf8.h"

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

// UTF-8 text comes back exactly; any other file is refused, naming it and where its first bad sequence starts,
// rather than read with replacement characters that a save would then write over its bytes.
TEST_F(GateTest, ReadKeepsUtf8ExactlyAndRefusesAnythingElse) {
  struct Case {
    std::string bytes;
    std::optional<std::size_t> bad_at;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {"\xEF\xBB\xBFhi\r\n", std::nullopt},  // byte-order mark and line ends stay
      {"gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80", std::nullopt},
      {"caf\xE9,cr\xE8me\n", 3},        // Latin-1
      {"a\xE2\x82z", 1},                 // a cut-off sequence
      {"\xC0\x80", 0},                   // an overlong NUL
      {"ok\xED\xA0\x80", 2},            // a surrogate
      {"\xFF\xFE" "a\0b", 0},            // UTF-16 is not recognised
      {std::string(70000, 'x') + "\xF4\x90\x80\x80", 70000},  // above U+10FFFF, far in
  };
  int i = 0;
  for (const auto& c : cases) {
    const fs::path p = root / "picked" / ("r" + std::to_string(i++));
    test::write_file(p, c.bytes);
    auto got = read_text_file(gate, p.string());
    if (!c.bad_at) {
      ASSERT_TRUE(got.ok()) << got.error();
      EXPECT_EQ(got.value(), c.bytes);
    } else {
      EXPECT_EQ(err(got), p.string() + " is not UTF-8 text: the first invalid byte sequence starts at byte offset " +
                              std::to_string(*c.bad_at) + ". Save the file as UTF-8 and try again.");
    }
  }
}

// Read in small pieces, a character is never cut in two, and a bad sequence is found at its offset in the
// file whichever piece it falls in.
TEST_F(GateTest, ReadingInPiecesKeepsCharactersWholeAndFindsTheBadByteAnywhere) {
  const std::string good = "a\xC3\xA9" "bc\xE2\x82\xAC" "d\xF0\x9F\x98\x80" "e";
  const fs::path p = root / "picked" / "pieces";
  for (std::size_t chunk : {1, 2, 3, 4, 5, 7, 64}) {
    test::write_file(p, good);
    std::string back;
    std::vector<std::string> pieces;
    auto collect = [&](std::string_view piece) {
      pieces.emplace_back(piece);
      back.append(piece);
      return Status{};
    };
    ASSERT_EQ(err(read_utf8_chunks(p, chunk, collect)), "<ok>") << chunk;
    EXPECT_EQ(back, good) << chunk;
    for (const auto& piece : pieces) EXPECT_TRUE(is_valid_utf8(piece)) << chunk;
    // A limit inside a character leaves the whole character out.
    back.clear();
    auto start = read_utf8_chunks(p, chunk, collect, 10);
    ASSERT_TRUE(start.ok()) << chunk;
    EXPECT_FALSE(start->whole);
    EXPECT_EQ(start->size, good.size());
    EXPECT_EQ(back, good.substr(0, 9)) << chunk;
    for (std::size_t at : {0, 1, 3, 5, 8, 9, 13, 14}) {
      std::string bad = good;
      bad.insert(at, "\xE2\x82");
      test::write_file(p, bad);
      EXPECT_EQ(err(read_utf8_chunks(p, chunk, collect)), err(Result<int>(fail(not_utf8_message(p.string(), at)))))
          << chunk << " " << at;
    }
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
  // The write replaces the link itself and never reaches where it points.
  const fs::path target = root / "picked" / "planted.txt";
  fs::create_symlink(root / "victim.txt", target);
  ASSERT_EQ(err(write_text_file(gate, target.string(), "data")), "<ok>");
  EXPECT_FALSE(fs::exists(root / "victim.txt"));
  EXPECT_FALSE(fs::is_symlink(target));
  EXPECT_EQ(test::read_file(target), "data");

  if (::geteuid() != 0) {
    fs::create_directories(root / "picked" / "ro");
    gate.allow_path(root / "picked" / "ro");
    fs::permissions(root / "picked" / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(err(write_text_file(gate, (root / "picked" / "ro" / "x.txt").string(), "x")), "Permission denied");
    fs::permissions(root / "picked" / "ro", fs::perms::owner_all);
  }
  // A folder or a pipe is never replaced.
  EXPECT_EQ(err(write_text_file(gate, (root / "picked" / "sub").string(), "x")), "Is a directory");
  ASSERT_EQ(::mkfifo((root / "picked" / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(err(write_text_file(gate, (root / "picked" / "fifo").string(), "x")), "not a regular file");
  // Existing contents are replaced whole.
  ASSERT_EQ(err(write_text_file(gate, (root / "picked" / "a.txt").string(), "")), "<ok>");
  EXPECT_EQ(test::read_file(root / "picked" / "a.txt"), "");
}

// A save replaces the file whole or not at all: on a full disk the earlier file stays as it was and nothing
// is left beside it. An existing file keeps its permissions; a new one gets the usual ones.
TEST_F(GateTest, AWriteThatFailsLeavesTheEarlierFileWhole) {
  test::SmallDisk disk(256 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "No full-disk check of write_text_file here: " << disk.why();
  const fs::path dir = fs::canonical(disk.path());
  gate.allow_path(dir);
  const fs::path file = dir / "query.sql";
  const std::string before = "SELECT 'the earlier text';\n";
  ASSERT_EQ(err(write_text_file(gate, file.string(), before)), "<ok>");
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  disk.fill();
  EXPECT_EQ(err(write_text_file(gate, file.string(), std::string(64 * 1024, 'x'))), "No space left on device");
  EXPECT_EQ(test::read_file(file), before);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"filler", "query.sql"}));

  fs::remove(dir / "filler");
  ASSERT_EQ(err(write_text_file(gate, file.string(), "SELECT 2;\n")), "<ok>");
  EXPECT_EQ(test::read_file(file), "SELECT 2;\n");
  EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  const mode_t mask = ::umask(022);
  ::umask(mask);
  ASSERT_EQ(err(write_text_file(gate, (dir / "new.sql").string(), "x")), "<ok>");
  EXPECT_EQ(static_cast<mode_t>(fs::status(dir / "new.sql").permissions()), 0666 & ~mask);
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
