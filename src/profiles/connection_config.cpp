/*
 * Turns JSON into connection records and records back into JSON. An already parsed value enters at
 * read_config, while the text of the connections file is walked by read_record; both end in the
 * same per-field functions, and the Source passed down picks the few messages that differ. The key
 * and name tables tie everything together: a position in them is at once the switch case, the
 * place in the array form and, for enumerations, the enum value. Failures are thrown below the
 * entry points, and those that return a Result hand them back as text.
 */
#include "profiles/connection_config.h"

#include <array>
#include <bitset>
#include <variant>

#include "json/strict_read.h"

namespace tabulo {
namespace {

// Keys in declaration order: the position of a key is also its place in the array form of the record.
constexpr std::array<std::string_view, 14> kConfigKeys = {
    "id", "name", "driver", "host", "port", "user", "database", "sslMode", "passwordMode",
    "color", "tag", "group", "bootstrap", "ssh"};
// Positions here are the case numbers of read_ssh_field, so a reordered key would land in another
// member.
constexpr std::array<std::string_view, 7> kSshKeys = {"enabled", "host", "port", "user",
                                                      "keyPath", "password", "hostKey"};
// The fields that must be present, in the order they are tested after the last member.
constexpr std::array<std::size_t, 4> kRequired = {1, 2, 3, 4};
// The place of "ssh" in kConfigKeys. The text reader compares against it to send that one member
// to a reader of its own, so it must move with the key.
constexpr std::size_t kSshField = 13;
// One more than the last index in kRequired: an array of five reaches `port` at position 4, and
// everything after it may be left out.
constexpr std::size_t kShortestConfigArray = 5;

// The order must follow the enum declaration, since a found index is cast to the enum and the enum
// is cast back to an index for writing.
constexpr std::array<std::string_view, 2> kDriverNames = {driver_info(Driver::Postgres).name,
                                                          driver_info(Driver::Mysql).name};
// Same order as SslMode, for the same casts.
constexpr std::array<std::string_view, 4> kSslModeNames = {"disable", "prefer", "require", "verify-full"};
constexpr std::array<std::string_view, 2> kPasswordModeNames = {"keychain", "ask"};

// Where a value comes from changes a few messages: the file's reader reports a non-string enumeration
// value and an over-long array in its own syntax words.
enum class Source { Argument, File };

// Two names are joined by "or", as in "`keychain` or `ask`"; longer tables give "one of `disable`,
// `prefer`, `require`, `verify-full`".
template <std::size_t N>
std::string expected_variants(const std::array<std::string_view, N>& names) {
  std::string out;
  if (N == 2) return "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  out = "one of ";
  for (std::size_t i = 0; i < N; ++i) {
    if (i > 0) out += ", ";
    out += "`" + std::string(names[i]) + "`";
  }
  return out;
}

// The comparison is exact, case included: "Require" is refused as an unknown variant although
// "require" is accepted.
template <std::size_t N>
std::size_t variant_index(const std::string& text, const std::array<std::string_view, N>& names) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == text) return i;
  }
  throw JsonReadError("unknown variant `" + text + "`, expected " + expected_variants(names));
}

// An enumeration value: its name as a string, or the one-key object form {"name": null}.
template <std::size_t N>
std::size_t read_variant(const Json& v, const std::array<std::string_view, N>& names, Source source) {
  if (v.is_string()) return variant_index(v.get_ref<const std::string&>(), names);
  if (v.is_object()) {
    // The size is tested before begin() is dereferenced, because an empty object has no first
    // member.
    if (v.size() != 1) throw_invalid_value(v, "map with a single key");
    const auto& [name, unit] = *v.get_ref<const Json::object_t&>().begin();
    // The name is looked up before its value is tested, so {"foo": 1} is reported as an unknown
    // variant and {"ask": 1} as a wrong type.
    std::size_t index = variant_index(name, names);
    if (!unit.is_null()) throw_invalid_type(unit, "unit variant");
    return index;
  }
  if (source == Source::File) throw JsonReadError("expected value");
  throw_invalid_type(v, "string or map");
}

Driver read_driver(const Json& v, Source s) { return static_cast<Driver>(read_variant(v, kDriverNames, s)); }
SslMode read_ssl_mode(const Json& v, Source s) { return static_cast<SslMode>(read_variant(v, kSslModeNames, s)); }
PasswordMode read_password_mode(const Json& v, Source s) {
  return static_cast<PasswordMode>(read_variant(v, kPasswordModeNames, s));
}

