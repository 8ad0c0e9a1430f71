#include "profiles/connection_config.h"

#include <array>
#include <bitset>

namespace tabulo {
namespace {

// Keys in declaration order: the position of a key is also its place in the array form of the record.
constexpr std::array<std::string_view, 14> kConfigKeys = {
    "id", "name", "driver", "host", "port", "user", "database", "sslMode", "passwordMode",
    "color", "tag", "group", "bootstrap", "ssh"};
constexpr std::array<std::string_view, 7> kSshKeys = {"enabled", "host", "port", "user",
                                                      "keyPath", "password", "hostKey"};
// The fields that must be present, in the order they are tested after the last member.
constexpr std::array<std::size_t, 4> kRequired = {1, 2, 3, 4};
constexpr std::size_t kSshField = 13;
constexpr std::size_t kShortestConfigArray = 5;

constexpr std::array<std::string_view, 2> kDriverNames = {driver_info(Driver::Postgres).name,
                                                          driver_info(Driver::Mysql).name};
constexpr std::array<std::string_view, 4> kSslModeNames = {"disable", "prefer", "require", "verify-full"};
constexpr std::array<std::string_view, 2> kPasswordModeNames = {"keychain", "ask"};

// Where a value comes from changes a few messages: the file's reader reports a non-string enumeration
// value and an over-long array in its own syntax words.
enum class Source { Argument, File };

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
    if (v.size() != 1) throw_invalid_value(v, "map with a single key");
    auto it = v.begin();
    std::size_t index = variant_index(it.key(), names);
    if (!it.value().is_null()) throw_invalid_type(it.value(), "unit variant");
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

std::optional<std::string> read_optional_text(const Json& v) {
  if (v.is_null()) return std::nullopt;
  return read_json<std::string>(v);
}

std::optional<std::string> read_optional_secret(const Json& v) {
  if (v.is_null()) return std::nullopt;
  return read_json<SecretText>(v).value;
}

[[noreturn]] void too_long(std::size_t n, Source source) {
  if (source == Source::File) throw JsonReadError("trailing characters");
  throw JsonReadError("invalid length " + std::to_string(n) + ", expected fewer elements in array");
}

SshConfig read_ssh(const Json& v, Source source);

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

std::optional<SshConfig> read_optional_ssh(const Json& v, Source source) {
  if (v.is_null()) return std::nullopt;
  return read_ssh(v, source);
}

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

template <std::size_t N>
std::optional<std::size_t> key_index(std::string_view key, const std::array<std::string_view, N>& keys) {
  for (std::size_t i = 0; i < N; ++i) {
    if (keys[i] == key) return i;
  }
  return std::nullopt;
}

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
    throw JsonReadError("invalid length " + std::to_string(n < 1 ? 1 : n) +
                        ", expected struct ConnectionConfig with 14 elements");
  }
  if (n > kConfigKeys.size()) too_long(n, source);
  return c;
}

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
// The file's reader. It walks the text itself so that it knows where it stands (for the message suffix) and
// can see a key that stands twice in one record, which a parsed value would have merged.

