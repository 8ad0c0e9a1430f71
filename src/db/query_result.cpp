/*
 * Stores result rows compactly and writes results as JSON. ResultRows keeps cell text in one
 * buffer with index arrays beside it, and rows and cells are handed out as views into them. JSON
 * is produced in two ways: the to_json functions build a Json tree, while
 * append_query_results_json writes text straight into a string, so a field added to one has to be
 * added to the other. The direct path makes room first and then writes through a raw pointer, so
 * each write depends on the space reserved before it.
 */
#include "db/query_result.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <stdexcept>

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
  // A row ends where the next begins, and the last row ends with the cells stored so far. With row
  // starts 0 and 3 and five cells, row 1 has two. `row` must be below size(), as nothing here
  // checks it.
  const std::size_t next = row + 1 < row_first_.size() ? row_first_[row + 1] : cell_end_.size();
  return Row(this, row_base_[row], first, next - first);
}

void ResultRows::add_cell_lossy(std::string_view bytes) {
  append_utf8_lossy(bytes_, bytes);
  end_cell(0);
}

std::size_t ResultRows::null_count() const {
  std::size_t n = 0;
  // The top bit of a cell's 32-bit end marks a null, so the shift adds 1 for a null and 0
  // otherwise. The other 31 bits hold the position, hence the 2 GiB limit of a row.
  for (const std::uint32_t end : cell_end_) n += end >> 31;
  return n;
}

void ResultRows::throw_row_too_long() { throw std::length_error("a row of a result holds 2 GiB of text or more"); }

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
  row_base_.reserve(rows);
  row_first_.reserve(rows);
  cell_end_.reserve(cells);
  bytes_.reserve(bytes);
}

void ResultRows::shrink_to_fit() {
  row_base_.shrink_to_fit();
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
      // A null cell becomes JSON null and so stays distinct from an empty string.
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
  // Subtracting 0x20 sets a byte's high bit when the byte was smaller: 0x1f becomes 0xff. `~w`
  // drops bytes from 0x80 up, so UTF-8 passes. A borrow may mark a neighbour of a real hit but
  // cannot arise without one, so the yes or no answer is exact.
  const std::uint64_t below_space = (w - ones * 0x20) & ~w & highs;
  // The XOR turns each double quote into a zero byte, which the next line detects; the backslash
  // is found in the same way.
  const std::uint64_t q = w ^ (ones * '"');
  const std::uint64_t quote = (q - ones) & ~q & highs;
  const std::uint64_t b = w ^ (ones * '\\');
  const std::uint64_t backslash = (b - ones) & ~b & highs;
  return (below_space | quote | backslash) != 0;
}

// The escapes of the compact writer: quote, backslash, the five short control escapes, \u00xx for the other
// control characters; everything else (valid UTF-8) unchanged. Writes at `p`, which has room for six bytes per
// byte of `s` and two more; returns the end.
char* write_json_string(char* p, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  *p++ = '"';
  // `run` is the start of the bytes not yet copied. Plain text is only stepped over and then
  // copied in one piece by `flush`.
  std::size_t run = 0;
  std::size_t i = 0;
  const std::size_t n = s.size();
  auto flush = [&](std::size_t to) {
    std::memcpy(p, s.data() + run, to - run);
    p += to - run;
  };
  while (i < n) {
    // Eight bytes are skipped at once when none needs an escape. Otherwise, and for the last seven
    // bytes or fewer, the single byte at `i` is tested below.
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
    // The pending text must go out before the escape, and `run` then skips the escaped byte. For
    // ab"c this writes ab, then \", and c follows with the last flush.
    flush(i);
    run = i + 1;
    ++i;
    *p++ = '\\';
    switch (c) {
      case '"': *p++ = '"'; break;
      case '\\': *p++ = '\\'; break;
      case '\b': *p++ = 'b'; break;
      case '\f': *p++ = 'f'; break;
      case '\n': *p++ = 'n'; break;
      case '\r': *p++ = 'r'; break;
      case '\t': *p++ = 't'; break;
      default:
        std::memcpy(p, "u00", 3);
        p += 3;
        *p++ = hex[c >> 4];
        *p++ = hex[c & 0x0f];
    }
  }
  flush(n);
  *p++ = '"';
  return p;
}

void append_json_string(std::string& out, std::string_view s) {
  const std::size_t at = out.size();
  // Makes room for the worst case, then cuts back to what was written. `at` is an offset because
  // the resize may move the buffer.
  out.resize(at + s.size() * 6 + 2);
  char* end = write_json_string(out.data() + at, s);
  out.resize(static_cast<std::size_t>(end - out.data()));
}

