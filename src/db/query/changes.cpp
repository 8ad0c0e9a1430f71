#include "db/query/changes.h"

#include "db/sql_quote.h"

namespace tabulo {

CellValue JsonRead<CellValue>::read(const Json& v) {
  RecordReader r(v, "CellValue");
  CellValue cell;
  cell.column = r.required<std::string>("column");
  cell.value = r.optional<std::optional<std::string>>("value", std::nullopt);
  cell.use_default = r.optional<bool>("default", false);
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

std::string value_sql(Driver driver, const CellValue& cell) {
  if (cell.use_default) return "DEFAULT";
  if (!cell.value) return "NULL";
  return sql_literal(driver, *cell.value);
}

std::string key_conditions(Driver driver, const std::vector<CellValue>& key) {
  std::string out;
  for (const auto& cell : key) {
    if (!out.empty()) out += " AND ";
    const std::string column = quote_ident(driver, cell.column);
    out += column;
    if (!cell.value) {
      out += " IS NULL";
    } else if (driver == Driver::Mysql) {
      // MySQL's "=" follows the column's collation (case, accents, trailing blanks), so the row's text is also
      // compared byte for byte; the first test keeps the key's index usable.
      out += " = " + sql_literal(driver, *cell.value) + " AND CAST(CONVERT(" + column +
             " USING utf8mb4) AS BINARY) = X'" + hex_upper(*cell.value) + "'";
    } else {
      out += " = " + sql_literal(driver, *cell.value);
    }
  }
  return out;
}

Result<std::string> change_statement(Driver driver, const Change& change) {
  const std::string table = qualified_name(driver, change.schema, change.table);
  switch (change.kind) {
    case ChangeKind::Update: {
      if (change.values.empty()) return fail("update has no values");
      if (change.key.empty()) return fail("update has no row key");
      std::string sets;
      for (const auto& cell : change.values) {
        if (!sets.empty()) sets += ", ";
        sets += quote_ident(driver, cell.column) + " = " + value_sql(driver, cell);
      }
      return "UPDATE " + table + " SET " + sets + " WHERE " + key_conditions(driver, change.key) + ";";
    }
    case ChangeKind::Insert: {
      if (change.values.empty()) {
        return driver == Driver::Mysql ? "INSERT INTO " + table + " () VALUES ();"
                                       : "INSERT INTO " + table + " DEFAULT VALUES;";
      }
      std::string columns;
      std::string values;
      for (const auto& cell : change.values) {
        if (!columns.empty()) {
          columns += ", ";
          values += ", ";
        }
        columns += quote_ident(driver, cell.column);
        values += value_sql(driver, cell);
      }
      return "INSERT INTO " + table + " (" + columns + ") VALUES (" + values + ");";
    }
    case ChangeKind::Delete:
      if (change.key.empty()) return fail("delete has no row key");
      return "DELETE FROM " + table + " WHERE " + key_conditions(driver, change.key) + ";";
  }
  return fail("unknown change");
}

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
