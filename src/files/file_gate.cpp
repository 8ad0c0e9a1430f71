/*
 * Decides whether a path may be touched by bringing picked and requested paths to the same normal
 * form and looking them up in one set. A check hands back the normalised path, so the caller works
 * on what was judged. One mutex guards the set and the damaged flag; an exception under it sets
 * the flag, after which picks are ignored and checks fail.
 */
#include "files/file_gate.h"

#include <optional>
#include <system_error>
#include <vector>

namespace tabulo {
namespace fs = std::filesystem;

namespace {

struct Split {
  fs::path parent;
  fs::path final_component;
};

// The parent folder and final component by path components: "/a/b/" and "/a/b/." end in "b"; a path ending
// in ".." or a bare root has no final component. (fs::path::filename() is empty for "/a/b/".)
std::optional<Split> split_final(const fs::path& p) {
  std::vector<fs::path> parts;
  fs::path root;
  for (const fs::path& part : p) {
    const std::string& s = part.native();
    if (s.empty() || s == ".") continue;
    if (parts.empty() && root.empty() && part == p.root_path() && p.has_root_path()) {
      root = part;
      continue;
    }
    if (part.has_root_directory() && s == "/") continue;
    parts.push_back(part);
  }
  if (parts.empty() || parts.back() == "..") return std::nullopt;
  Split out;
  out.parent = root;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) out.parent /= parts[i];
  // A lone "x" has no parent parts, and an empty path cannot be made canonical, so the current
  // folder stands in.
  if (out.parent.empty()) out.parent = ".";
  out.final_component = parts.back();
  return out;
}

}  // namespace

fs::path normalize_path(const fs::path& p) {
  std::error_code ec;
  fs::path canonical = fs::canonical(p, ec);
  if (!ec) return canonical;
  // A file still to be created takes this way: with /a/link leading to /b, "/a/link/new.txt"
  // becomes "/b/new.txt".
  if (auto split = split_final(p)) {
    fs::path parent = fs::canonical(split->parent, ec);
    if (!ec) return parent / split->final_component;
  }
  return p;
}

void FileGate::allow_path(const fs::path& picked) {
  std::lock_guard lock(mutex_);
  if (damaged_) return;
  try {
    paths_.insert(normalize_path(picked));
  } catch (...) {
    damaged_ = true;
    throw;
  }
}

Result<fs::path> FileGate::check_path_allowed(const std::string& path_text) const {
  const fs::path page_path(path_text);
  if (!page_path.is_absolute()) return fail(kRelativePathRefused);
  fs::path q = normalize_path(page_path);

  std::lock_guard lock(mutex_);
  if (damaged_) return fail("internal error");
  bool found = false;
  try {
    // Only the direct parent counts: picking /a admits /a/x.txt but not /a/b/x.txt.
    if (auto split = split_final(q)) found = paths_.count(normalize_path(split->parent)) != 0;
    if (!found) found = paths_.count(q) != 0;
  } catch (...) {
    damaged_ = true;
    throw;
  }
  if (!found) return fail(kPathNotPicked);
  return q;
}

bool FileGate::empty() const {
  std::lock_guard lock(mutex_);
  return paths_.empty();
}

void FileGate::mark_damaged_for_test() {
  std::lock_guard lock(mutex_);
  damaged_ = true;
}

}  // namespace tabulo
