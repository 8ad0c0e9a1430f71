#pragma once
// Typed reading of JSON values with the error wording the page sees in argument and record errors:
//   "invalid type: {found}, expected {expected}", "invalid value: {found}, expected {expected}",
//   "missing field `{field}`".

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"

namespace tabulo {

// Thrown by readers; `reason()` is the message without any argument or command context.
class JsonReadError : public std::exception {
 public:
  explicit JsonReadError(std::string reason) : reason_(std::move(reason)) {}
  const char* what() const noexcept override { return reason_.c_str(); }
  const std::string& reason() const { return reason_; }

 private:
  std::string reason_;
};

// How a value is named in a reader's message: "null", "boolean `true`", "integer `5`",
// "floating point `5.5`", "string \"x\"", "sequence", "map".
std::string describe_json_value(const Json& value);

[[noreturn]] void throw_invalid_type(const Json& found, std::string_view expected);
[[noreturn]] void throw_invalid_value(const Json& found, std::string_view expected);
[[noreturn]] void throw_missing_field(std::string_view field);

// JsonRead<T>::read(value) returns T or throws JsonReadError. Records specialise it next to their type.
template <class T, class Enable = void>
struct JsonRead;

template <class T>
T read_json(const Json& value) {
  return JsonRead<T>::read(value);
}

template <>
struct JsonRead<std::string> {
  static std::string read(const Json& v);
};
template <>
struct JsonRead<bool> {
  static bool read(const Json& v);
};
template <>
struct JsonRead<std::uint16_t> {
  static std::uint16_t read(const Json& v);
};
template <>
struct JsonRead<std::uint32_t> {
  static std::uint32_t read(const Json& v);
};
template <>
struct JsonRead<std::int64_t> {
  static std::int64_t read(const Json& v);
};
template <>
struct JsonRead<std::uint64_t> {
  static std::uint64_t read(const Json& v);
};
template <>
struct JsonRead<double> {
  static double read(const Json& v);
};
template <>
struct JsonRead<Json> {
  static Json read(const Json& v) { return v; }
};

template <class T>
struct JsonRead<std::optional<T>> {
  static std::optional<T> read(const Json& v) {
    if (v.is_null()) return std::nullopt;
    return read_json<T>(v);
  }
};

template <class T>
struct JsonRead<std::vector<T>> {
  static std::vector<T> read(const Json& v) {
    if (!v.is_array()) throw_invalid_type(v, "a sequence");
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& item : v) out.push_back(read_json<T>(item));
    return out;
  }
};

// Reads the members of a JSON object that stands for a record (struct `name`): required members report
// "missing field `x`", optional members take their default when missing. A value that is not an object
// is refused with "invalid type: …, expected struct {name}".
class RecordReader {
 public:
  RecordReader(const Json& value, std::string_view struct_name);

  const Json* find(std::string_view key) const;

  template <class T>
  T required(std::string_view key) const {
    const Json* v = find(key);
    if (v == nullptr) {
      // A missing Option-typed member reads as absent, as the JSON reader does for optional members.
      if constexpr (is_optional<T>::value) return T{};
      throw_missing_field(key);
    }
    return read_json<T>(*v);
  }

  template <class T>
  T optional(std::string_view key, T fallback) const {
    const Json* v = find(key);
    if (v == nullptr) return fallback;
    return read_json<T>(*v);
  }

 private:
  template <class U>
  struct is_optional : std::false_type {};
  template <class U>
  struct is_optional<std::optional<U>> : std::true_type {};

  const Json& value_;
};

}  // namespace tabulo
