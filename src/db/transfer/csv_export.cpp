#include "db/transfer/csv_export.h"

#include <optional>
#include <string_view>

namespace tabulo {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// [+-]?\d+(\.\d+)?([eE][+-]?\d+)?, the whole text.
bool plain_number(std::string_view s) {
  std::size_t i = 0;
  auto digits = [&] {
    const std::size_t from = i;
    while (i < s.size() && is_digit(s[i])) ++i;
    return i > from;
  };
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  if (!digits()) return false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == s.size();
}

bool formula_start(char c) { return c == '=' || c == '+' || c == '-' || c == '@' || c == '\t' || c == '\r'; }

void append_field(std::string& out, std::optional<std::string_view> value, const CsvWriteOptions& o, bool alone) {
  if (!value) {
    if (!o.null_as_empty) out += "NULL";
    return;
  }
  std::string_view text = *value;
  std::string changed;
  if (o.line_break_to_space && text.find('\n') != std::string_view::npos) {
    changed.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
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
  if (o.escape_formulas && !text.empty() && formula_start(text[0]) && !plain_number(text)) {
    guarded.reserve(text.size() + 1);
    guarded += '\'';
    guarded += text;
    text = guarded;
  }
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
  if (on_rows && (result.rows.size() == 0 || result.rows.size() % kCsvProgressRows != 0)) on_rows(result.rows.size());
  return out;
}

}  // namespace tabulo
