/*
 * Turns a query result into CSV text built up in one string. csv_text goes through the column
 * names and then the rows, and passes each value to append_field, which works in a fixed order:
 * line breaks, then the formula guard, then quoting. The guard relies on looks_like_formula, where
 * the small Scan parser keeps signed clock times and intervals from being taken for formulas.
 */
#include "db/transfer/csv_export.h"

#include <optional>
#include <string_view>

#include "util/numbers.h"

namespace tabulo {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads a value from the front of a text, advancing `at` past what matched; each returns false (with `at`
// anywhere) when the text does not continue as it expects.
struct Scan {
  std::string_view s;
  std::size_t at = 0;

  bool end() const { return at == s.size(); }
  bool eat(char c) {
    if (at < s.size() && s[at] == c) {
      ++at;
      return true;
    }
    return false;
  }
  void sign() {
    if (!eat('+')) eat('-');
  }
  // Takes the full run of digits and returns its length, so callers can demand exactly two: 1:234
  // fails as a clock.
  std::size_t digits() {
    const std::size_t from = at;
    while (at < s.size() && is_digit(s[at])) ++at;
    return at - from;
  }
  bool word(std::string_view w) {
    if (s.substr(at, w.size()) != w) return false;
    at += w.size();
    return true;
  }
  // [+-]?\d+:\d{2}(:\d{2}(\.\d+)?)?
  bool clock() {
    sign();
    if (digits() == 0 || !eat(':') || digits() != 2) return false;
    if (eat(':')) {
      if (digits() != 2) return false;
      if (eat('.') && digits() == 0) return false;
    }
    return true;
  }
  // [+-]?\d+ (years?|mons?|days?)
  bool span_part() {
    sign();
    if (digits() == 0 || !eat(' ')) return false;
    if (!word("year") && !word("mon") && !word("day")) return false;
    eat('s');
    return true;
  }
};

bool whole(std::string_view s, bool (Scan::*read)()) {
  Scan sc{s};
  return (sc.*read)() && sc.end();
}

// A clock time alone, or span parts separated by blanks with an optional clock time after them.
bool time_span(std::string_view s) {
  if (whole(s, &Scan::clock)) return true;
  Scan sc{s};
  if (!sc.span_part()) return false;
  while (!sc.end()) {
    if (!sc.eat(' ')) return false;
    const std::size_t part = sc.at;
    if (sc.span_part()) continue;
    // With -1 days +02:00:00, span_part takes +02 after the blank and fails at the colon, so the
    // position must go back to the plus sign before clock reads the rest.
    sc.at = part;
    return sc.clock() && sc.end();
  }
  return true;
}

bool formula_start(char c) { return c == '=' || c == '+' || c == '-' || c == '@' || c == '\t' || c == '\r'; }

// A value a spreadsheet would run as a formula. Numbers, dates and times are data whatever their sign:
// -.5, -Infinity, MySQL TIME -01:00:00, PostgreSQL intervals such as -1 days +02:00:00.
bool looks_like_formula(std::string_view text) {
  if (text.empty() || !formula_start(text[0])) return false;
  return !parses_as_float(text) && !time_span(text);
}

void append_field(std::string& out, std::optional<std::string_view> value, const CsvWriteOptions& o, bool alone) {
  if (!value) {
    if (!o.null_as_empty) out += "NULL";
    return;
  }
  std::string_view text = *value;
  // text is a view that may come to point into this string or into guarded, so both must live
  // until the field is written.
  std::string changed;
  if (o.line_break_to_space && text.find('\n') != std::string_view::npos) {
    changed.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
      // The pair gives one blank; a carriage return without a line feed after it is kept and leads
      // to quoting below.
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
        changed += ' ';
        ++i;
      } else if (text[i] == '\n') {
        changed += ' ';
      } else {
        changed += text[i];
      }
    }
    text = changed;
  }
  std::string guarded;
  // The check sees the text after line breaks were replaced: =1+1 becomes '=1+1, while -5 parses
  // as a number and stays.
  if (o.escape_formulas && looks_like_formula(text)) {
    guarded.reserve(text.size() + 1);
    guarded += '\'';
    guarded += text;
    text = guarded;
  }
  // An empty text alone on its line needs the quotes, because CsvReader takes an unquoted empty
  // line for no record.
  const bool quote = text.find(o.delimiter) != std::string_view::npos || text.find_first_of("\"\n\r") != std::string_view::npos ||
                     (alone && text.empty());
  if (!quote) {
    out += text;
    return;
  }
  out += '"';
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

}  // namespace

std::string csv_text(const QueryResult& result, const CsvWriteOptions& options,
                     const std::function<void(std::size_t)>& on_rows) {
  std::string out;
  // Only an estimate: if quoting needs more room, the string grows.
  out.reserve(result.rows.byte_size() + result.rows.cell_count() * 2 + 64);
  const std::size_t width = result.columns.size();
  const bool alone = width == 1;
  if (options.header) {
    for (std::size_t c = 0; c < width; ++c) {
      if (c > 0) out += options.delimiter;
      append_field(out, std::string_view(result.columns[c].name), options, alone);
    }
    out += '\n';
  }
  for (std::size_t r = 0; r < result.rows.size(); ++r) {
    const auto row = result.rows[r];
    const bool row_alone = row.size() == 1;
    for (std::size_t c = 0; c < row.size(); ++c) {
      if (c > 0) out += options.delimiter;
      append_field(out, row[c], options, row_alone);
    }
    out += '\n';
    if (on_rows && (r + 1) % kCsvProgressRows == 0) on_rows(r + 1);
  }
  // Skipped when the loop has just reported the same number: 25000 rows report 10000, 20000 and
  // 25000, but 20000 rows report 20000 once. An empty result reports 0.
  if (on_rows && (result.rows.size() == 0 || result.rows.size() % kCsvProgressRows != 0)) on_rows(result.rows.size());
  return out;
}

}  // namespace tabulo
