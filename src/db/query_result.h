#pragma once
// What every statement run on a database gives back, whatever the driver: one QueryResult per result set or
// statement, its columns as ColumnMeta, and every cell as text or null.
//
// The cells of a result set live in one buffer (ResultRows) rather than one string per cell: a page of
// 100,000 rows stays close to the size of its text, and replies are written straight from it.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"

namespace tabulo {

struct ColumnMeta {
  std::string name;
  std::string type_name;  // may be empty

  bool operator==(const ColumnMeta&) const = default;
};

// One cell as callers read it: text, or null for SQL NULL.
using CellView = std::optional<std::string_view>;
// A row of owned cells, for small results (catalogue answers) and for building results by hand.
using TextCell = std::optional<std::string>;
using TextRow = std::vector<TextCell>;
using TextRows = std::vector<TextRow>;

// The rows of one result set. Cells are stored back to back in one byte buffer; every cell remembers where
// it ends within its row (4 bytes, whether it is null in the top bit); every row remembers where its text and
// its first cell are. A row's text is under 2 GiB (a longer row throws std::length_error).
class ResultRows {
 public:
  class Row {
   public:
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    CellView operator[](std::size_t column) const {
      const std::uint32_t end = rows_->cell_end_[first_ + column];
      if ((end & kNullBit) != 0) return std::nullopt;
      const std::uint32_t begin = column == 0 ? 0 : (rows_->cell_end_[first_ + column - 1] & ~kNullBit);
      return std::string_view(rows_->bytes_.data() + base_ + begin, end - begin);
    }
    // An owned copy of the cells.
    TextRow to_vector() const;

   private:
    friend class ResultRows;
    Row(const ResultRows* rows, std::size_t base, std::size_t first, std::size_t count)
        : rows_(rows), base_(base), first_(first), count_(count) {}
    const ResultRows* rows_;
    std::size_t base_;
    std::size_t first_;
    std::size_t count_;
  };

  ResultRows() = default;
  ResultRows(std::initializer_list<TextRow> rows);

  std::size_t size() const { return row_first_.size(); }
  bool empty() const { return row_first_.empty(); }
  Row operator[](std::size_t row) const;
  std::size_t cell_count() const { return cell_end_.size(); }
  std::size_t byte_size() const { return bytes_.size(); }
  std::size_t null_count() const;

  // Building: start a row, then add its cells in column order. Text must already be valid UTF-8.
  void begin_row() {
    row_base_.push_back(bytes_.size());
    row_first_.push_back(cell_end_.size());
  }
  void add_cell(std::string_view text) {
    bytes_.append(text);
    end_cell(0);
  }
  // Adds the bytes as text, replacing ill-formed UTF-8 with U+FFFD.
  void add_cell_lossy(std::string_view bytes);
  void add_null() { end_cell(kNullBit); }
  void add_row(const TextRow& row);
  void reserve(std::size_t rows, std::size_t cells, std::size_t bytes);
  void shrink_to_fit();

  TextRows to_vectors() const;
  bool operator==(const ResultRows& other) const { return to_vectors() == other.to_vectors(); }

 private:
  static constexpr std::uint32_t kNullBit = std::uint32_t{1} << 31;
  void end_cell(std::uint32_t null_bit) {
    const std::size_t in_row = bytes_.size() - row_base_.back();
    if (in_row >= kNullBit) throw_row_too_long();
    cell_end_.push_back(static_cast<std::uint32_t>(in_row) | null_bit);
  }
  [[noreturn]] static void throw_row_too_long();

  std::string bytes_;
  std::vector<std::uint32_t> cell_end_;  // end of each cell within its row's text, top bit set for null
  std::vector<std::size_t> row_base_;    // where each row's text starts in bytes_
  std::vector<std::size_t> row_first_;   // index of each row's first cell
};

struct QueryResult {
  std::vector<ColumnMeta> columns;
  ResultRows rows;
  std::optional<std::uint64_t> affected;  // only for a result without columns
  double elapsed_ms = 0;                  // the whole runner call; the same in every result of one call

  bool operator==(const QueryResult&) const = default;
};

// A bound on what one run may read: rows and bytes of cell text, over all its result sets. A runner given one
// checks it as rows arrive and ends the run with result_limit_error() once either is passed, so that memory
// stays near the bound rather than near the result's size.
struct ResultLimit {
  std::uint64_t max_rows = 0;
  std::uint64_t max_bytes = 0;

  bool passed_by(std::uint64_t rows, std::uint64_t bytes) const { return rows > max_rows || bytes > max_bytes; }
};
std::string result_limit_error(const ResultLimit& limit);

// JSON forms: {"columns":[{"name":…,"typeName":…}],"rows":[[…]],"affected":…,"elapsedMs":…}.
void to_json(Json& out, const ColumnMeta& column);
void to_json(Json& out, const QueryResult& result);

// Writes the compact JSON text of a list of results directly (no intermediate JSON tree), exactly as
// to_compact() would write the list.
void append_query_results_json(std::string& out, const std::vector<QueryResult>& results);
// The same for one result, written as its object alone.
void append_query_result_json(std::string& out, const QueryResult& result);
std::string query_results_json(const std::vector<QueryResult>& results);

// The rows of a result set widened with null cells to at least 16 cells each, so catalogue readers may read
// any of the first 16 positions.
TextRows padded_rows(const ResultRows& rows);

}  // namespace tabulo
