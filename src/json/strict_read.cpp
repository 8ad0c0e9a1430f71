/*
 * Parses JSON by recursive descent over a view of the text, which must outlive the reader. All
 * methods share one cursor, pos_: value() chooses a branch by the next byte and comes back to
 * itself through members() and elements(), handing the depth down. A fault is thrown from wherever
 * the cursor stands, so a method has to place the cursor before it fails. Lines and columns are
 * not tracked while reading but counted from the start of the text once a fault occurs. Calls that
 * can fail belong inside run(), which catches the private Fault type and returns it as a
 * JsonFault.
 */
#include "json/strict_read.h"

#include <charconv>
#include <cstdint>

#include "util/unicode.h"
#include "util/utf8.h"

namespace tabulo {

std::string JsonFault::text() const {
  return description + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

JsonTextReader::JsonTextReader(std::string_view text, JsonTextRules rules) : text_(text), rules_(rules) {
  // An editor's byte-order mark is not content where the rules allow it; it still counts in the position.
  if (rules_.skip_byte_order_mark && text_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
}

void JsonTextReader::skip_ws() {
  while (!at_end()) {
    const char c = text_[pos_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
    ++pos_;
  }
}

// Steps over one whole UTF-8 character: after the first byte, continuation bytes (10xxxxxx) are
// skipped, so a two-byte é counts once.
std::size_t JsonTextReader::next_char_end(std::size_t i) const {
  ++i;
  while (i < text_.size() && (static_cast<unsigned char>(text_[i]) & 0xC0) == 0x80) ++i;
  return i;
}

// With `here` the character under the cursor is counted as read, otherwise counting stops before
// it. For "[1,\n x" the cursor stands on x at byte 5: the line is 2, the column 2, and cursor_byte
// is 1.
JsonFault JsonTextReader::fault_at(std::size_t cursor, bool here, std::string description) const {
  JsonFault f;
  f.description = std::move(description);
  const std::size_t end = here && cursor < text_.size() ? next_char_end(cursor) : cursor;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < end && i < text_.size(); ++i) {
    // Taken before the newline test below. When the faulty character is itself a newline, the
    // cursor fields keep its own line while line and column move on to the next line at column 0.
    if (i == cursor) {
      f.cursor_line = f.line;
      f.cursor_byte = cursor - line_start;
    }
    if (text_[i] == '\n') {
      ++f.line;
      line_start = i + 1;
    }
  }
  // The loop stopped before it reached the cursor, as it does for fail_after or at the end of the
  // text, so the cursor fields are filled in here.
  if (end <= cursor) {
    f.cursor_line = f.line;
    f.cursor_byte = std::min(cursor, text_.size()) - line_start;
  }
  // Characters, not bytes: a continuation byte does not start a character.
  for (std::size_t i = line_start; i < end && i < text_.size(); ++i) {
    if ((static_cast<unsigned char>(text_[i]) & 0xC0) != 0x80) ++f.column;
  }
  return f;
}

void JsonTextReader::fail_here(std::string description) const {
  throw Fault{fault_at(pos_, true, std::move(description))};
}

void JsonTextReader::fail_after(std::string description) const {
  throw Fault{fault_at(pos_, false, std::move(description))};
}

Json JsonTextReader::value(int depth) {
  skip_ws();
  const int c = peek();
  switch (c) {
    case -1: fail_here("EOF while parsing a value");
    case '{': {
      Json out = Json::object();
      members(depth, [&](std::string key, int inner) {
        // The check comes before the colon is read, so the fault is placed right after the
        // repeated name. Without the rule, the assignment below overwrites the earlier value and
        // the name keeps its first place in the object.
        if (rules_.refuse_duplicate_keys && out.contains(key)) fail_after("duplicate field `" + key + "`");
        colon();
        out[key] = value(inner);
      });
      return out;
    }
    case '[': {
      Json out = Json::array();
      elements(depth, [&](int inner) { out.push_back(value(inner)); });
      return out;
    }
    case '"':
      ++pos_;
      return Json(string_body());
    case 't': return literal("true", Json(true));
    case 'f': return literal("false", Json(false));
    case 'n': return literal("null", Json(nullptr));
    default:
      if (c == '-' || (c >= '0' && c <= '9')) return number();
      fail_here("expected value");
  }
}

// The outermost bracket arrives with depth 0, so 128 nested brackets pass and the 129th is
// refused. The bracket is consumed first so that the position includes it. Skipping blanks lets
// close_at_once() recognise "[ ]" as empty.
void JsonTextReader::open(int depth) {
  ++pos_;  // the opening bracket
  if (depth + 1 > kJsonDepthLimit) fail_after("recursion limit exceeded");
  skip_ws();
}

bool JsonTextReader::close_at_once(char close) {
  if (peek() != close) return false;
  ++pos_;
  return true;
}

std::string JsonTextReader::member_name() {
  skip_ws();
  const int c = peek();
  if (c == -1) fail_here("EOF while parsing an object");
  // An empty object was already closed by close_at_once(), so a brace here follows a comma, as in
  // {"a":1,}.
  if (c == '}') fail_here("trailing comma");
  if (c != '"') fail_here("key must be a string");
  ++pos_;
  return string_body();
}

// Runs before each element, not just the first. An empty array is closed earlier, so a bracket
// found here follows a comma, as in [1,].
void JsonTextReader::first_element_check() {
  skip_ws();
  if (peek() == -1) fail_here("EOF while parsing a list");
  if (peek() == ']') fail_here("trailing comma");
}

// True after a comma, when the caller must read one more item; false once the closing bracket is
// consumed.
bool JsonTextReader::another(char close, const char* what) {
  skip_ws();
  const int c = peek();
  if (c == -1) fail_here(std::string("EOF while parsing ") + what);
  if (c == ',') {
    ++pos_;
    return true;
  }
  if (c == close) {
    ++pos_;
    return false;
  }
  fail_here(close == ']' ? "expected `,` or `]`" : "expected `,` or `}`");
}

void JsonTextReader::colon() {
  skip_ws();
  const int c = peek();
  if (c == -1) fail_here("EOF while parsing an object");
  if (c != ':') fail_here("expected `:`");
  ++pos_;
}

void JsonTextReader::expect_end() {
  skip_ws();
  if (!at_end()) fail_here("trailing characters");
}

// After the opening quote; consumes the closing one.
std::string JsonTextReader::string_body() {
  std::string out;
  while (true) {
    if (at_end()) fail_here("EOF while parsing a string");
    const char c = text_[pos_];
    if (c == '"') {
      ++pos_;
      // UTF-8 is checked once over the decoded string, so the fault is placed after the closing
      // quote and not at the bad byte.
      if (!is_valid_utf8(out)) fail_after("invalid escape or invalid UTF-8 in string");
      return out;
    }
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
        // hex4() already left the cursor behind the last digit, so the step at the end of the loop
        // must be skipped.
        continue;
      }
      default: fail_here("invalid escape");
    }
    ++pos_;
  }
}

// Compares byte by byte so that the cursor stops on the first wrong one. What follows the word is
// left to the next check: "truex" yields true, then fails on the x.
Json JsonTextReader::literal(std::string_view word, Json result) {
  for (char expected : word) {
    if (at_end()) fail_here("EOF while parsing a value");
    if (text_[pos_] != expected) fail_here("expected ident");
    ++pos_;
  }
  return result;
}

Json JsonTextReader::number() {
  const std::size_t start = pos_;
  bool is_float = false;
  // peek() gives -1 at the end of the text, so the digit loops stop there without a bounds test of
  // their own.
  auto digit = [this] { return peek() >= '0' && peek() <= '9'; };
  if (peek() == '-') ++pos_;
  if (at_end()) fail_here("EOF while parsing a value");
  // A leading zero stands alone: in 01 the number ends after the 0, and the 1 is refused by
  // whatever is expected next.
  if (peek() == '0') {
    ++pos_;
  } else if (digit()) {
    while (digit()) ++pos_;
  } else {
    fail_here("invalid number");
  }
  if (peek() == '.') {
    is_float = true;
    ++pos_;
    if (!digit()) fail_here(at_end() ? "EOF while parsing a value" : "invalid number");
    while (digit()) ++pos_;
  }
  if (peek() == 'e' || peek() == 'E') {
    is_float = true;
    ++pos_;
    if (peek() == '+' || peek() == '-') ++pos_;
    if (!digit()) fail_here(at_end() ? "EOF while parsing a value" : "invalid number");
    while (digit()) ++pos_;
  }
  const std::string_view digits = text_.substr(start, pos_ - start);
  const char* first = digits.data();
  const char* last = digits.data() + digits.size();
  // Negative integers are stored as signed and the others as unsigned, which the typed readers
  // tell apart. One that fits neither falls through to a double: 18446744073709551616 becomes
  // about 1.8e19.
  if (!is_float) {
    if (digits[0] == '-') {
      std::int64_t n = 0;
      auto [p, ec] = std::from_chars(first, last, n);
      if (ec == std::errc() && p == last) return Json(n);
    } else {
      std::uint64_t n = 0;
      auto [p, ec] = std::from_chars(first, last, n);
      if (ec == std::errc() && p == last) return Json(n);
    }
  }
  double d = 0;
  auto [p, ec] = std::from_chars(first, last, d);
  // A number too large for a double, such as 1e400, is refused rather than read as infinity.
  if (ec != std::errc()) fail_after("number out of range");
  (void)p;
  return Json(d);
}

// Takes exactly four digits of either case and stops behind them, so 00e9 gives 0xE9. A bad digit
// stays under the cursor for the fault's position.
char32_t JsonTextReader::hex4() {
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

// The end check sits inside run() so that its fault is returned like the others: "1 2" fails on
// the 2 although the 1 was read.
std::variant<Json, JsonFault> read_strict_json(std::string_view text, JsonTextRules rules) {
  JsonTextReader reader(text, rules);
  return reader.run([](JsonTextReader& r) {
    Json v = r.value(0);
    r.expect_end();
    return v;
  });
}

}  // namespace tabulo

namespace tabulo {

Result<Json> read_strict_json_value(std::string_view text, JsonTextRules rules) {
  auto read = read_strict_json(text, rules);
  if (auto* fault = std::get_if<JsonFault>(&read)) return fail(std::move(fault->description));
  return std::move(std::get<Json>(read));
}

}  // namespace tabulo