class TextReader {
 public:
  explicit TextReader(std::string_view text) : s_(text) {
    // A byte-order mark left by an editor is not content.
    if (s_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
  }

  template <class F>
  auto run(F body) -> Result<decltype(body(*this))> {
    try {
      return body(*this);
    } catch (const JsonReadError& e) {
      return fail(e.reason() + position());
    }
  }

  std::vector<ConnectionConfig> read_list() {
    skip_ws();
    if (eof()) throw JsonReadError("EOF while parsing a value");
    if (peek() != '[') {
      Json v = parse_value();
      throw_invalid_type(v, "a sequence");
    }
    ++pos_;
    std::vector<ConnectionConfig> out;
    skip_ws();
    if (!eof() && peek() == ']') {
      ++pos_;
    } else {
      while (true) {
        out.push_back(read_record());
        if (!next_element(']', "a list")) break;
      }
    }
    expect_end();
    return out;
  }

  ConnectionConfig read_single() {
    ConnectionConfig c = read_record();
    expect_end();
    return c;
  }

 private:
  static constexpr int kMaxDepth = 128;

  bool eof() const { return pos_ >= s_.size(); }
  char peek() const { return s_[pos_]; }

  void skip_ws() {
    while (!eof() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++pos_;
  }

  void expect_end() {
    skip_ws();
    if (!eof()) throw JsonReadError("trailing characters");
  }

  // After a member or element: true when another follows, false at the closing bracket.
  bool next_element(char close, const char* what) {
    skip_ws();
    if (eof()) throw JsonReadError(std::string("EOF while parsing ") + what);
    if (peek() == ',') {
      ++pos_;
      skip_ws();
      if (!eof() && peek() == close) throw JsonReadError("trailing comma");
      return true;
    }
    if (peek() == close) {
      ++pos_;
      return false;
    }
    throw JsonReadError(close == ']' ? "expected `,` or `]`" : "expected `,` or `}`");
  }

  std::string read_key() {
    skip_ws();
    if (eof()) throw JsonReadError("EOF while parsing an object");
    if (peek() != '"') throw JsonReadError("key must be a string");
    std::string key = parse_string();
    skip_ws();
    if (eof()) throw JsonReadError("EOF while parsing an object");
    if (peek() != ':') throw JsonReadError("expected `:`");
    return key;
  }

  void enter() {
    if (++depth_ > kMaxDepth) throw JsonReadError("recursion limit exceeded");
  }

  ConnectionConfig read_record() {
    skip_ws();
    if (eof()) throw JsonReadError("EOF while parsing a value");
    if (peek() == '[') return read_config_array(parse_value(), Source::File);
    if (peek() != '{') throw_invalid_type(parse_value(), "struct ConnectionConfig");
    enter();
    ++pos_;
    ConnectionConfig c;
    std::bitset<14> seen;
    skip_ws();
    if (!eof() && peek() == '}') {
      ++pos_;
    } else {
      while (true) {
        std::string key = read_key();
        auto index = key_index(key, kConfigKeys);
        if (index && seen.test(*index)) throw JsonReadError("duplicate field `" + key + "`");
        ++pos_;  // the colon, once the key was accepted
        if (!index) {
          (void)parse_value();
        } else if (*index == kSshField) {
          c.ssh = read_optional_ssh_text();
          seen.set(*index);
        } else {
          read_config_field(c, *index, parse_value(), Source::File);
          seen.set(*index);
        }
        if (!next_element('}', "an object")) break;
      }
    }
    --depth_;
    check_required(seen);
    return c;
  }

  std::optional<SshConfig> read_optional_ssh_text() {
    skip_ws();
    if (eof()) throw JsonReadError("EOF while parsing a value");
    if (peek() == '[') return read_ssh_array(parse_value(), Source::File);
    if (peek() != '{') return read_optional_ssh(parse_value(), Source::File);
    enter();
    ++pos_;
    SshConfig ssh;
    std::bitset<7> seen;
    skip_ws();
    if (!eof() && peek() == '}') {
      ++pos_;
    } else {
      while (true) {
        std::string key = read_key();
        auto index = key_index(key, kSshKeys);
        if (index && seen.test(*index)) throw JsonReadError("duplicate field `" + key + "`");
        ++pos_;
        Json value = parse_value();
        if (index) {
          read_ssh_field(ssh, *index, value);
          seen.set(*index);
        }
        if (!next_element('}', "an object")) break;
      }
    }
    --depth_;
    return ssh;
  }

  // Any JSON value. Objects that are not records keep the last value of a repeated key.
  Json parse_value() {
    skip_ws();
    if (eof()) throw JsonReadError("EOF while parsing a value");
    const char c = peek();
    if (c == '{') {
      enter();
      ++pos_;
      Json obj = Json::object();
      skip_ws();
      if (!eof() && peek() == '}') {
        ++pos_;
      } else {
        while (true) {
          std::string key = read_key();
          ++pos_;
          obj[key] = parse_value();
          if (!next_element('}', "an object")) break;
        }
      }
      --depth_;
      return obj;
    }
    if (c == '[') {
      enter();
      ++pos_;
      Json arr = Json::array();
      skip_ws();
      if (!eof() && peek() == ']') {
        ++pos_;
      } else {
        while (true) {
          arr.push_back(parse_value());
          if (!next_element(']', "a list")) break;
        }
      }
      --depth_;
      return arr;
    }
    if (c == '"') return parse_string();
    if (c == 't') return literal("true", Json(true));
    if (c == 'f') return literal("false", Json(false));
    if (c == 'n') return literal("null", Json(nullptr));
    if (c == '-' || (c >= '0' && c <= '9')) return parse_number();
    throw JsonReadError("expected value");
  }

  Json literal(std::string_view word, Json value) {
    for (char w : word) {
      if (eof()) throw JsonReadError("EOF while parsing a value");
      if (peek() != w) throw JsonReadError("expected ident");
      ++pos_;
    }
    return value;
  }

  // The extent of the token is found here; decoding (escapes, surrogate pairs, UTF-8 validity) is left to
  // the JSON library on that token alone.
  std::string parse_string() {
    const std::size_t start = pos_;
    ++pos_;
    while (true) {
      if (eof()) throw JsonReadError("EOF while parsing a string");
      const auto ch = static_cast<unsigned char>(peek());
      if (ch == '"') break;
      if (ch < 0x20) throw JsonReadError("control character (\\u0000-\\u001F) found while parsing a string");
      if (ch == '\\') {
        ++pos_;
        if (eof()) throw JsonReadError("EOF while parsing a string");
      }
      ++pos_;
    }
    ++pos_;
    Json decoded = Json::parse(s_.substr(start, pos_ - start), nullptr, false);
    if (decoded.is_discarded() || !decoded.is_string()) {
      throw JsonReadError("invalid escape or invalid UTF-8 in string");
    }
    return decoded.get<std::string>();
  }

  Json parse_number() {
    const std::size_t start = pos_;
    while (!eof()) {
      const char ch = peek();
      if ((ch >= '0' && ch <= '9') || ch == '-' || ch == '+' || ch == '.' || ch == 'e' || ch == 'E') {
        ++pos_;
      } else {
        break;
      }
    }
    Json n = Json::parse(s_.substr(start, pos_ - start), nullptr, false);
    if (n.is_discarded() || !n.is_number()) throw JsonReadError("invalid number");
    return n;
  }

  // " at line {line} column {column}": the line counted from 1, the column as the number of bytes of that
  // line read so far.
  std::string position() const {
    const std::size_t end = pos_ < s_.size() ? pos_ : s_.size();
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < end; ++i) {
      if (s_[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    return " at line " + std::to_string(line) + " column " + std::to_string(end - line_start);
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  int depth_ = 0;
};

}  // namespace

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
  TextReader reader(text);
  return reader.run([](TextReader& r) { return r.read_list(); });
}

Result<ConnectionConfig> read_connection_config_text(std::string_view text) {
  TextReader reader(text);
  return reader.run([](TextReader& r) { return r.read_single(); });
}

}  // namespace tabulo
