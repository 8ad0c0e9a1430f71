#pragma once
// The strict reader of JSON text: exactly one value with only blanks, tabs, CR and LF around it, strings of
// valid UTF-8, at most kJsonDepthLimit levels of nesting, and every fault described in the reader's words
// with its position ("expected value at line 1 column 1"). Text from outside (a provider's or the sign-in
// server's reply, a model's answer) and the core's own files (connections.json, chatgpt.json) are read here.
// Readers of a record walk the text with JsonTextReader, so that they see a member named twice and know
// where a member's value stood when it is refused.

#include <algorithm>
#include <array>
#include <bitset>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "json/json.h"
#include "json/read.h"
#include "util/result.h"

namespace tabulo {

struct JsonFault {
  std::string description;
  // The position as the reader reports it: the line (from 1) and the characters read on that line, the
  // faulty one included (0 before the first).
  std::size_t line = 1;
  std::size_t column = 0;
  // Where the reader stood: its line and the bytes of that line before it.
  std::size_t cursor_line = 1;
  std::size_t cursor_byte = 0;
  // "{description} at line {line} column {column}"
  std::string text() const;
};

inline constexpr int kJsonDepthLimit = 128;

struct JsonTextRules {
  bool refuse_duplicate_keys = false;  // otherwise the last value of a repeated member name counts
  bool skip_byte_order_mark = false;   // otherwise a leading byte-order mark is not a value
};

class JsonTextReader {
 public:
  explicit JsonTextReader(std::string_view text, JsonTextRules rules = {});

  // Runs `body(*this)`. A fault of the reader, or a JsonReadError that a typed reader threw for what was read
  // last (placed after it), ends the run with its JsonFault.
  template <class F>
  auto run(F&& body) -> std::variant<std::invoke_result_t<F, JsonTextReader&>, JsonFault> {
    try {
      return body(*this);
    } catch (Fault& f) {
      return std::move(f.fault);
    } catch (const JsonReadError& e) {
      return fault_at(pos_, false, e.reason());
    }
  }

  void skip_ws();
  bool at_end() const { return pos_ >= text_.size(); }
  // The next byte, -1 at the end.
  int peek() const { return at_end() ? -1 : static_cast<unsigned char>(text_[pos_]); }

  // Any value, nested `depth` levels deep.
  Json value(int depth);
  // An object's members, the cursor on its "{": `member(key, inner_depth)` is called after each member name
  // and must read the colon() and the value. Returns after the "}".
  template <class F>
  void members(int depth, F&& member) {
    open(depth);
    if (close_at_once('}')) return;
    while (true) {
      std::string key = member_name();
      member(std::move(key), depth + 1);
      if (!another('}', "an object")) return;
    }
  }
  // An array's elements, the cursor on its "[": `element(inner_depth)` reads each. Returns after the "]".
  template <class F>
  void elements(int depth, F&& element) {
    open(depth);
    if (close_at_once(']')) return;
    while (true) {
      first_element_check();
      element(depth + 1);
      if (!another(']', "a list")) return;
    }
  }
  // The colon between a member name and its value.
  void colon();
  // A record's member `key`, just read by members(): its place among `fields` (none for a member the record
  // does not know), after refusing a field that came before (`seen`, which it marks) and reading the colon.
  template <std::size_t N>
  std::optional<std::size_t> record_field(const std::string& key, const std::array<std::string_view, N>& fields,
                                          std::bitset<N>& seen) {
    const auto it = std::find(fields.begin(), fields.end(), key);
    const std::size_t index = static_cast<std::size_t>(it - fields.begin());
    if (it != fields.end() && seen.test(index)) fail_after("duplicate field `" + key + "`");
    colon();
    if (it == fields.end()) return std::nullopt;
    seen.set(index);
    return index;
  }
  // Only white space may follow.
  void expect_end();

  // A fault at the character under the cursor (counted as read), or at the end of the text.
  [[noreturn]] void fail_here(std::string description) const;
  // A fault after what was read so far.
  [[noreturn]] void fail_after(std::string description) const;

 private:
  struct Fault {
    JsonFault fault;
  };

  JsonFault fault_at(std::size_t cursor, bool here, std::string description) const;
  void open(int depth);
  bool close_at_once(char close);
  std::string member_name();
  void first_element_check();
  bool another(char close, const char* what);
  std::string string_body();
  Json literal(std::string_view word, Json result);
  Json number();
  char32_t hex4();
  std::size_t next_char_end(std::size_t i) const;

  std::string_view text_;
  std::size_t pos_ = 0;
  JsonTextRules rules_;
};

// Reads a whole text as one JSON value of any shape.
std::variant<Json, JsonFault> read_strict_json(std::string_view text, JsonTextRules rules = {});
// The same with a fault as its description alone, for messages that name no position.
Result<Json> read_strict_json_value(std::string_view text, JsonTextRules rules = {});

}  // namespace tabulo
