#pragma once
#include <filesystem>
#include <string>

namespace tabulo::test {

// A fresh folder under the system's temporary folder, removed with its contents on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// A small file system of its own (tmpfs of `bytes`) mounted on a fresh folder, standing in for a full disk;
// unmounted on destruction. Mounting needs root: `mounted()` is false (and `why()` says why) otherwise.
class SmallDisk {
 public:
  explicit SmallDisk(std::size_t bytes);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  const std::filesystem::path& path() const { return dir_.path(); }
  // Writes a filler file until the disk is full.
  void fill() const;

 private:
  TempDir dir_;
  bool mounted_ = false;
  std::string why_;
};

void write_file(const std::filesystem::path& p, const std::string& contents);
std::string read_file(const std::filesystem::path& p);

}  // namespace tabulo::test