// A value's kind without the value itself, for fields that hold secrets.
std::string describe_kind(const Json& v) {
  switch (v.type()) {
    case Json::value_t::boolean: return "boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer";
    case Json::value_t::number_float: return "floating point";
    case Json::value_t::string: return "string";
    default: return describe_json_value(v);
  }
}

// Only null reads as absent; any other value has to pass as a string.
std::optional<std::string> read_optional_text(const Json& v) {
  if (v.is_null()) return std::nullopt;
  return read_json<std::string>(v);
}

// Goes through SecretText instead of plain text so that a value of the wrong type is named by its
// kind and not quoted in the message.
std::optional<std::string> read_optional_secret(const Json& v) {
  if (v.is_null()) return std::nullopt;
  return read_json<SecretText>(v).value;
}

// Callers read the known positions first, so a bad value inside an over-long array is reported in
// preference to its length.
[[noreturn]] void too_long(std::size_t n, Source source) {
  if (source == Source::File) throw JsonReadError("trailing characters");
  throw JsonReadError("invalid length " + std::to_string(n) + ", expected fewer elements in array");
}

// Declared ahead because read_optional_ssh calls it before its definition.
SshConfig read_ssh(const Json& v, Source source);

// None of these fields is required: a member that is not called for keeps its default from
// SshConfig.
void read_ssh_field(SshConfig& ssh, std::size_t index, const Json& v) {
  switch (index) {
    case 0: ssh.enabled = read_json<bool>(v); break;
    case 1: ssh.host = read_json<std::string>(v); break;
    case 2: ssh.port = read_json<std::uint16_t>(v); break;
    case 3: ssh.user = read_json<std::string>(v); break;
    case 4: ssh.key_path = read_optional_text(v); break;
    case 5: ssh.password = read_optional_secret(v); break;
    case 6: ssh.host_key = read_optional_text(v); break;
    default: break;
  }
}

// null means no tunnel record at all, while {} gives a record with every default, `enabled` false
// among them.
std::optional<SshConfig> read_optional_ssh(const Json& v, Source source) {
  if (v.is_null()) return std::nullopt;
  return read_ssh(v, source);
}

// Case numbers are positions in kConfigKeys. A new key needs a case here, a line in
// connection_config_json, a wider `seen` bitset in both record readers and in check_required, and
// a new count in the array message.
void read_config_field(ConnectionConfig& c, std::size_t index, const Json& v, Source source) {
  switch (index) {
    case 0: c.id = read_json<std::string>(v); break;
    case 1: c.name = read_json<std::string>(v); break;
    case 2: c.driver = read_driver(v, source); break;
    case 3: c.host = read_json<std::string>(v); break;
    case 4: c.port = read_json<std::uint16_t>(v); break;
    case 5: c.user = read_json<std::string>(v); break;
    case 6: c.database = read_json<std::string>(v); break;
    case 7: c.ssl_mode = read_ssl_mode(v, source); break;
    case 8: c.password_mode = read_password_mode(v, source); break;
    case 9: c.color = read_json<std::string>(v); break;
    case 10: c.tag = read_json<std::string>(v); break;
    case 11: c.group = read_json<std::string>(v); break;
    case 12: c.bootstrap = read_json<std::string>(v); break;
    case kSshField: c.ssh = read_optional_ssh(v, source); break;
    default: break;
  }
}

// No match is not an error here: callers skip unknown keys, so a record with extra keys still
// reads.
template <std::size_t N>
std::optional<std::size_t> key_index(std::string_view key, const std::array<std::string_view, N>& keys) {
  for (std::size_t i = 0; i < N; ++i) {
    if (keys[i] == key) return i;
  }
  return std::nullopt;
}

// Reports the first gap in field order, not in the order of the input: a record holding just
// `name` and `port` fails on `driver`. `id` is not required and stays empty when absent.
void check_required(const std::bitset<14>& seen) {
  for (std::size_t i : kRequired) {
    if (!seen.test(i)) throw_missing_field(kConfigKeys[i]);
  }
}

