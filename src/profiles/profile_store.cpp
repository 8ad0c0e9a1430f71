/*
 * Each change to the saved profiles follows one path: take StoreLock, load the file, edit a copy
 * of the list, and commit it. The Loaded value travels from load to commit because its state
 * decides whether the old file must first be moved aside. Plain reads take no lock. Credentials
 * are handled outside the locked section: the SSH password before the file is written, the
 * database password and deletions after it.
 */
#include "profiles/profile_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <mutex>
#include <system_error>

#include "profiles/credentials.h"
#include "util/atomic_file.h"
#include "util/os_error.h"
#include "util/unique_fd.h"
#include "util/uuid.h"

namespace tabulo {
namespace fs = std::filesystem;

namespace {

// Held across every load, change and write of the file, so that concurrent changes apply one after another.
std::mutex& store_mutex() {
  static std::mutex m;
  return m;
}

// The store's lock: the process's own mutex, then an advisory lock on a file beside the store that every
// process sharing the configuration folder takes, so that no process writes a list read before another's
// save. Without the lock file (a folder that cannot be written) only the mutex is held; the write then fails
// on its own.
class StoreLock {
 public:
  // The mutex is taken first, in the initialiser, and the file lock second. Neither can be taken
  // twice by one thread, so code that holds a StoreLock must not call a function that takes
  // another.
  explicit StoreLock(const fs::path& connections_file) : guard_(store_mutex()) {
    // For "connections.json" this gives "connections.json.lock". A separate file is needed because
    // each save replaces the store itself, and a lock on the replaced file would no longer keep
    // out a process that opens the new one.
    const fs::path lock_path = connections_file.parent_path() / (connections_file.filename().string() + ".lock");
    fd_.reset(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd_.valid()) return;
    // Waits as long as another holder keeps the lock. A signal only interrupts the wait, so it is
    // resumed; any other error gives up the file lock and goes on with the mutex.
    while (::flock(fd_.get(), LOCK_EX) != 0) {
      if (errno != EINTR) {
        fd_.reset();
        return;
      }
    }
  }
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;

 private:
  // Members are destroyed in reverse order, so the file lock goes before the mutex. Keep the mutex
  // declared first.
  std::lock_guard<std::mutex> guard_;
  UniqueFd fd_;  // closing it releases the lock
};

enum class FileState { Missing, Valid, Unreadable };

// The list is filled only in state Valid; the other two states leave it empty and differ in what
// commit does with the old file.
struct Loaded {
  FileState state = FileState::Missing;
  std::vector<ConnectionConfig> list;
};

// An empty file gives an empty string, not nullopt. `err` is written only when nullopt is
// returned, and text read before a failure is dropped.
std::optional<std::string> read_whole(const fs::path& path, int& err) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    err = errno;
    return std::nullopt;
  }
  std::string out;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

Loaded load(const fs::path& path) {
  Loaded loaded;
  int err = 0;
  auto text = read_whole(path, err);
  if (!text) {
    // ENOTDIR means that part of the path is not a folder, so no such file can exist. Other
    // errors, such as a denied permission, may hide real content and must not count as Missing, or
    // the next save would replace it without keeping a copy.
    loaded.state = (err == ENOENT || err == ENOTDIR) ? FileState::Missing : FileState::Unreadable;
    return loaded;
  }
  auto list = read_connections_text(*text);
  if (!list.ok()) {
    loaded.state = FileState::Unreadable;
    return loaded;
  }
  loaded.state = FileState::Valid;
  loaded.list = std::move(list).value();
  return loaded;
}

std::string utc_stamp() {
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

// Moves an unreadable file out of the way under a name that no other file has, so its content survives the
// write that follows.
Status set_aside(const fs::path& path) {
  const std::string base = path.filename().string() + ".unreadable-" + utc_stamp();
  std::error_code ec;
  fs::path aside = path.parent_path() / base;
  // rename silently replaces an existing target, so a free name is sought first: base, then
  // base-2, base-3 and so on. symlink_status does not follow links, so a dangling link also counts
  // as taken.
  for (int n = 2; fs::symlink_status(aside, ec).type() != fs::file_type::not_found; ++n) {
    aside = path.parent_path() / (base + "-" + std::to_string(n));
  }
  if (::rename(path.c_str(), aside.c_str()) != 0) {
    return fail("could not keep the unreadable connections file aside: " + os_error(errno));
  }
  return {};
}

// Call with the StoreLock held since `loaded` was read. If the unreadable file cannot be moved,
// nothing is written and it stays in place.
Status commit(const fs::path& path, const Loaded& loaded, const std::vector<ConnectionConfig>& list) {
  if (loaded.state == FileState::Unreadable) {
    if (auto st = set_aside(path); !st.ok()) return st;
  }
  return write_connections(path, list);
}

}  // namespace

fs::path connections_path(const fs::path& config_dir) {
  std::error_code ec;
  fs::create_directories(config_dir, ec);
  return config_dir / "connections.json";
}

std::vector<ConnectionConfig> load_connections(const fs::path& connections_file) {
  return load(connections_file).list;
}

std::string connections_file_text(const std::vector<ConnectionConfig>& list) {
  if (list.empty()) return "[]";
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    out += i == 0 ? "\n  " : ",\n  ";
    out += write_connection_config(list[i], JsonForm::Pretty, 1);
  }
  out += "\n]";
  return out;
}

