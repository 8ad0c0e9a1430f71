#pragma once
// A result set as CSV text, written exactly as the page's own CSV writer writes it (the export dialog's file
// format), so that the core can write a large table's file without sending its rows through the page.

#include <cstddef>
#include <functional>
#include <string>

#include "db/query_result.h"

namespace tabulo {

struct CsvWriteOptions {
  std::string delimiter = ",";
  bool header = true;               // a first line of column names
  bool null_as_empty = true;        // NULL as an empty field, else the text NULL
  bool line_break_to_space = false; // "\r\n" and "\n" inside values become one blank
  bool escape_formulas = false;     // a value a spreadsheet would run as a formula gets a leading "'"
};

// One line per row (and the header), each ended by "\n". A field is quoted (quotes doubled) when it holds the
// delimiter, a quote, a line feed or a carriage return, or when it is the only field of its line and empty.
// `on_rows`, when given, receives the number of rows written so far every kCsvProgressRows rows and once at the end.
inline constexpr std::size_t kCsvProgressRows = 10000;
std::string csv_text(const QueryResult& result, const CsvWriteOptions& options,
                     const std::function<void(std::size_t)>& on_rows = {});

}  // namespace tabulo