// The array form: the fields by position. The first bad value or the first missing required field, in
// field order, is reported; an array longer than the record is refused after its fields were read.
ConnectionConfig read_config_array(const Json& v, Source source) {
  ConnectionConfig c;
  const std::size_t n = v.size();
  for (std::size_t i = 0; i < n && i < kConfigKeys.size(); ++i) read_config_field(c, i, v[i], source);
  if (n < kShortestConfigArray) {
    // The number is the position of the first missing required field. Three elements give 3, the
    // place of `host`; an empty array gives 1, because `id` at 0 may be missing and `name` is the
    // first that may not.
    throw JsonReadError("invalid length " + std::to_string(n < 1 ? 1 : n) +
                        ", expected struct ConnectionConfig with 14 elements");
  }
  if (n > kConfigKeys.size()) too_long(n, source);
  return c;
}

// There is no shortest length: [] gives the defaults, and [true, "h", 22] sets the first three
// fields.
SshConfig read_ssh_array(const Json& v, Source source) {
  SshConfig ssh;
  const std::size_t n = v.size();
  for (std::size_t i = 0; i < n && i < kSshKeys.size(); ++i) read_ssh_field(ssh, i, v[i]);
  if (n > kSshKeys.size()) too_long(n, source);
  return ssh;
}

SshConfig read_ssh(const Json& v, Source source) {
  if (v.is_array()) return read_ssh_array(v, source);
  if (!v.is_object()) throw_invalid_type(v, "struct SshConfig");
  SshConfig ssh;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (auto index = key_index(it.key(), kSshKeys)) read_ssh_field(ssh, *index, it.value());
  }
  return ssh;
}

// Field errors come up during the loop, so a missing required field is reported only when every
// member present was read without error.
ConnectionConfig read_config(const Json& v, Source source) {
  if (v.is_array()) return read_config_array(v, source);
  if (!v.is_object()) throw_invalid_type(v, "struct ConnectionConfig");
  ConnectionConfig c;
  std::bitset<14> seen;
  for (auto it = v.begin(); it != v.end(); ++it) {
    auto index = key_index(it.key(), kConfigKeys);
    if (!index) continue;
    read_config_field(c, *index, it.value(), source);
    seen.set(*index);
  }
  check_required(seen);
  return c;
}

// Absent optional texts are written as null, which read_optional_text turns back into absent.
Json ssh_config_json(const SshConfig& ssh) {
  auto optional_text = [](const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); };
  Json out = Json::object();
  out["enabled"] = ssh.enabled;
  out["host"] = ssh.host;
  out["port"] = ssh.port;
  out["user"] = ssh.user;
  out["keyPath"] = optional_text(ssh.key_path);
  // The password is never written, whatever it holds.
  out["hostKey"] = optional_text(ssh.host_key);
  return out;
}

// ---------------------------------------------------------------------------------------------------------
// The file's reader walks the text (json/strict_read.h) so that it sees a field that stands twice in one
// record, which a parsed value would have merged. Its messages end with " at line {line} column {column}",
// the column being the bytes of that line before the reader's position.

std::optional<SshConfig> read_ssh_member(JsonTextReader& r, int depth) {
  r.skip_ws();
  // Anything but an object is taken as a whole value and handed to the parsed-value readers: an
  // array by position, null as no tunnel, the rest refused by read_ssh.
  if (r.peek() != '{') {
    Json v = r.value(depth);
    if (v.is_array()) return read_ssh_array(v, Source::File);
    return read_optional_ssh(v, Source::File);
  }
  SshConfig ssh;
  std::bitset<7> seen;
  r.members(depth, [&](std::string key, int inner) {
    auto index = r.record_field(key, kSshKeys, seen);
    // The value is read even when the key is unknown, since the reader has to move past it to
    // reach the next member.
    Json value = r.value(inner);
    if (index) read_ssh_field(ssh, *index, value);
  });
  return ssh;
}

// An object is walked member by member; an array is read whole and then by position, and any other
// value is refused.
ConnectionConfig read_record(JsonTextReader& r, int depth) {
  r.skip_ws();
  if (r.peek() != '{') {
    Json v = r.value(depth);
    if (v.is_array()) return read_config_array(v, Source::File);
    throw_invalid_type(v, "struct ConnectionConfig");
  }
  ConnectionConfig c;
  std::bitset<14> seen;
  r.members(depth, [&](std::string key, int inner) {
    auto index = r.record_field(key, kConfigKeys, seen);
    if (!index) {
      (void)r.value(inner);
    } else if (*index == kSshField) {
      // The reader itself is passed on, not a parsed value, so that a key standing twice inside
      // the `ssh` object is noticed too.
      c.ssh = read_ssh_member(r, inner);
    } else {
      read_config_field(c, *index, r.value(inner), Source::File);
    }
  });
  check_required(seen);
  return c;
}