Status write_connections(const fs::path& connections_file, const std::vector<ConnectionConfig>& list) {
  return write_file_atomically(connections_file, connections_file_text(list));
}

std::optional<ConnectionConfig> find_connection(const fs::path& connections_file, const std::string& id) {
  // The loop binds to a member of the temporary, which keeps the whole Loaded alive until the loop
  // ends; the match can therefore be moved out.
  for (auto& c : load(connections_file).list) {
    if (c.id == id) return std::move(c);
  }
  return std::nullopt;
}

Result<ConnectionConfig> upsert_connection(const fs::path& connections_file, ConnectionConfig config,
                                           const std::optional<std::string>& password) {
  // Must come first: the credential accounts are derived from the id, such as "42" and "42:ssh"
  // for id "42".
  if (config.id.empty()) config.id = new_uuid_v4();

  if (config.ssh && config.ssh->password) {
    // Taken out of the config before anything is saved, so neither the file nor the returned
    // profile carries it. If the credential store refuses it, the function returns with the file
    // untouched.
    std::string ssh_password = std::move(*config.ssh->password);
    config.ssh->password.reset();
    if (auto st = keychain_set(config.id + ":ssh", ssh_password); !st.ok()) return std::move(st).take_error();
  }

  {
    // The block ends the lock before the database password is stored, so a wait on the credential
    // store does not hold up other saves.
    StoreLock lock(connections_file);
    Loaded loaded = load(connections_file);
    std::vector<ConnectionConfig> list = loaded.list;
    bool replaced = false;
    for (auto& existing : list) {
      if (existing.id == config.id) {
        existing = config;
        replaced = true;
        break;
      }
    }
    if (!replaced) list.push_back(config);
    if (auto st = commit(connections_file, loaded, list); !st.ok()) return std::move(st).take_error();
  }

  // Ask mode wins over a password that was passed in. In the other mode, no password means that
  // the stored one is left alone.
  if (config.password_mode == PasswordMode::Ask) {
    keychain_delete(config.id);
  } else if (password) {
    if (auto st = keychain_set(config.id, *password); !st.ok()) return std::move(st).take_error();
  }
  return config;
}

Status remove_connection(const fs::path& connections_file, const std::string& id) {
  {
    StoreLock lock(connections_file);
    Loaded loaded = load(connections_file);
    std::vector<ConnectionConfig> list;
    for (auto& c : loaded.list) {
      if (c.id != id) list.push_back(c);
    }
    if (auto st = commit(connections_file, loaded, list); !st.ok()) return st;
  }
  // Reached only once the file no longer lists the profile. The results are ignored, so the
  // removal still reports success.
  keychain_delete(id);
  keychain_delete(id + ":ssh");
  return {};
}

Status rename_group_entries(const fs::path& connections_file, const std::string& from, const std::string& to) {
  StoreLock lock(connections_file);
  Loaded loaded = load(connections_file);
  std::vector<ConnectionConfig> list = loaded.list;
  for (auto& c : list) {
    // Compares whole names: renaming "Work" leaves "Work/EU" as it is.
    if (c.group == from) c.group = to;
  }
  return commit(connections_file, loaded, list);
}

void pin_ssh_host_key(const fs::path& connections_file, const std::string& id, const std::string& ssh_host,
                      std::uint16_t ssh_port, const std::string& fingerprint) {
  StoreLock lock(connections_file);
  Loaded loaded = load(connections_file);
  std::vector<ConnectionConfig> list = loaded.list;
  for (auto& c : list) {
    // The first record with the id decides; each return below leaves the file unwritten.
    if (c.id != id) continue;
    if (!c.ssh) return;
    if (c.ssh->host_key && !c.ssh->host_key->empty()) return;
    // The key belongs to the endpoint it was seen on; a profile that points elsewhere keeps trusting on
    // first use rather than holding another server's key.
    if (c.ssh->host != ssh_host || c.ssh->port != ssh_port) return;
    c.ssh->host_key = fingerprint;
    (void)commit(connections_file, loaded, list);
    return;
  }
}

}  // namespace tabulo
