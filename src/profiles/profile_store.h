#pragma once
// The saved connection profiles, kept in `connections.json` in the configuration folder: a pretty-printed JSON
// array of records in list order. Nothing is cached: every operation starts from the file on disk. Changes are
// serialised by one lock held across each load, change and write (within the process and, through an advisory
// lock on `connections.json.lock` beside the file, across every process sharing the folder), and every write
// replaces the file whole through a temporary file, so concurrent saves never lose each other's profiles and a
// crash never leaves a torn file. A file that exists but cannot be read or parsed lists as empty and is kept
// aside, under a new name beside it, before the next write replaces it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "profiles/connection_config.h"
#include "util/result.h"

namespace tabulo {

// The file in `config_dir`; creates the folder with its parents (a failure is ignored).
std::filesystem::path connections_path(const std::filesystem::path& config_dir);

// The saved profiles in file order. A missing, unreadable or invalid file gives the empty list.
std::vector<ConnectionConfig> load_connections(const std::filesystem::path& connections_file);

// The file's text for a list: "[]" when empty, otherwise one record per element at two blanks of indentation.
std::string connections_file_text(const std::vector<ConnectionConfig>& list);

// Replaces the file with the list; the failure is the operating system's error text.
Status write_connections(const std::filesystem::path& connections_file, const std::vector<ConnectionConfig>& list);

// A copy of the first saved profile with that id.
std::optional<ConnectionConfig> find_connection(const std::filesystem::path& connections_file, const std::string& id);

// Saves a profile (behind `save_connection`): an empty id gets a new UUID; an SSH password it carries moves to
// the credential store ("{id}:ssh", an empty one deletes it) before the file is written; the first record with
// the id is replaced in place, else the profile is appended; then the database password is stored under "{id}"
// ("keychain" mode with a password given; empty deletes) or deleted ("ask" mode). Returns the profile as saved,
// without the SSH password. A failure of the last step still leaves the profile saved.
Result<ConnectionConfig> upsert_connection(const std::filesystem::path& connections_file, ConnectionConfig config,
                                           const std::optional<std::string>& password);

// Drops every profile with the id, writes the file (also when none matched) and then deletes the accounts
// "{id}" and "{id}:ssh". A failed write keeps the credentials.
Status remove_connection(const std::filesystem::path& connections_file, const std::string& id);

// Every profile whose group is exactly `from` gets `to` (which may be empty: out of any group); always writes.
Status rename_group_entries(const std::filesystem::path& connections_file, const std::string& from,
                            const std::string& to);

// Trust on first use: stores `fingerprint` as the host key of the first saved profile with the id, only when
// that profile has SSH settings without a pinned key (absent or empty) and its SSH host and port are exactly
// `ssh_host` and `ssh_port`, the endpoint where the key was seen. Profiles edited in the page but not saved thus
// never receive another server's key. Reports nothing; a failed write is ignored.
void pin_ssh_host_key(const std::filesystem::path& connections_file, const std::string& id,
                      const std::string& ssh_host, std::uint16_t ssh_port, const std::string& fingerprint);

}  // namespace tabulo
