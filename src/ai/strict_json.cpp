/*
 * Reads JSON by recursive descent over one cursor that moves through the text. Any fault is thrown
 * as a Fault from whatever depth it occurs at, and the two public readers catch it and return its
 * JsonFault, so the parsing methods pass back plain values. read_strict_json builds a Json tree of
 * any shape. read_raw_answer drives the same member loop with its own callback, which lets it see
 * each key before the value is read and check for duplicates, types and missing fields. Both
 * finish with expect_end, which must come after the value has been consumed.
 */
#include "ai/strict_json.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <optional>

#include "json/read.h"
#include "util/unicode.h"

namespace tabulo {
namespace {

// Distinct from other exceptions, so that the readers turn only syntax and shape faults into
// results; an allocation failure, for example, passes through them.
struct Fault {
  JsonFault fault;
};

// Parsing methods start with the cursor on the first character of their construct and leave it
// just past the last one; string_body differs by starting after the opening quote. The text is
// viewed, not copied, so it must outlive the parser.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ >= text_.size(); }
  // The cast keeps bytes in 0 to 255. Where char is signed, a 0xFF byte would otherwise compare
  // equal to the -1 that marks the end.
  int peek() const { return at_end() ? -1 : static_cast<unsigned char>(text_[pos_]); }

  void skip_ws() {
    while (!at_end()) {
      const char c = text_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos_;
    }
  }

  // A fault at the character under the cursor (counted as read), or at the end of the text.
  [[noreturn]] void fail_here(std::string description) const {
    throw_at(at_end() ? pos_ : next_char_end(pos_), std::move(description));
  }
  // A fault after the characters read so far.
  [[noreturn]] void fail_after(std::string description) const { throw_at(pos_, std::move(description)); }

  // `depth` counts the containers already open around this value, 0 at the top; object and array
  // hand on depth + 1.
  Json value(int depth) {
    skip_ws();
    const int c = peek();
    switch (c) {
      case -1: fail_here("EOF while parsing a value");
      case '{': return object(depth);
      case '[': return array(depth);
      case '"': {
        ++pos_;
        return Json(string_body());
      }
      case 't': return literal("true", Json(true));
      case 'f': return literal("false", Json(false));
      case 'n': return literal("null", Json(nullptr));
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return number();
        fail_here("expected value");
    }
  }

