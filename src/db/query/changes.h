#pragma once
// Row edits of the grid as records, and the one SQL statement that each becomes.

#include <optional>
#include <string>
#include <vector>

#include "json/read.h"
#include "profiles/connection_config.h"
#include "util/result.h"

namespace tabulo {

struct CellValue {
  std::string column;
  std::optional<std::string> value;  // null stands for SQL NULL
  bool use_default = false;          // the column's default instead of a value
  bool binary = false;               // a MySQL binary or BIT column: the value is "0x…" or a number
};

enum class ChangeKind { Update, Insert, Delete };

struct Change {
  ChangeKind kind = ChangeKind::Update;
  std::string schema;  // empty: the table name is written unqualified
  std::string table;
  std::vector<CellValue> key;     // identifies the row (update, delete)
  std::vector<CellValue> values;  // cells to write (update, insert)
};

template <>
struct JsonRead<CellValue> {
  static CellValue read(const Json& v);
};
template <>
struct JsonRead<ChangeKind> {
  static ChangeKind read(const Json& v);
};
template <>
struct JsonRead<Change> {
  static Change read(const Json& v);
};

// The literal of a binary value's text: X'…' for "0x" and hexadecimal digits (an odd count gains a leading 0), a
// decimal number of at most 20 digits without leading zeros (a BIT value) as it stands; none for other text.
std::optional<std::string> binary_text_literal(std::string_view text);

// The literal of a binary cell: the hexadecimal literal X'…' of its text "0x…" (an odd digit count gains a
// leading 0), a number (a BIT value) as it stands, the empty text as ''; any other text is refused with a
// message naming the column.
Result<std::string> binary_literal(const CellValue& cell);

// DEFAULT, NULL or the literal of the value; on MySQL a binary cell as its hexadecimal literal.
Result<std::string> value_sql(Driver driver, const CellValue& cell);

// The WHERE condition of the key cells, joined with " AND ".
Result<std::string> key_conditions(Driver driver, const std::vector<CellValue>& key);

// One statement ending in ";", or "update has no values", "update has no row key", "delete has no row key".
Result<std::string> change_statement(Driver driver, const Change& change);

// The statements of every change in order; the first change that cannot be written ends it with its message.
Result<std::vector<std::string>> change_statements(Driver driver, const std::vector<Change>& changes);

}  // namespace tabulo