std::size_t estimated_size(const QueryResult& r) {
  // Text, quotes and commas of every cell, plus a little for escapes.
  return 96 + r.rows.byte_size() + r.rows.byte_size() / 16 + r.rows.cell_count() * 3 + r.rows.size() * 3 +
         r.columns.size() * 40;
}

// Writes the rows as "[…],[…]" at the end of `out`. The text is written through a pointer into room made
// ahead, not a character at a time: the exact size without escapes and a little for them, grown only when
// escapes need more (the room is filled, so room never used would be memory taken for nothing).
void append_rows_json(std::string& out, const ResultRows& rows) {
  std::size_t at = out.size();
  const std::size_t nulls = rows.null_count();
  // A text cell costs two quotes and a comma, a null "null" and a comma, a row two brackets and a
  // comma. One row of "ab" and null counts 2 + 3 + 5 + 3 = 13, for the 11 characters of
  // ["ab",null].
  const std::size_t plain = rows.byte_size() + (rows.cell_count() - nulls) * 3 + nulls * 5 + rows.size() * 3;
  out.resize(at + plain + plain / 64 + 64);
  char* p = out.data() + at;
  char* end = out.data() + out.size();
  auto ensure = [&](std::size_t need) {
    if (static_cast<std::size_t>(end - p) >= need) return;
    // Resizing may move the text, so the position is kept as an offset and both pointers are set
    // again. Growing by at least half keeps repeated growth rare.
    at = static_cast<std::size_t>(p - out.data());
    out.resize(std::max(out.size() + out.size() / 2, at + need + 64));
    p = out.data() + at;
    end = out.data() + out.size();
  };
  for (std::size_t ri = 0; ri < rows.size(); ++ri) {
    auto row = rows[ri];
    ensure(3);
    if (ri > 0) *p++ = ',';
    *p++ = '[';
    for (std::size_t ci = 0; ci < row.size(); ++ci) {
      CellView c = row[ci];
      // The two extra bytes are for the comma before the cell and the "]" after the last one,
      // which is written without a check of its own.
      ensure((c ? c->size() * 6 + 2 : 4) + 2);
      if (ci > 0) *p++ = ',';
      if (c) {
        p = write_json_string(p, *c);
      } else {
        std::memcpy(p, "null", 4);
        p += 4;
      }
    }
    *p++ = ']';
  }
  // Removes the unused room, which would otherwise stay in the text as zero bytes.
  out.resize(static_cast<std::size_t>(p - out.data()));
}

}  // namespace

void append_query_result_json(std::string& out, const QueryResult& r) {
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
    append_rows_json(out, r.rows);
    out.append("],\"affected\":");
    if (r.affected) {
      char buf[24];
      auto res = std::to_chars(buf, buf + sizeof buf, *r.affected);
      out.append(buf, res.ptr);
    } else {
      out.append("null");
    }
    out.append(",\"elapsedMs\":");
    // The Json writer formats this number so that it reads the same as in the tree form.
    out.append(to_compact(Json(r.elapsed_ms)));
    out.push_back('}');
}

void append_query_results_json(std::string& out, const std::vector<QueryResult>& results) {
  std::size_t want = out.size() + 2;
  for (const auto& r : results) want += estimated_size(r);
  // One reservation for all results avoids repeated copying; it is an estimate, and the string
  // still grows if the text is longer.
  out.reserve(want);
  out.push_back('[');
  bool first_result = true;
  for (const auto& r : results) {
    if (!first_result) out.push_back(',');
    first_result = false;
    append_query_result_json(out, r);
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
  // Working from the right leaves the positions still to come unshifted: 1234567 becomes 1234,567
  // and then 1,234,567.
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

}  // namespace

std::string result_limit_error(const ResultLimit& limit) {
  // The byte limit is shown in whole units of 1024 * 1024 bytes, rounded down.
  return "The result is larger than the limit of " + grouped(limit.max_rows) + " rows or " +
         grouped(limit.max_bytes / (1024 * 1024)) +
         " MB, whichever comes first; narrow the query or add a LIMIT";
}

TextRows padded_rows(const ResultRows& rows) {
  TextRows out = rows.to_vectors();
  for (auto& row : out) {
    // Short rows are filled with null cells so that the first sixteen can be read by index; longer
    // rows keep all their cells.
    if (row.size() < 16) row.resize(16);
  }
  return out;
}

}  // namespace tabulo