template <class T>
Result<T> file_result(std::variant<T, JsonFault> read) {
  if (auto* fault = std::get_if<JsonFault>(&read)) {
    return fail(fault->description + " at line " + std::to_string(fault->cursor_line) + " column " +
                std::to_string(fault->cursor_byte));
  }
  return std::move(std::get<T>(read));
}

}  // namespace

// data() can serve as a C string because each view in these tables covers a whole string literal,
// which ends in a null character.
const char* to_string(Driver d) { return kDriverNames[static_cast<std::size_t>(d)].data(); }
const char* to_string(SslMode m) { return kSslModeNames[static_cast<std::size_t>(m)].data(); }
const char* to_string(PasswordMode m) { return kPasswordModeNames[static_cast<std::size_t>(m)].data(); }

ConnectionConfig JsonRead<ConnectionConfig>::read(const Json& value) { return read_config(value, Source::Argument); }
SshConfig JsonRead<SshConfig>::read(const Json& value) { return read_ssh(value, Source::Argument); }
Driver JsonRead<Driver>::read(const Json& value) { return read_driver(value, Source::Argument); }
SslMode JsonRead<SslMode>::read(const Json& value) { return read_ssl_mode(value, Source::Argument); }
PasswordMode JsonRead<PasswordMode>::read(const Json& value) {
  return read_password_mode(value, Source::Argument);
}

// Builds its own message because throw_invalid_type is given the value, and a number typed as a
// password must not show up in an error.
SecretText JsonRead<SecretText>::read(const Json& value) {
  if (!value.is_string()) throw JsonReadError("invalid type: " + describe_kind(value) + ", expected a string");
  return SecretText{value.get<std::string>()};
}

Result<ConnectionConfig> read_connection_config(const Json& value) {
  try {
    return read_config(value, Source::Argument);
  } catch (const JsonReadError& e) {
    return fail(e.reason());
  }
}

// A record that held an SSH password does not compare equal after being written and read back, as
// the password is left out.
Json connection_config_json(const ConnectionConfig& c) {
  Json out = Json::object();
  out["id"] = c.id;
  out["name"] = c.name;
  out["driver"] = to_string(c.driver);
  out["host"] = c.host;
  out["port"] = c.port;
  out["user"] = c.user;
  out["database"] = c.database;
  out["sslMode"] = to_string(c.ssl_mode);
  out["passwordMode"] = to_string(c.password_mode);
  out["color"] = c.color;
  out["tag"] = c.tag;
  out["group"] = c.group;
  out["bootstrap"] = c.bootstrap;
  out["ssh"] = c.ssh ? ssh_config_json(*c.ssh) : Json(nullptr);
  return out;
}

// The first line gets no indent, so the caller places it. At `depth` 1, "{" and a line with two
// blanks become "{" and a line with four.
std::string write_connection_config(const ConnectionConfig& config, JsonForm form, int depth) {
  const Json value = connection_config_json(config);
  if (form == JsonForm::Compact) return to_compact(value);
  // Strings never hold a raw line break once written, so every line break is a place to indent.
  std::string text = to_pretty(value);
  if (depth <= 0) return text;
  const std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (char ch : text) {
    out.push_back(ch);
    if (ch == '\n') out += indent;
  }
  return out;
}

Result<std::vector<ConnectionConfig>> read_connections_text(std::string_view text) {
  JsonTextReader reader(text, {.skip_byte_order_mark = true});
  return file_result(reader.run([](JsonTextReader& r) {
    r.skip_ws();
    // The value is read in full first so that the message can describe what stands in place of the
    // array.
    if (r.peek() != '[') throw_invalid_type(r.value(0), "a sequence");
    std::vector<ConnectionConfig> out;
    r.elements(0, [&](int depth) { out.push_back(read_record(r, depth)); });
    // Text left after the closing bracket must be checked here, since elements() deals with the
    // array alone.
    r.expect_end();
    return out;
  }));
}

// The record is the top-level value here, hence depth 0, and it goes through the same read_record
// as those in the file's array.
Result<ConnectionConfig> read_connection_config_text(std::string_view text) {
  JsonTextReader reader(text, {.skip_byte_order_mark = true});
  return file_result(reader.run([](JsonTextReader& r) {
    ConnectionConfig c = read_record(r, 0);
    r.expect_end();
    return c;
  }));
}

}  // namespace tabulo