  // After the opening quote; consumes the closing one.
  std::string string_body() {
    std::string out;
    while (true) {
      if (at_end()) fail_here("EOF while parsing a string");
      const char c = text_[pos_];
      if (c == '"') {
        ++pos_;
        return out;
      }
      // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed and be
      // rejected as control characters.
      if (static_cast<unsigned char>(c) < 0x20) fail_here("control character (\\u0000-\\u001F) found while parsing a string");
      if (c != '\\') {
        out.push_back(c);
        ++pos_;
        continue;
      }
      ++pos_;
      if (at_end()) fail_here("EOF while parsing a string");
      const char e = text_[pos_];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          ++pos_;
          // hex4 leaves the cursor after the fourth digit, which is why this case ends in
          // `continue` and skips the shared ++pos_ below.
          char32_t cp = hex4();
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (pos_ + 1 < text_.size() && text_[pos_] == '\\' && text_[pos_ + 1] == 'u') {
              pos_ += 2;
              const char32_t low = hex4();
              if (low < 0xDC00 || low > 0xDFFF) fail_after("lone leading surrogate in hex escape");
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            } else {
              fail_after("lone leading surrogate in hex escape");
            }
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            fail_after("lone trailing surrogate in hex escape");
          }
          utf8_append(out, cp);
          continue;
        }
        default: fail_here("invalid escape");
      }
      ++pos_;
    }
  }

  // Reads an object's members through `member(key, depth)`, which consumes the value. Returns after '}'.
  template <class F>
  void members(int depth, F&& member) {
    ++pos_;  // '{'
    // The outermost container arrives with depth 0, so 128 nested ones pass and the 129th fails.
    // This bounds the recursion through value and so the stack used. The brace is already consumed
    // and counts in the reported column.
    if (depth + 1 > kJsonDepthLimit) fail_after("recursion limit exceeded");
    skip_ws();
    if (peek() == '}') {
      ++pos_;
      return;
    }
    while (true) {
      skip_ws();
      const int c = peek();
      if (c == -1) fail_here("EOF while parsing an object");
      // Reached only after a comma, since an empty object has returned above.
      if (c == '}') fail_here("trailing comma");
      if (c != '"') fail_here("key must be a string");
      ++pos_;
      std::string key = string_body();
      // The callback gets the key before the colon is read and must call colon() and then value()
      // itself; otherwise the check below would meet the colon instead of `,` or `}`.
      member(std::move(key), depth + 1);
      skip_ws();
      const int after = peek();
      if (after == -1) fail_here("EOF while parsing an object");
      if (after == ',') {
        ++pos_;
        continue;
      }
      if (after == '}') {
        ++pos_;
        return;
      }
      fail_here("expected `,` or `}`");
    }
  }

  // The colon between a key and its value.
  void colon() {
    skip_ws();
    const int c = peek();
    if (c == -1) fail_here("EOF while parsing an object");
    if (c != ':') fail_here("expected `:`");
    ++pos_;
  }

  std::size_t pos() const { return pos_; }

  [[noreturn]] void throw_at(std::size_t end, std::string description) const {
    JsonFault f;
    f.description = std::move(description);
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < end && i < text_.size(); ++i) {
      if (text_[i] == '\n') {
        ++f.line;
        line_start = i + 1;
      }
    }
    // Characters, not bytes: a continuation byte does not start a character.
    for (std::size_t i = line_start; i < end && i < text_.size(); ++i) {
      if ((static_cast<unsigned char>(text_[i]) & 0xC0) != 0x80) ++f.column;
    }
    throw Fault{std::move(f)};
  }

 private:
  // Needs `i` inside the text, which fail_here checks first. A two-byte é at i gives i + 2.
  std::size_t next_char_end(std::size_t i) const {
    ++i;
    while (i < text_.size() && (static_cast<unsigned char>(text_[i]) & 0xC0) == 0x80) ++i;
    return i;
  }

  Json object(int depth) {
    Json out = Json::object();
    members(depth, [&](std::string key, int inner) {
      colon();
      // A repeated key is not reported here; only read_raw_answer checks for that, and only for
      // its three fields.
      out[key] = value(inner);
    });
    return out;
  }

  Json array(int depth) {
    ++pos_;  // '['
    if (depth + 1 > kJsonDepthLimit) fail_after("recursion limit exceeded");
    Json out = Json::array();
    skip_ws();
    if (peek() == ']') {
      ++pos_;
      return out;
    }
    while (true) {
      skip_ws();
      if (peek() == -1) fail_here("EOF while parsing a list");
      if (peek() == ']') fail_here("trailing comma");
      out.push_back(value(depth + 1));
      skip_ws();
      const int c = peek();
      if (c == -1) fail_here("EOF while parsing a list");
      if (c == ',') {
        ++pos_;
        continue;
      }
      if (c == ']') {
        ++pos_;
        return out;
      }
      fail_here("expected `,` or `]`");
    }
  }

  // Only the word itself is matched: "trux" fails at column 4, while "truex" leaves the x for the
  // caller to reject.
  Json literal(std::string_view word, Json result) {
    for (char expected : word) {
      if (at_end()) fail_here("EOF while parsing a value");
      if (text_[pos_] != expected) fail_here("expected ident");
      ++pos_;
    }
    return result;
  }

  Json number() {
    const std::size_t start = pos_;
    bool is_float = false;
    if (peek() == '-') ++pos_;
    if (at_end()) fail_here("EOF while parsing a value");
    // A leading zero ends the integer part, so "01" reads as 0 and the 1 left behind becomes
    // "trailing characters" at column 2.
    if (peek() == '0') {
      ++pos_;
    } else if (peek() >= '1' && peek() <= '9') {
      while (peek() >= '0' && peek() <= '9') ++pos_;
    } else {
      fail_here("invalid number");
    }
    if (peek() == '.') {
      is_float = true;
      ++pos_;
      if (!(peek() >= '0' && peek() <= '9')) fail_here(at_end() ? "EOF while parsing a value" : "invalid number");
      while (peek() >= '0' && peek() <= '9') ++pos_;
    }
    if (peek() == 'e' || peek() == 'E') {
      is_float = true;
      ++pos_;
      if (peek() == '+' || peek() == '-') ++pos_;
      if (!(peek() >= '0' && peek() <= '9')) fail_here(at_end() ? "EOF while parsing a value" : "invalid number");
      while (peek() >= '0' && peek() <= '9') ++pos_;
    }
    const std::string_view digits = text_.substr(start, pos_ - start);
    // Negative integers are kept as signed 64-bit and the others as unsigned 64-bit. One that does
    // not fit, such as 18446744073709551616, falls through to the double below and may lose
    // precision.
    if (!is_float) {
      if (digits[0] == '-') {
        std::int64_t n = 0;
        auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        if (ec == std::errc() && p == digits.data() + digits.size()) return Json(n);
      } else {
        std::uint64_t n = 0;
        auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        if (ec == std::errc() && p == digits.data() + digits.size()) return Json(n);
      }
    }
    double d = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), d);
    // Catches magnitudes a double cannot hold, such as 1e400. The end pointer needs no check
    // because the scan above has already established the grammar.
    if (ec != std::errc()) fail_after("number out of range");
    (void)p;
    return Json(d);
  }

  // Takes exactly four digits, most significant first: "20AC" goes 0x2, 0x20, 0x20A, 0x20AC.
  char32_t hex4() {
    char32_t cp = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) fail_here("EOF while parsing a string");
      const char c = text_[pos_];
      int digit = -1;
      if (c >= '0' && c <= '9') digit = c - '0';
      if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      if (digit < 0) fail_here("invalid escape");
      cp = cp * 16 + static_cast<char32_t>(digit);
      ++pos_;
    }
    return cp;
  }

  std::string_view text_;
  // Offset of the next unread byte; positions in characters are worked out only when a fault is
  // thrown.
  std::size_t pos_ = 0;
};

