/*
 * Runs the asset packing program as a separate process on small made-up page folders. Each test
 * writes files into a temporary folder, calls pack, and checks the exit status, the printed text
 * and the generated source file. One accepted layout is covered, along with several that must be
 * refused.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace tabulo {
namespace {

namespace fs = std::filesystem;

struct PackRun {
  int status;
  std::string output;
};

PackRun pack(const fs::path& dist, const fs::path& out) {
  // Error output is merged into standard output because popen captures only the latter, and the
  // refusal messages are searched for in it.
  const std::string cmd = std::string(TABULO_PACK_ASSETS_PATH) + " '" + dist.string() + "' '" + out.string() + "' 2>&1";
  PackRun run{0, {}};
  FILE* p = popen(cmd.c_str(), "r");
  std::array<char, 256> buf{};
  while (fgets(buf.data(), buf.size(), p) != nullptr) run.output += buf.data();
  // This is a wait status and not the plain exit code, so callers compare it only with 0.
  run.status = pclose(p);
  return run;
}

void write_page(const fs::path& dist, const std::vector<std::string>& files) {
  for (const auto& f : files) test::write_file(dist / f, "content of " + f);
}

TEST(PackAssets, WritesTheTableForExactlyFourFiles) {
  test::TempDir tmp;
  write_page(tmp / "dist", {"index.html", "icon.svg", "assets/index-a1.js", "assets/index-b2.css"});
  const PackRun run = pack(tmp / "dist", tmp / "out.cpp");
  ASSERT_EQ(run.status, 0) << run.output;
  const std::string source = test::read_file(tmp / "out.cpp");
  for (const char* key : {"\"/index.html\"", "\"/icon.svg\"", "\"/assets/index-a1.js\"", "\"/assets/index-b2.css\""}) {
    EXPECT_NE(source.find(key), std::string::npos) << key;
  }
  EXPECT_NE(source.find("'sha256-"), std::string::npos);
}

TEST(PackAssets, RefusesAnythingButThePageBuild) {
  struct Case {
    const char* name;
    std::vector<std::string> files;
    const char* message;
  } cases[] = {
      {"no page", {}, "index.html is missing: build the page first"},
      {"extra file", {"index.html", "icon.svg", "assets/a.js", "assets/b.css", "assets/c.png"}, "unexpected page file /assets/c.png"},
      {"two scripts", {"index.html", "icon.svg", "assets/a.js", "assets/b.js", "assets/c.css"}, "found: /assets/a.js /assets/b.js"},
      {"no style sheet", {"index.html", "icon.svg", "assets/a.js"}, "must produce exactly index.html, icon.svg"},
      {"quote in a name", {"index.html", "icon.svg", "assets/a\".js", "assets/b.css"}, "unexpected character in page file name"},
  };
  for (const auto& c : cases) {
    test::TempDir tmp;
    // The first case lists no files, so the folder is created here to test an empty folder rather
    // than an absent one.
    fs::create_directories(tmp / "dist");
    write_page(tmp / "dist", c.files);
    const PackRun run = pack(tmp / "dist", tmp / "out.cpp");
    EXPECT_NE(run.status, 0) << c.name;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << c.name << ": " << run.output;
    // A refused build must leave no output behind that a later build step could pick up.
    EXPECT_FALSE(fs::exists(tmp / "out.cpp")) << c.name;
  }
}

}  // namespace
}  // namespace tabulo
