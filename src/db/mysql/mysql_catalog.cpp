/*
 * Builds the catalogue statements for MySQL and MariaDB and turns their rows into the program's
 * own structures. Nothing here touches a connection: a caller runs the text one function returns
 * and hands the rows to the function that decodes them. Decoders read cells by position, so a
 * SELECT list and its decoder must change together. Names enter a statement either as string
 * literals through lit() or as quoted identifiers. The dialect is a parameter where the two
 * servers differ, and no state is kept between calls.
 */
#include "db/mysql/mysql_catalog.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "db/sql_quote.h"
#include "util/numbers.h"

namespace tabulo::mysql {
namespace {

std::string lit(std::string_view text) {
  return sql_literal(Driver::Mysql, text);
}

// Changes ASCII letters only, whatever the locale; the bytes of a UTF-8 sequence pass through
// untouched.
std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Gives the fewest digits that read back as the same double, without an exponent: 512 stays "512".
// The buffer has room for the largest finite double, which takes 309 digits in this notation.
std::string shortest(double v) {
  char buf[512];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (ec != std::errc()) return "?";
  return std::string(buf, end);
}

}  // namespace

std::string list_schemas_sql() {
  return "SHOW DATABASES";
}

// USE takes an identifier, so the name is quoted as one and not as a string literal.
std::string set_schema_sql(std::string_view schema) {
  return "USE " + quote_ident(Driver::Mysql, schema);
}

std::string relations_sql(std::string_view schema) {
  return "SELECT TABLE_NAME, TABLE_TYPE FROM information_schema.TABLES WHERE TABLE_SCHEMA = " + lit(schema) +
         " ORDER BY TABLE_NAME";
}

// Returns procedures and functions together, without telling them apart.
std::string routines_sql(std::string_view schema) {
  return "SELECT ROUTINE_NAME FROM information_schema.ROUTINES WHERE ROUTINE_SCHEMA = " + lit(schema) +
         " ORDER BY ROUTINE_NAME";
}

std::string structure_columns_sql(std::string_view schema, std::string_view table) {
  return "SELECT ORDINAL_POSITION, COLUMN_NAME, COLUMN_TYPE, IS_NULLABLE, COLUMN_DEFAULT, COLUMN_COMMENT, "
         "COLUMN_KEY, EXTRA FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = " +
         lit(schema) + " AND TABLE_NAME = " + lit(table) + " ORDER BY ORDINAL_POSITION";
}

// Primary and unique keys are listed in KEY_COLUMN_USAGE too, with no referenced table, so the
// last condition keeps foreign keys only.
std::string structure_foreign_keys_sql(std::string_view schema, std::string_view table) {
  return "SELECT COLUMN_NAME, REFERENCED_TABLE_SCHEMA, REFERENCED_TABLE_NAME, REFERENCED_COLUMN_NAME FROM "
         "information_schema.KEY_COLUMN_USAGE WHERE TABLE_SCHEMA = " +
         lit(schema) + " AND TABLE_NAME = " + lit(table) + " AND REFERENCED_TABLE_NAME IS NOT NULL";
}

// Gives one row per index, its parts joined in key order, so an index on (b, a) arrives as "b, a".
// On MySQL a functional part has a null COLUMN_NAME and its expression is shown instead. The
// comparison with 'PRIMARY' yields 1 or 0, and DESC puts the primary key first.
std::string structure_indexes_sql(Dialect dialect, std::string_view schema, std::string_view table) {
  // MariaDB has no functional key parts and no EXPRESSION column.
  const std::string part = dialect == Dialect::Mariadb ? "COLUMN_NAME" : "COALESCE(COLUMN_NAME, EXPRESSION)";
  return "SELECT INDEX_NAME, INDEX_TYPE, NON_UNIQUE, GROUP_CONCAT(" + part +
         " ORDER BY SEQ_IN_INDEX SEPARATOR ', ') FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = " +
         lit(schema) + " AND TABLE_NAME = " + lit(table) +
         " GROUP BY INDEX_NAME, INDEX_TYPE, NON_UNIQUE ORDER BY INDEX_NAME = 'PRIMARY' DESC, INDEX_NAME";
}

// Turns the catalogue's default into SQL text, or none when the column has no default. On the
// MySQL path, DEFAULT_GENERATED in EXTRA decides whether the text is an expression or a plain
// value that may need quotes.
std::optional<std::string> column_default(Dialect dialect, const CatalogCell& def, const CatalogCell& extra) {
  if (!def) return std::nullopt;
  if (dialect == Dialect::Mariadb) {
    // Already SQL text; the bare word NULL means there is no default (a string 'NULL' comes quoted).
    if (*def == "NULL") return std::nullopt;
    return *def;
  }
  const bool generated = extra && upper(*extra).find("DEFAULT_GENERATED") != std::string::npos;
  const std::string u = upper(*def);
  if (generated) {
    // The current-time forms are valid defaults as they stand; other expressions need parentheses,
    // so uuid() becomes (uuid()).
    if (u.starts_with("CURRENT_TIMESTAMP") || u.starts_with("NOW(") || u.starts_with("LOCALTIMESTAMP")) return *def;
    return "(" + *def + ")";
  }
  if (u == "NULL") return std::string("NULL");
  if (parses_as_float(*def)) return *def;
  // Whether a backslash in a quoted string is an escape depends on the session's SQL mode.
  // Hexadecimal reads the same in either mode: a\b becomes _utf8mb4 X'615C62'.
  if (def->find('\\') != std::string::npos) return "_utf8mb4 X'" + hex_upper(*def) + "'";
  std::string out = "'";
  // With backslashes handled above, only the quote needs doubling: it's becomes 'it''s'.
  for (char c : *def) {
    out.push_back(c);
    if (c == '\'') out.push_back('\'');
  }
  return out + "'";
}

// Combines the results of the three structure statements. The foreign keys are matched to columns
// by name, and empty results give empty lists.
TableStructure table_structure_from_rows(Dialect dialect, const CatalogRows& columns, const CatalogRows& foreign_keys,
                                         const CatalogRows& indexes) {
  TableStructure out;
  // The catalogue gives an absent comment or EXTRA as an empty string; that and SQL NULL both
  // become none.
  auto non_empty = [](const CatalogCell& c) -> std::optional<std::string> {
    if (!c || c->empty()) return std::nullopt;
    return c;
  };
  for (const auto& row : columns) {
    ColumnInfo col;
    col.position = parse_i64(cell_text(row, 0)).value_or(0);
    col.name = cell_text(row, 1);
    col.data_type = cell_text(row, 2);
    col.nullable = cell_at(row, 3) && *cell_at(row, 3) == "YES";
    col.default_value = column_default(dialect, cell_at(row, 4), cell_at(row, 7));
    col.comment = non_empty(cell_at(row, 5));
    col.extra = non_empty(cell_at(row, 7));
    col.is_primary = cell_at(row, 6) && *cell_at(row, 6) == "PRI";
    // Collected in table order; this list stands only if no PRIMARY index row is found below.
    if (col.is_primary) out.primary_key.push_back(col.name);
    for (const auto& fk : foreign_keys) {
      if (cell_at(fk, 0) && *cell_at(fk, 0) == col.name) {
        col.foreign = ForeignKeyRef{cell_text(fk, 1), cell_text(fk, 2), cell_text(fk, 3)};
        // The first match wins, so a column that belongs to several foreign keys shows one of
        // them.
        break;
      }
    }
    out.columns.push_back(std::move(col));
  }
  for (const auto& row : indexes) {
    if (cell_at(row, 0) && *cell_at(row, 0) == "PRIMARY") {
      // The index knows the key's own order, which can differ from the table's: for columns a, b
      // with PRIMARY KEY (b, a), the list a, b is replaced by b, a.
      out.primary_key.clear();
      const std::string list = cell_text(row, 3);
      std::size_t start = 0;
      while (true) {
        // For "b, a" the separator is found at 1, giving "b"; start moves to 3, and the last piece
        // runs to the end.
        const std::size_t sep = list.find(", ", start);
        out.primary_key.push_back(list.substr(start, sep == std::string::npos ? std::string::npos : sep - start));
        if (sep == std::string::npos) break;
        start = sep + 2;
      }
      break;
    }
  }
  for (const auto& row : indexes) {
    IndexInfo idx;
    idx.name = cell_text(row, 0);
    idx.algorithm = cell_text(row, 1);
    // The catalogue column is NON_UNIQUE, so "0" means unique.
    idx.unique = cell_at(row, 2) && *cell_at(row, 2) == "0";
    idx.primary = idx.name == "PRIMARY" && cell_at(row, 0).has_value();
    idx.columns = cell_text(row, 3);
    out.indexes.push_back(std::move(idx));
  }
  return out;
}

// A view has null sizes, and the sum of nulls is null as well.
std::string table_info_sql(std::string_view schema, std::string_view table) {
  return "SELECT ENGINE, TABLE_ROWS, DATA_LENGTH, INDEX_LENGTH, DATA_LENGTH + INDEX_LENGTH, AUTO_INCREMENT, "
         "TABLE_COLLATION, CREATE_TIME, TABLE_COMMENT FROM information_schema.TABLES WHERE TABLE_SCHEMA = " +
         lit(schema) + " AND TABLE_NAME = " + lit(table);
}

// Returns the engine's name only when the server does not list it as transactional. The left join
// with COALESCE also counts an engine missing from ENGINES as non-transactional, and views drop
// out because their ENGINE is null.
std::string non_transactional_engine_sql(std::string_view schema, std::string_view table) {
  return "SELECT t.ENGINE FROM information_schema.TABLES t LEFT JOIN information_schema.ENGINES e ON e.ENGINE = "
         "t.ENGINE WHERE t.TABLE_SCHEMA = " +
         lit(schema) + " AND t.TABLE_NAME = " + lit(table) +
         " AND t.ENGINE IS NOT NULL AND COALESCE(e.TRANSACTIONS, 'NO') <> 'YES'";
}

std::vector<std::pair<std::string, std::string>> table_info_from_rows(const CatalogRows& rows) {
  const CatalogRow none;
  // An unknown table gives no rows; reading an empty row instead keeps the same fields in the
  // reply and relies on cell_at() accepting an index past the end.
  const CatalogRow& row = rows.empty() ? none : rows.front();
  auto plain = [&](std::size_t i) { return cell_at(row, i).value_or("NULL"); };
  const CatalogCell& comment = cell_at(row, 8);
  return {
      {"engine", plain(0)},
      {"estimated_rows", plain(1)},
      {"data_size", format_byte_size(cell_at(row, 2))},
      {"index_size", format_byte_size(cell_at(row, 3))},
      {"total_size", format_byte_size(cell_at(row, 4))},
      {"auto_increment", plain(5)},
      {"collation", plain(6)},
      {"created", plain(7)},
      {"comment", comment && !comment->empty() ? *comment : "NULL"},
  };
}

// Below 1024 the size is shown in bytes; above that it is a whole number of the chosen unit, so
// 1536 is 1.5 and becomes "2 KB". Null or non-numeric text gives "NULL".
std::string format_byte_size(const CatalogCell& size) {
  if (!size || !parses_as_float(*size)) return "NULL";
  double v = std::strtod(size->c_str(), nullptr);
  if (v < 1024) return shortest(v) + " bytes";
  static const char* const kUnits[] = {"KB", "MB", "GB", "TB"};
  std::size_t unit = 0;
  v /= 1024;
  // TB is the last unit, so larger sizes just grow: 5120 TB stays as it is. Rounding comes after
  // the unit is chosen, so 1048575 bytes reads "1024 KB".
  while (v >= 1024 && unit < 3) {
    v /= 1024;
    ++unit;
  }
  std::string number;
  // NaN fails both comparisons above and keeps the unit KB; infinity survives the divisions and
  // ends at TB.
  if (std::isnan(v)) {
    number = "NaN";
  } else if (std::isinf(v)) {
    number = "inf";
  } else {
    number = shortest(std::nearbyint(v));  // the default rounding mode: an exact half goes to the even neighbour
  }
  return number + " " + kUnits[unit];
}

std::string show_create_table_sql(std::string_view schema, std::string_view table) {
  return "SHOW CREATE TABLE " + qualified_name(Driver::Mysql, schema, table);
}

// SHOW CREATE TABLE returns the name first and the statement second. With no row or a null
// statement the result is a bare semicolon.
std::string table_ddl_from_rows(const CatalogRows& rows) {
  if (rows.empty()) return ";";
  const CatalogRow& row = rows.front();
  if (row.size() < 2 || !row[1]) return ";";
  return *row[1] + ";";
}

// An INSERT cannot supply a value for a generated column, so the export needs to know which to
// skip. The patterns spell out the kind because a bare GENERATED would also match
// DEFAULT_GENERATED, which marks an ordinary column with an expression default.
std::string export_generated_columns_sql(std::string_view schema, const std::vector<std::string>& tables) {
  std::string names;
  for (const auto& t : tables) names += (names.empty() ? "" : ", ") + lit(t);
  // With no tables the list becomes IN (NULL), which matches nothing, whereas an empty IN () is a
  // syntax error.
  return "SELECT TABLE_NAME, COLUMN_NAME FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = " + lit(schema) +
         " AND TABLE_NAME IN (" + (names.empty() ? std::string("NULL") : names) +
         ") AND (EXTRA LIKE '%VIRTUAL GENERATED%' OR EXTRA LIKE '%STORED GENERATED%' OR EXTRA LIKE '%PERSISTENT "
         "GENERATED%') ORDER BY TABLE_NAME, ORDINAL_POSITION";
}

std::string show_create_view_sql(std::string_view schema, std::string_view view) {
  return "SHOW CREATE VIEW " + qualified_name(Driver::Mysql, schema, view);
}

// Each entry of `views` is a view's name with its CREATE VIEW text. Tables keep the caller's
// order, while views are put in the order dependency_order() works out from who reads whom.
SqlExportParts sql_export_parts(const std::vector<std::string>& tables, const CatalogRows& generated_columns,
                                const std::vector<std::pair<std::string, std::string>>& views) {
  SqlExportParts parts;
  // Tables come in name order and may refer to each other both ways; the file loads with the checks off.
  parts.checks_off.push_back("SET FOREIGN_KEY_CHECKS = 0;");
  parts.checks_on.push_back("SET FOREIGN_KEY_CHECKS = 1;");
  for (const auto& name : tables) {
    SqlExportTable table{name, {}, {}, {}};
    for (const auto& row : generated_columns) {
      if (cell_text(row, 0) == name) table.skip_columns.push_back(cell_text(row, 1));
    }
    parts.tables.push_back(std::move(table));
  }
  // The server writes "CREATE ALGORITHM=… DEFINER=`user`@`host` SQL SECURITY … VIEW `v` AS …": the definer is
  // the account that made the view, which need not exist where the file is loaded, so the view is written as
  // the loading account's own. A view reads another when its text names that view.
  std::vector<std::string> names;
  std::vector<std::pair<std::string, std::string>> reads;
  for (const auto& [name, text] : views) {
    names.push_back(name);
    const std::string quoted = quote_ident(Driver::Mysql, name);
    const std::size_t at = text.find(" VIEW " + quoted);
    // " VIEW " is 6 characters long, so the body starts right after the view's own quoted name and
    // the header is not searched. If that marker is missing, the whole text is searched.
    const std::string body = at == std::string::npos ? text : text.substr(at + 6 + quoted.size());
    for (const auto& [other, unused] : views) {
      // The search includes the quote characters, so a view t is not found inside `t2`.
      if (other != name && body.find(quote_ident(Driver::Mysql, other)) != std::string::npos) reads.emplace_back(name, other);
    }
  }
  for (const auto& name : dependency_order(names, reads)) {
    // dependency_order() returns names alone, so each text is looked up again by name.
    for (const auto& [view, text] : views) {
      if (view != name) continue;
      const std::string quoted = quote_ident(Driver::Mysql, name);
      const std::size_t at = text.find(" VIEW " + quoted);
      // The text from " VIEW " on keeps its leading space, so "CREATE" joins directly and
      // everything between the two words is dropped, the SQL SECURITY clause included.
      parts.views.push_back({name, at == std::string::npos ? text + ";" : "CREATE" + text.substr(at) + ";"});
    }
  }
  return parts;
}

// CONCAT returns null when an argument is null, so a view's sizes come out null and not as a lone
// " KB".
std::string overview_sql(std::string_view schema) {
  return "SELECT TABLE_NAME AS name, LOWER(TABLE_TYPE) AS type, TABLE_ROWS AS estimated_rows, "
         "CONCAT(ROUND((DATA_LENGTH + INDEX_LENGTH) / 1024), ' KB') AS total_size, CONCAT(ROUND(INDEX_LENGTH / "
         "1024), ' KB') AS index_size, ENGINE AS engine, TABLE_COLLATION AS collation, NULLIF(TABLE_COMMENT, '') AS "
         "comment FROM information_schema.TABLES WHERE TABLE_SCHEMA = " +
         lit(schema) + " ORDER BY TABLE_NAME";
}

std::string schema_columns_sql(std::string_view schema) {
  return "SELECT TABLE_NAME, COLUMN_NAME FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = " + lit(schema) +
         " ORDER BY TABLE_NAME, ORDINAL_POSITION";
}

// Both statements set 30 seconds, MySQL counting in milliseconds. The limit belongs to the session
// and stays until the reset statement runs; MySQL applies it to read-only SELECT statements only.
std::string statement_time_limit_sql(Dialect dialect) {
  // MariaDB has no MAX_EXECUTION_TIME; its max_statement_time counts seconds.
  if (dialect == Dialect::Mariadb) return "SET SESSION max_statement_time = 30";
  return "SET SESSION MAX_EXECUTION_TIME = 30000";
}

// Zero means no limit on both servers.
std::string statement_time_limit_reset_sql(Dialect dialect) {
  if (dialect == Dialect::Mariadb) return "SET SESSION max_statement_time = 0";
  return "SET SESSION MAX_EXECUTION_TIME = 0";
}

// The six columns follow the order that DriverOps::assistant_columns_sql() describes; whatever is
// not a VIEW is reported as "r".
std::string assistant_columns_sql(std::string_view schema) {
  return "SELECT c.TABLE_NAME, c.COLUMN_NAME, c.COLUMN_TYPE, IF(c.IS_NULLABLE = 'YES', 'true', 'false'), "
         "IF(c.COLUMN_KEY = 'PRI', 'true', 'false'), IF(t.TABLE_TYPE = 'VIEW', 'v', 'r') FROM "
         "information_schema.COLUMNS c JOIN information_schema.TABLES t ON t.TABLE_SCHEMA = c.TABLE_SCHEMA AND "
         "t.TABLE_NAME = c.TABLE_NAME WHERE c.TABLE_SCHEMA = " +
         lit(schema) + " ORDER BY c.TABLE_NAME, c.ORDINAL_POSITION";
}

// Every column pair of a key of several columns is a row of its own.
std::string assistant_foreign_keys_sql(std::string_view schema) {
  // Sorted by table and column name, so the pairs of one key need not come in key order.
  return "SELECT TABLE_NAME, COLUMN_NAME, REFERENCED_TABLE_NAME, REFERENCED_COLUMN_NAME FROM "
         "information_schema.KEY_COLUMN_USAGE WHERE TABLE_SCHEMA = " +
         lit(schema) + " AND REFERENCED_TABLE_NAME IS NOT NULL ORDER BY 1, 2";
}

}  // namespace tabulo::mysql
