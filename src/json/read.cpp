/*
 * Converts parsed JSON values to C++ types and words the refusals. A scalar reader tests the
 * stored kind first, then the range: a wrong kind ends in throw_invalid_type, a right kind that
 * does not fit in throw_invalid_value, and both name the value through describe_json_value.
 * RecordReader adds lookup by member name and keeps a reference to the object, so that object must
 * outlive it.
 */
#include "json/read.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace tabulo {
namespace {

// Escapes a string the way the reader's messages quote it: backslash escapes for quotes, backslashes and
// the common control characters, \u{hex} for the other control characters; everything else as is.
std::string quote_debug(const std::string& s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[16];
          auto [end, ec] = std::to_chars(buf, buf + sizeof buf, static_cast<unsigned>(c), 16);
          (void)ec;
          out += "\\u{";
          out.append(buf, end);
          out += "}";
        } else if (c == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(s[i + 1]) <= 0x9f) {
          // C1 control characters (U+0080..U+009F)
          char buf[16];
          auto [end, ec] = std::to_chars(buf, buf + sizeof buf, static_cast<unsigned>(s[i + 1] & 0xff), 16);
          (void)ec;
          out += "\\u{";
          out.append(buf, end);
          out += "}";
          // The second byte is used up as well; otherwise the next round would copy it alone as
          // broken UTF-8.
          ++i;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out += "\"";
  return out;
}

std::string format_float(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  // Fixed notation can be long: 309 digits for the largest double and some 330 characters for the
  // tiniest, so 400 holds both.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  if (ec != std::errc()) return "?";
  std::string s(buf, end);
  // Fixed notation writes 5.0 as "5"; the suffix keeps it apart from the integer 5 in a message.
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

// The unsigned kind is tested first because is_number_integer() is true for it too. For u16, 70000
// and -1 are invalid values, while 5.0 is an invalid type even though it is whole.
template <class T>
T read_unsigned(const Json& v, std::string_view name) {
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n > std::numeric_limits<T>::max()) throw_invalid_value(v, name);
    return static_cast<T>(n);
  }
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    // The sign test must come before the cast: -1 becomes the largest uint64, which the comparison
    // would let through when T is 64 bits wide.
    if (n < 0 || static_cast<std::uint64_t>(n) > std::numeric_limits<T>::max()) throw_invalid_value(v, name);
    return static_cast<T>(n);
  }
  throw_invalid_type(v, name);
}

}  // namespace

std::string describe_json_value(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + format_float(v.get<double>()) + "`";
    case Json::value_t::string: return "string " + quote_debug(v.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "byte array";
    case Json::value_t::discarded: break;
  }
  return "unknown";
}

void throw_invalid_type(const Json& found, std::string_view expected) {
  throw JsonReadError("invalid type: " + describe_json_value(found) + ", expected " + std::string(expected));
}

void throw_invalid_value(const Json& found, std::string_view expected) {
  throw JsonReadError("invalid value: " + describe_json_value(found) + ", expected " + std::string(expected));
}

void throw_missing_field(std::string_view field) {
  throw JsonReadError("missing field `" + std::string(field) + "`");
}

std::string JsonRead<std::string>::read(const Json& v) {
  if (!v.is_string()) throw_invalid_type(v, "a string");
  return v.get<std::string>();
}

bool JsonRead<bool>::read(const Json& v) {
  if (!v.is_boolean()) throw_invalid_type(v, "a boolean");
  return v.get<bool>();
}

std::uint16_t JsonRead<std::uint16_t>::read(const Json& v) { return read_unsigned<std::uint16_t>(v, "u16"); }
std::uint32_t JsonRead<std::uint32_t>::read(const Json& v) { return read_unsigned<std::uint32_t>(v, "u32"); }
std::uint64_t JsonRead<std::uint64_t>::read(const Json& v) { return read_unsigned<std::uint64_t>(v, "u64"); }

// Unsigned numbers are kept out of the first branch so that their upper bound is checked:
// 9223372036854775808 is refused instead of turning negative.
std::int64_t JsonRead<std::int64_t>::read(const Json& v) {
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) throw_invalid_value(v, "i64");
    return static_cast<std::int64_t>(n);
  }
  throw_invalid_type(v, "i64");
}

// Integers are accepted as well and converted, so 5 reads as 5.0; beyond 2^53 the conversion may
// round.
double JsonRead<double>::read(const Json& v) {
  if (!v.is_number()) throw_invalid_type(v, "f64");
  return v.get<double>();
}

RecordReader::RecordReader(const Json& value, std::string_view struct_name) : value_(value) {
  if (!value.is_object()) throw_invalid_type(value, "struct " + std::string(struct_name));
}

// The pointer leads into the record's own value and holds while that value is unchanged. A member
// that is present but null gives a non-null pointer, which is how the callers tell null from
// missing.
const Json* RecordReader::find(std::string_view key) const {
  auto it = value_.find(key);
  return it == value_.end() ? nullptr : &*it;
}

}  // namespace tabulo
