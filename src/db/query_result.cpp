#include "db/query_result.h"

#include <charconv>
#include <cstring>

#include "util/utf8.h"

namespace tabulo {

TextRow ResultRows::Row::to_vector() const {
  TextRow out;
  out.reserve(count_);
  for (std::size_t i = 0; i < count_; ++i) {
    CellView c = (*this)[i];
    out.push_back(c ? TextCell(std::string(*c)) : std::nullopt);
  }
  return out;
}

ResultRows::ResultRows(std::initializer_list<TextRow> rows) {
  for (const auto& row : rows) add_row(row);
}

ResultRows::Row ResultRows::operator[](std::size_t row) const {
  const std::size_t first = row_first_[row];
  const std::size_t next = row + 1 < row_first_.size() ? row_first_[row + 1] : cell_end_.size();
  return Row(this, first, next - first);
}

void ResultRows::add_cell_lossy(std::string_view bytes) {
  append_utf8_lossy(bytes_, bytes);
  cell_end_.push_back(bytes_.size());
}

void ResultRows::add_row(const TextRow& row) {
  begin_row();
  for (const auto& cell : row) {
    if (cell) {
      add_cell_lossy(*cell);
    } else {
      add_null();
    }
  }
}

void ResultRows::reserve(std::size_t rows, std::size_t cells, std::size_t bytes) {
  row_first_.reserve(rows);
  cell_end_.reserve(cells);
  bytes_.reserve(bytes);
}

void ResultRows::shrink_to_fit() {
  row_first_.shrink_to_fit();
  cell_end_.shrink_to_fit();
  bytes_.shrink_to_fit();
}

TextRows ResultRows::to_vectors() const {
  TextRows out;
  out.reserve(size());
  for (std::size_t r = 0; r < size(); ++r) out.push_back((*this)[r].to_vector());
  return out;
}

void to_json(Json& out, const ColumnMeta& column) {
  out = Json::object();
  out["name"] = column.name;
  out["typeName"] = column.type_name;
}

void to_json(Json& out, const QueryResult& result) {
  out = Json::object();
  Json columns = Json::array();
  for (const auto& c : result.columns) columns.push_back(Json(c));
  out["columns"] = std::move(columns);
  Json rows = Json::array();
  for (std::size_t r = 0; r < result.rows.size(); ++r) {
    auto row = result.rows[r];
    Json cells = Json::array();
    for (std::size_t i = 0; i < row.size(); ++i) {
      CellView c = row[i];
      cells.push_back(c ? Json(std::string(*c)) : Json(nullptr));
    }
    rows.push_back(std::move(cells));
  }
  out["rows"] = std::move(rows);
  out["affected"] = result.affected ? Json(*result.affected) : Json(nullptr);
  out["elapsedMs"] = result.elapsed_ms;
}

namespace {

// True when one of the eight bytes of `w` needs an escape: below 0x20, a double quote or a backslash.
inline bool needs_escape(std::uint64_t w) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t highs = 0x8080808080808080ULL;
  const std::uint64_t below_space = (w - ones * 0x20) & ~w & highs;
  const std::uint64_t q = w ^ (ones * '"');
  const std::uint64_t quote = (q - ones) & ~q & highs;
  const std::uint64_t b = w ^ (ones * '\\');
  const std::uint64_t backslash = (b - ones) & ~b & highs;
  return (below_space | quote | backslash) != 0;
}

// The escapes of the compact writer: quote, backslash, the five short control escapes, \u00xx for the other
// control characters; everything else (valid UTF-8) unchanged.
void append_json_string(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    if (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      if (!needs_escape(w)) {
        i += 8;
        continue;
      }
    }
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    out.append(s.data() + run, i - run);
    run = i + 1;
    ++i;
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default:
        out.append("\\u00");
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 0x0f]);
    }
  }
  out.append(s.data() + run, n - run);
  out.push_back('"');
}

std::size_t estimated_size(const QueryResult& r) {
  // Text, quotes and commas of every cell, plus a little for escapes.
  return 96 + r.rows.byte_size() + r.rows.byte_size() / 16 + r.rows.cell_count() * 3 + r.rows.size() * 3 +
         r.columns.size() * 40;
}

}  // namespace

void append_query_results_json(std::string& out, const std::vector<QueryResult>& results) {
  std::size_t want = out.size() + 2;
  for (const auto& r : results) want += estimated_size(r);
  out.reserve(want);
  out.push_back('[');
  bool first_result = true;
  for (const auto& r : results) {
    if (!first_result) out.push_back(',');
    first_result = false;
    out.append("{\"columns\":[");
    for (std::size_t i = 0; i < r.columns.size(); ++i) {
      if (i > 0) out.push_back(',');
      out.append("{\"name\":");
      append_json_string(out, r.columns[i].name);
      out.append(",\"typeName\":");
      append_json_string(out, r.columns[i].type_name);
      out.push_back('}');
    }
    out.append("],\"rows\":[");
    for (std::size_t ri = 0; ri < r.rows.size(); ++ri) {
      if (ri > 0) out.push_back(',');
      out.push_back('[');
      auto row = r.rows[ri];
      for (std::size_t ci = 0; ci < row.size(); ++ci) {
        if (ci > 0) out.push_back(',');
        CellView c = row[ci];
        if (c) {
          append_json_string(out, *c);
        } else {
          out.append("null");
        }
      }
      out.push_back(']');
    }
    out.append("],\"affected\":");
    if (r.affected) {
      char buf[24];
      auto res = std::to_chars(buf, buf + sizeof buf, *r.affected);
      out.append(buf, res.ptr);
    } else {
      out.append("null");
    }
    out.append(",\"elapsedMs\":");
    out.append(to_compact(Json(r.elapsed_ms)));
    out.push_back('}');
  }
  out.push_back(']');
}

std::string query_results_json(const std::vector<QueryResult>& results) {
  std::string out;
  append_query_results_json(out, results);
  return out;
}

namespace {

// 100000 as "100,000".
std::string grouped(std::uint64_t n) {
  std::string digits = std::to_string(n);
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

}  // namespace

std::string result_limit_error(const ResultLimit& limit) {
  return "The result is larger than the limit of " + grouped(limit.max_rows) + " rows or " +
         grouped(limit.max_bytes / (1024 * 1024)) +
         " MB, whichever comes first; narrow the query or add a LIMIT";
}

TextRows padded_rows(const ResultRows& rows) {
  TextRows out = rows.to_vectors();
  for (auto& row : out) {
    if (row.size() < 16) row.resize(16);
  }
  return out;
}

}  // namespace tabulo