// Without this, "1 2" would be accepted as 1.
void expect_end(Parser& p) {
  p.skip_ws();
  if (!p.at_end()) p.fail_here("trailing characters");
}

}  // namespace

std::string JsonFault::text() const {
  return description + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::variant<Json, JsonFault> read_strict_json(std::string_view text) {
  Parser p(text);
  try {
    Json v = p.value(0);
    expect_end(p);
    return v;
  } catch (Fault& f) {
    return std::move(f.fault);
  }
}

std::variant<RawAnswer, JsonFault> read_raw_answer(std::string_view text) {
  Parser p(text);
  try {
    p.skip_ws();
    if (p.peek() != '{') {
      // Not an object: read it whole for the description of what was found.
      Json found = p.value(0);
      // Reached only when the other value is well formed; "[1,2" reports its own syntax fault from
      // value() first.
      p.fail_after("invalid type: " + describe_json_value(found) + ", expected struct Raw");
    }
    RawAnswer raw;
    std::array<bool, 3> seen{};
    static constexpr std::array<std::string_view, 3> kFields = {"sql", "explanation", "modifies_data"};
    p.members(0, [&](std::string key, int depth) {
      // The value 3, one past the last index, marks an unknown key; 0 to 2 index both kFields and
      // `seen`.
      std::size_t field = kFields.size();
      for (std::size_t i = 0; i < kFields.size(); ++i) {
        if (key == kFields[i]) field = i;
      }
      // Checked before the colon, so the fault sits at the end of the second key: column 16 for
      // {"sql":"a","sql":"b"}.
      if (field < kFields.size() && seen[field]) p.fail_after("duplicate field `" + key + "`");
      p.colon();
      Json v = p.value(depth);
      // The value of an unknown key has been parsed in full, so bad syntax or excessive nesting
      // inside it still fails the answer.
      if (field == kFields.size()) return;
      seen[field] = true;
      if (field == 2) {
        if (!v.is_boolean()) p.fail_after("invalid type: " + describe_json_value(v) + ", expected a boolean");
        raw.modifies_data = v.get<bool>();
      } else {
        if (!v.is_string()) p.fail_after("invalid type: " + describe_json_value(v) + ", expected a string");
        (field == 0 ? raw.sql : raw.explanation) = v.get<std::string>();
      }
    });
    // Names the first absent field in kFields order: {} gives "missing field `sql`" at column 2.
    // This comes before expect_end, so trailing text is reported only for a complete record.
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      if (!seen[i]) p.fail_after("missing field `" + std::string(kFields[i]) + "`");
    }
    expect_end(p);
    return raw;
  } catch (Fault& f) {
    return std::move(f.fault);
  }
}

}  // namespace tabulo
