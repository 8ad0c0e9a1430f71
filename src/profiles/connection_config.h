#pragma once
// A saved connection profile and its SSH tunnel settings. The record never holds the database password; the
// SSH password is held in memory only, from reading until the record is dropped, and is never written.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "json/read.h"
#include "profiles/driver.h"
#include "util/result.h"

namespace tabulo {

enum class SslMode { Disable, Prefer, Require, VerifyFull };
enum class PasswordMode { Keychain, Ask };

struct SshConfig {
  bool enabled = false;
  std::string host;
  std::uint16_t port = 0;
  std::string user;
  std::optional<std::string> key_path;
  std::optional<std::string> password;  // SSH password or key passphrase; read, never written
  std::optional<std::string> host_key;  // pinned "SHA256:…" fingerprint

  bool operator==(const SshConfig&) const = default;
};

struct ConnectionConfig {
  std::string id;
  std::string name;
  Driver driver = Driver::Postgres;
  std::string host;
  std::uint16_t port = 0;
  std::string user;
  std::string database;
  SslMode ssl_mode = SslMode::Prefer;
  PasswordMode password_mode = PasswordMode::Keychain;
  std::string color;
  std::string tag;
  std::string group;
  std::string bootstrap;
  std::optional<SshConfig> ssh;

  bool operator==(const ConnectionConfig&) const = default;
};

const char* to_string(Driver d);
const char* to_string(SslMode m);
const char* to_string(PasswordMode m);

// Reads a `config` command argument (an already parsed JSON value); throws JsonReadError with the
// reader's message.
template <>
struct JsonRead<ConnectionConfig> {
  static ConnectionConfig read(const Json& value);
};
template <>
struct JsonRead<SshConfig> {
  static SshConfig read(const Json& value);
};
template <>
struct JsonRead<Driver> {
  static Driver read(const Json& value);
};
template <>
struct JsonRead<SslMode> {
  static SslMode read(const Json& value);
};
template <>
struct JsonRead<PasswordMode> {
  static PasswordMode read(const Json& value);
};

// The same reader with the failure as a value.
Result<ConnectionConfig> read_connection_config(const Json& value);

// A password or passphrase argument. It reads like text, but a value of the wrong type is described by its
// kind only ("invalid type: integer, expected a string"), so a secret never ends up in an error message.
struct SecretText {
  std::string value;
};
template <>
struct JsonRead<SecretText> {
  static SecretText read(const Json& value);
};

// The written form of the record: all fourteen keys in declaration order, `ssh` with its six written keys
// (never the password), absent values as null.
Json connection_config_json(const ConnectionConfig& config);
inline void to_json(Json& out, const ConnectionConfig& config) { out = connection_config_json(config); }

enum class JsonForm { Compact, Pretty };

// The record as text: compact for replies; pretty (two blanks per level) for the connections file, where a
// record stands at `depth` 1 inside the file's array.
std::string write_connection_config(const ConnectionConfig& config, JsonForm form, int depth = 0);

// The reader of the connections file: a JSON array of records, read from the text as it stands on disk. A key
// that stands twice in one record is refused ("duplicate field `x`"), and every message ends with
// " at line {line} column {column}". One record that fails fails the whole array.
Result<std::vector<ConnectionConfig>> read_connections_text(std::string_view text);
// One record in the same text form.
Result<ConnectionConfig> read_connection_config_text(std::string_view text);

}  // namespace tabulo
