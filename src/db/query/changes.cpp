/*
 * Turns row changes read from JSON into one SQL statement each, in the dialect of the given
 * driver. The JSON readers fill the change records, change_statements walks them in order, and
 * change_statement puts each together from value_sql for the values and key_conditions for the
 * WHERE clause. Nothing here talks to a server or keeps state. An error from any step passes up
 * unchanged and ends the whole list, so a caller gets either every statement or none.
 */
#include "db/query/changes.h"

#include <algorithm>

#include "db/driver_ops.h"
#include "db/sql_quote.h"

namespace tabulo {

// Only the column name is required. A cell without "value" holds no value, which value_sql writes
// as NULL, unlike an empty string.
CellValue JsonRead<CellValue>::read(const Json& v) {
  RecordReader r(v, "CellValue");
  CellValue cell;
  cell.column = r.required<std::string>("column");
  cell.value = r.optional<std::optional<std::string>>("value", std::nullopt);
  cell.use_default = r.optional<bool>("default", false);
  cell.binary = r.optional<bool>("binary", false);
  return cell;
}

ChangeKind JsonRead<ChangeKind>::read(const Json& v) {
  if (!v.is_string()) throw_invalid_type(v, "variant identifier");
  const auto& s = v.get_ref<const std::string&>();
  if (s == "update") return ChangeKind::Update;
  if (s == "insert") return ChangeKind::Insert;
  if (s == "delete") return ChangeKind::Delete;
  throw JsonReadError("unknown variant `" + s + "`, expected one of `update`, `insert`, `delete`");
}

// A missing key or value list reads as empty here; change_statement decides which kinds may have
// one empty.
Change JsonRead<Change>::read(const Json& v) {
  RecordReader r(v, "Change");
  Change change;
  change.kind = r.required<ChangeKind>("kind");
  change.schema = r.required<std::string>("schema");
  change.table = r.required<std::string>("table");
  change.key = r.optional<std::vector<CellValue>>("key", {});
  change.values = r.optional<std::vector<CellValue>>("values", {});
  return change;
}

// The result goes into the statement without further quoting, so only plain digits or a rebuilt
// hexadecimal literal may come out. "255" stays 255, "0xabc" becomes X'0ABC', "0x" becomes X'',
// and "007" gives nothing.
std::optional<std::string> binary_text_literal(std::string_view text) {
  auto all = [](std::string_view s, auto pred) { return std::all_of(s.begin(), s.end(), pred); };
  auto decimal = [](char c) { return c >= '0' && c <= '9'; };
  // A number in decimal, at most 20 digits and without leading zeros, reads back as the same text.
  if (!text.empty() && text.size() <= 20 && (text == "0" || text[0] != '0') && all(text, decimal)) {
    return std::string(text);
  }
  if (text.size() < 2 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return std::nullopt;
  const std::string_view digits = text.substr(2);
  if (!all(digits, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); })) {
    return std::nullopt;
  }
  std::string out = "X'";
  // Hexadecimal digits pair up into bytes, so an odd count gets a zero in front, which keeps the
  // number the same: 0xF becomes X'0F'.
  if (digits.size() % 2 != 0) out.push_back('0');
  for (char c : digits) out.push_back(c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c);
  out.push_back('\'');
  return out;
}

// The cell must hold a value, as it is dereferenced unchecked; value_sql handles NULL before
// calling this.
Result<std::string> binary_literal(const CellValue& cell) {
  const std::string& text = *cell.value;
  if (text.empty()) return std::string("''");
  if (auto literal = binary_text_literal(text)) return std::move(*literal);
  // The message names the column in double quotes, as the page's messages do.
  return fail("Column " + quote_doubling('"', cell.column) +
              " holds binary data: write its value as 0x and hexadecimal digits, such as 0xDEADBEEF, or as a number");
}

// The order matters: the default flag wins over any value, and NULL is settled before the two
// branches that dereference the value.
Result<std::string> value_sql(Driver driver, const CellValue& cell) {
  if (cell.use_default) return std::string("DEFAULT");
  if (!cell.value) return std::string("NULL");
  if (cell.binary && driver_ops(driver).binary_as_hex_text()) return binary_literal(cell);
  return sql_literal(driver, *cell.value);
}

// An empty key gives an empty string, which would leave WHERE without a condition, so
// change_statement refuses such a key first.
Result<std::string> key_conditions(Driver driver, const std::vector<CellValue>& key) {
  const DriverOps& ops = driver_ops(driver);
  std::string out;
  for (const auto& cell : key) {
    if (!out.empty()) out += " AND ";
    const std::string column = quote_ident(driver, cell.column);
    // In SQL a comparison with NULL is never true, so "= NULL" would match no row.
    if (!cell.value) {
      out += column + " IS NULL";
      continue;
    }
    CellValue value = cell;
    // DEFAULT has no meaning in a comparison; with the flag cleared, the key compares the cell's
    // value.
    value.use_default = false;
    auto literal = value_sql(driver, value);
    if (!literal) return std::move(literal).take_error();
    // A binary column compares bytes already; any other value is matched exactly as the driver can.
    out += cell.binary ? column + " = " + *literal : ops.exact_match_condition(column, *literal, *cell.value);
  }
  return out;
}

Result<std::string> change_statement(Driver driver, const Change& change) {
  const std::string table = qualified_name(driver, change.schema, change.table);
  const DriverOps& ops = driver_ops(driver);
  switch (change.kind) {
    case ChangeKind::Update: {
      if (change.values.empty()) return fail("update has no values");
      if (change.key.empty()) return fail("update has no row key");
      std::string sets;
      for (const auto& cell : change.values) {
        auto value = value_sql(driver, cell);
        if (!value) return std::move(value).take_error();
        if (!sets.empty()) sets += ", ";
        sets += quote_ident(driver, cell.column) + " = " + *value;
      }
      auto where = key_conditions(driver, change.key);
      if (!where) return std::move(where).take_error();
      // The driver's row limit follows the condition directly, so it has to bring its own leading
      // space.
      return "UPDATE " + table + " SET " + sets + " WHERE " + *where + std::string(ops.single_row_limit()) + ";";
    }
    case ChangeKind::Insert: {
      if (change.values.empty()) {
        return ops.insert_default_row_sql(table);
      }
      std::string columns;
      std::string values;
      for (const auto& cell : change.values) {
        // One test serves both lists, keeping each value at the same position as its column.
        if (!columns.empty()) {
          columns += ", ";
          values += ", ";
        }
        auto value = value_sql(driver, cell);
        if (!value) return std::move(value).take_error();
        columns += quote_ident(driver, cell.column);
        values += *value;
      }
      return "INSERT INTO " + table + " (" + columns + ") VALUES (" + values + ");";
    }
    case ChangeKind::Delete: {
      if (change.key.empty()) return fail("delete has no row key");
      auto where = key_conditions(driver, change.key);
      if (!where) return std::move(where).take_error();
      return "DELETE FROM " + table + " WHERE " + *where + std::string(ops.single_row_limit()) + ";";
    }
  }
  // Reached only when the kind holds a number outside the enumeration.
  return fail("unknown change");
}

// Statement i belongs to change i; apply_changes relies on this when it pairs them by index.
Result<std::vector<std::string>> change_statements(Driver driver, const std::vector<Change>& changes) {
  std::vector<std::string> out;
  out.reserve(changes.size());
  for (const auto& change : changes) {
    auto statement = change_statement(driver, change);
    if (!statement) return std::move(statement).take_error();
    out.push_back(std::move(statement).value());
  }
  return out;
}

}  // namespace tabulo
