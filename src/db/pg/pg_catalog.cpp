/*
 * Builds the text of PostgreSQL catalogue queries and turns the rows they return into table
 * structures, CREATE statements and the parts of an SQL export. No query is run here: the caller
 * runs the text and hands the rows back. The two halves are tied together by cell position alone,
 * so a change to a SELECT list must be matched in the function that reads its rows. Schema and
 * table names enter the SQL as literals in catalogue filters and as quoted identifiers in
 * statements. Booleans are cast to text in the queries and compared with "true" on the way back.
 */
#include "db/pg/pg_catalog.h"

#include <map>

#include "db/sql_quote.h"
#include "util/numbers.h"

namespace tabulo::pg {
namespace {

std::string lit(std::string_view text) {
  return sql_literal(Driver::Postgres, text);
}
std::string ident(std::string_view name) {
  return quote_ident(Driver::Postgres, name);
}

// Changes ASCII letters only, whatever the locale: "btree" becomes "BTREE", and other bytes pass
// through.
std::string upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// The queries cast booleans to text, which PostgreSQL spells "true" and "false", not the "t" and
// "f" of an uncast boolean. A null cell counts as false.
bool is_true(const CatalogCell& cell) {
  return cell && *cell == "true";
}

// The table's own schema and name as the catalogue filters.
std::string where_table(std::string_view schema, std::string_view table) {
  return "n.nspname = " + lit(schema) + " AND c.relname = " + lit(table);
}

}  // namespace

// The server sees pg\_%, where the backslash makes the underscore literal. pg_toast is hidden, but
// a user's schema named pgdata is still listed, which a bare underscore would also match.
std::string list_schemas_sql() {
  return "SELECT nspname FROM pg_catalog.pg_namespace WHERE nspname NOT LIKE 'pg\\_%' AND nspname <> "
         "'information_schema' ORDER BY nspname";
}

// An unqualified name is looked up in the chosen schema first and then in public, so shared
// objects kept there still resolve.
std::string set_schema_sql(std::string_view schema) {
  return "SET search_path TO " + ident(schema) + ", public";
}

// The kinds are ordinary table, partitioned table, view, materialized view and foreign table.
// Indexes, sequences and composite types also live in pg_class and are kept out by this list.
std::string relations_sql(std::string_view schema) {
  return "SELECT c.relname, c.relkind::text FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = "
         "c.relnamespace WHERE n.nspname = " +
         lit(schema) + " AND c.relkind IN ('r','p','v','m','f') ORDER BY c.relname";
}

// Overloads share one proname, so DISTINCT lists a routine with three signatures once.
std::string routines_sql(std::string_view schema) {
  return "SELECT DISTINCT p.proname FROM pg_catalog.pg_proc p JOIN pg_catalog.pg_namespace n ON n.oid = "
         "p.pronamespace WHERE n.nspname = " +
         lit(schema) + " ORDER BY p.proname";
}

// Yields seven cells per column, in the order table_structure_from_rows() reads them. System
// columns have negative numbers, and dropped ones keep their row in pg_attribute, hence the two
// filters; positions can therefore have gaps, such as 1 and 3 after the second column was dropped.
// The LEFT JOIN keeps columns without a default. For a stored generated column the default cell
// holds its generation expression.
std::string structure_columns_sql(std::string_view schema, std::string_view table) {
  return "SELECT a.attnum::text, a.attname, pg_catalog.format_type(a.atttypid, a.atttypmod), (NOT "
         "a.attnotnull)::text, pg_catalog.pg_get_expr(d.adbin, d.adrelid), pg_catalog.col_description(a.attrelid, "
         "a.attnum), CASE WHEN a.attidentity IN ('a','d') THEN 'identity' WHEN a.attgenerated = 's' THEN "
         "'generated' END FROM pg_catalog.pg_attribute a JOIN pg_catalog.pg_class c ON c.oid = a.attrelid JOIN "
         "pg_catalog.pg_namespace n ON n.oid = c.relnamespace LEFT JOIN pg_catalog.pg_attrdef d ON d.adrelid = "
         "a.attrelid AND d.adnum = a.attnum WHERE n.nspname = " +
         lit(schema) + " AND c.relname = " + lit(table) + " AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum";
}

// Sorting by the place in indkey gives key order, not table order: PRIMARY KEY (b, a) returns b
// and then a, even if a was declared first. table_ddl() repeats this order in its key clause.
std::string structure_primary_key_sql(std::string_view schema, std::string_view table) {
  return "SELECT a.attname FROM pg_catalog.pg_index i JOIN pg_catalog.pg_class c ON c.oid = i.indrelid JOIN "
         "pg_catalog.pg_namespace n ON n.oid = c.relnamespace JOIN pg_catalog.pg_attribute a ON a.attrelid = c.oid "
         "AND a.attnum = ANY(i.indkey) WHERE i.indisprimary AND n.nspname = " +
         lit(schema) + " AND c.relname = " + lit(table) + " ORDER BY array_position(i.indkey::int2[], a.attnum)";
}

// A ForeignKeyRef names a single target column, so keys of several columns are left out and
// element 1, the first in a PostgreSQL array, is the whole key.
std::string structure_foreign_keys_sql(std::string_view schema, std::string_view table) {
  return "SELECT a.attname, fn.nspname, fc.relname, fa.attname FROM pg_catalog.pg_constraint k JOIN "
         "pg_catalog.pg_class c ON c.oid = k.conrelid JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace JOIN "
         "pg_catalog.pg_class fc ON fc.oid = k.confrelid JOIN pg_catalog.pg_namespace fn ON fn.oid = "
         "fc.relnamespace JOIN pg_catalog.pg_attribute a ON a.attrelid = k.conrelid AND a.attnum = k.conkey[1] JOIN "
         "pg_catalog.pg_attribute fa ON fa.attrelid = k.confrelid AND fa.attnum = k.confkey[1] WHERE k.contype = "
         "'f' AND array_length(k.conkey, 1) = 1 AND n.nspname = " +
         lit(schema) + " AND c.relname = " + lit(table);
}

// Asking pg_get_indexdef for one key at a time also covers expression keys, such as lower(email),
// which have no column name to join to. Counting to indnkeyatts leaves out INCLUDE columns. The
// last cell is the predicate of a partial index and is null for a full one.
std::string structure_indexes_sql(std::string_view schema, std::string_view table) {
  return "SELECT ic.relname, am.amname, i.indisunique::text, i.indisprimary::text, (SELECT "
         "string_agg(pg_catalog.pg_get_indexdef(i.indexrelid, k, true), ', ' ORDER BY k) FROM generate_series(1, "
         "i.indnkeyatts) k), pg_catalog.pg_get_expr(i.indpred, i.indrelid) FROM pg_catalog.pg_index i JOIN "
         "pg_catalog.pg_class c ON c.oid = i.indrelid JOIN pg_catalog.pg_class ic ON ic.oid = i.indexrelid JOIN "
         "pg_catalog.pg_namespace n ON n.oid = c.relnamespace JOIN pg_catalog.pg_am am ON am.oid = ic.relam WHERE "
         "n.nspname = " +
         lit(schema) + " AND c.relname = " + lit(table) + " ORDER BY i.indisprimary DESC, ic.relname";
}

// Combines the rows of the four structure queries for one table. Foreign keys and the primary key
// are matched to columns by name.
TableStructure table_structure_from_rows(const CatalogRows& columns, const CatalogRows& primary_key,
                                         const CatalogRows& foreign_keys, const CatalogRows& indexes) {
  TableStructure out;
  // Filled before the columns, because the column loop searches it to set is_primary.
  for (const auto& row : primary_key) out.primary_key.push_back(cell_text(row, 0));
  for (const auto& row : columns) {
    ColumnInfo col;
    // A position that does not parse becomes 0, which no real column has, since the query returns
    // only numbers above 0.
    col.position = parse_i64(cell_text(row, 0)).value_or(0);
    col.name = cell_text(row, 1);
    col.data_type = cell_text(row, 2);
    col.nullable = is_true(cell_at(row, 3));
    // The optional cell is kept as it is, so a column with no default stays distinct from one
    // whose default is an expression for an empty string.
    col.default_value = cell_at(row, 4);
    col.comment = cell_at(row, 5);
    col.extra = cell_at(row, 6);
    for (const auto& k : out.primary_key) {
      if (k == col.name) col.is_primary = true;
    }
    // One column can carry several foreign keys, but ColumnInfo has room for one, so the first
    // matching row wins.
    for (const auto& fk : foreign_keys) {
      if (cell_at(fk, 0) && *cell_at(fk, 0) == col.name) {
        col.foreign = ForeignKeyRef{cell_text(fk, 1), cell_text(fk, 2), cell_text(fk, 3)};
        break;
      }
    }
    out.columns.push_back(std::move(col));
  }
  for (const auto& row : indexes) {
    IndexInfo idx;
    idx.name = cell_text(row, 0);
    idx.algorithm = upper(cell_text(row, 1));
    idx.unique = is_true(cell_at(row, 2));
    idx.primary = is_true(cell_at(row, 3));
    idx.columns = cell_text(row, 4);
    idx.condition = cell_at(row, 5);
    out.indexes.push_back(std::move(idx));
  }
  return out;
}

// The name is quoted twice on purpose: as an identifier, then as a string literal for the regclass
// cast. The cast parses its text by identifier rules, so without the inner quoting a table named
// Orders would be looked up as orders. A table that does not exist makes the cast fail instead of
// giving null sizes.
std::string table_info_sql(std::string_view schema, std::string_view table) {
  const std::string rel = lit(qualified_name(Driver::Postgres, schema, table)) + "::regclass";
  return "SELECT pg_catalog.pg_size_pretty(pg_catalog.pg_total_relation_size(" + rel +
         ")), pg_catalog.pg_size_pretty(pg_catalog.pg_relation_size(" + rel +
         ")), pg_catalog.pg_size_pretty(pg_catalog.pg_indexes_size(" + rel +
         ")), (SELECT reltuples::bigint::text FROM pg_catalog.pg_class WHERE oid = " + rel +
         "), pg_catalog.obj_description(" + rel + ", 'pg_class')";
}

// Pairs the cells of the single row with labels in the SELECT order of table_info_sql(). With no
// row at all, an empty row is read instead and all five values become the text "NULL", as a
// missing comment does.
std::vector<std::pair<std::string, std::string>> table_info_from_rows(const CatalogRows& rows) {
  static const char* const kLabels[] = {"total_size", "data_size", "index_size", "estimated_rows", "comment"};
  const CatalogRow none;
  const CatalogRow& row = rows.empty() ? none : rows.front();
  std::vector<std::pair<std::string, std::string>> out;
  for (std::size_t i = 0; i < 5; ++i) out.emplace_back(kLabels[i], cell_at(row, i).value_or("NULL"));
  return out;
}

// Supplies what ColumnInfo lacks: its extra field says "identity" for both identity kinds, while
// the DDL must tell 'a' (always) from 'd' (by default). Both kind cells are empty for a plain
// column.
std::string ddl_column_kinds_sql(std::string_view schema, std::string_view table) {
  return "SELECT a.attname, a.attidentity::text, a.attgenerated::text FROM pg_catalog.pg_attribute a JOIN "
         "pg_catalog.pg_class c ON c.oid = a.attrelid JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
         "WHERE " +
         where_table(schema, table) + " AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum";
}

// Indexes behind UNIQUE constraints pass the filter, so they reach the DDL as CREATE UNIQUE INDEX
// statements. The definitions come without a semicolon, which table_ddl() adds.
std::string ddl_index_definitions_sql(std::string_view schema, std::string_view table) {
  // Only this table's own primary-key index is left out (the CREATE TABLE statement makes it).
  return "SELECT pg_catalog.pg_get_indexdef(i.indexrelid) FROM pg_catalog.pg_index i JOIN pg_catalog.pg_class c ON "
         "c.oid = i.indrelid JOIN pg_catalog.pg_class ic ON ic.oid = i.indexrelid JOIN pg_catalog.pg_namespace n ON "
         "n.oid = c.relnamespace WHERE " +
         where_table(schema, table) + " AND NOT i.indisprimary ORDER BY ic.relname";
}

// Writes one column line without a comma, since table_ddl() joins the lines. The generated case
// must be tested before the plain default, because both keep their expression in default_value:
// with kind "s" and the expression price * qty the line ends in GENERATED ALWAYS AS (price * qty)
// STORED, where the last branch would have made it a DEFAULT.
std::string column_definition(const ColumnInfo& column, std::string_view identity_kind,
                              std::string_view generated_kind) {
  std::string line = "  " + ident(column.name) + " " + column.data_type;
  if (!column.nullable) line += " NOT NULL";
  if (generated_kind == "s" && column.default_value) {
    // pg_attrdef holds the generation expression of a stored generated column.
    line += " GENERATED ALWAYS AS (" + *column.default_value + ") STORED";
  } else if (identity_kind == "a") {
    line += " GENERATED ALWAYS AS IDENTITY";
  } else if (identity_kind == "d") {
    line += " GENERATED BY DEFAULT AS IDENTITY";
  } else if (column.default_value) {
    line += " DEFAULT " + *column.default_value;
  }
  return line;
}

// Builds the CREATE TABLE statement, then appends one statement per index definition. Foreign keys
// and check constraints are not written here; sql_export_parts() makes separate ALTER TABLE
// statements from constraint rows.
std::string table_ddl(std::string_view schema, std::string_view table, const TableStructure& structure,
                      const CatalogRows& column_kinds, const CatalogRows& index_definitions) {
  std::map<std::string, std::pair<std::string, std::string>, std::less<>> kinds;
  for (const auto& row : column_kinds)
    kinds.emplace(cell_text(row, 0), std::pair(cell_text(row, 1), cell_text(row, 2)));

  std::vector<std::string> lines;
  for (const auto& col : structure.columns) {
    // A column without a kinds row gets two empty kinds and is written as a plain column.
    auto it = kinds.find(col.name);
    const std::string identity = it == kinds.end() ? "" : it->second.first;
    const std::string generated = it == kinds.end() ? "" : it->second.second;
    lines.push_back(column_definition(col, identity, generated));
  }
  if (!structure.primary_key.empty()) {
    std::string keys;
    for (const auto& k : structure.primary_key) keys += (keys.empty() ? "" : ", ") + ident(k);
    // A primary key whose index is not named as the server would name it keeps its name.
    std::string constraint;
    for (const auto& idx : structure.indexes) {
      // For table orders, an index named orders_pkey adds nothing, while pk_orders adds a
      // CONSTRAINT clause. The server shortens its own choice for a very long table name; the
      // comparison then fails and the name is simply written out.
      if (idx.primary && idx.name != std::string(table) + "_pkey") constraint = "CONSTRAINT " + ident(idx.name) + " ";
    }
    lines.push_back("  " + constraint + "PRIMARY KEY (" + keys + ")");
  }
  std::string body;
  // The separator goes before each line except the first, so no comma is left at the end. A table
  // without columns gives an empty body, which PostgreSQL accepts.
  for (const auto& l : lines) body += (body.empty() ? "" : ",\n") + l;
  std::string out = "CREATE TABLE " + qualified_name(Driver::Postgres, schema, table) + " (\n" + body + "\n);";
  for (const auto& row : index_definitions) out += "\n" + cell_text(row, 0) + ";";
  return out;
}

namespace {

// IN () is a syntax error, so an empty list becomes NULL: relname IN (NULL) is never true and the
// query returns no rows. The names a and b give 'a', 'b'.
std::string name_list(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ", ") + lit(n);
  return out.empty() ? "NULL" : out;
}

// pg_depend identifies objects by catalogue and oid together, and an oid is unique only within its
// catalogue. This constant is the catalogue half for tables, sequences and views.
constexpr std::string_view kClass = "'pg_catalog.pg_class'::pg_catalog.regclass";

// "ALTER TABLE … " of a table of the schema.
std::string alter_table(std::string_view schema, std::string_view table) {
  return "ALTER TABLE " + qualified_name(Driver::Postgres, schema, table) + " ";
}

}  // namespace

// Finds sequences through the column defaults that use them, so a sequence that no column owns, or
// that lives in another schema, is found too. DISTINCT folds one shared by several defaults.
// Identity columns have no default entry and come from export_special_columns_sql() instead. The
// owner cells are null without an owning column, and last_value is null while the sequence is
// unused.
std::string export_sequences_sql(std::string_view schema, const std::vector<std::string>& tables) {
  return "SELECT DISTINCT sn.nspname, s.relname, pg_catalog.format_type(q.seqtypid, NULL), q.seqstart::text, "
         "q.seqincrement::text, q.seqmin::text, q.seqmax::text, q.seqcache::text, q.seqcycle::text, "
         "ps.last_value::text, onn.nspname, oc.relname, oa.attname FROM pg_catalog.pg_class c JOIN "
         "pg_catalog.pg_namespace n ON n.oid = c.relnamespace JOIN pg_catalog.pg_attrdef ad ON ad.adrelid = c.oid "
         "JOIN pg_catalog.pg_depend d ON d.classid = 'pg_catalog.pg_attrdef'::pg_catalog.regclass AND d.objid = "
         "ad.oid AND d.refclassid = " +
         std::string(kClass) +
         " JOIN pg_catalog.pg_class s ON s.oid = d.refobjid AND s.relkind = 'S' JOIN pg_catalog.pg_namespace sn ON "
         "sn.oid = s.relnamespace JOIN pg_catalog.pg_sequence q ON q.seqrelid = s.oid LEFT JOIN "
         "pg_catalog.pg_sequences ps ON ps.schemaname = sn.nspname AND ps.sequencename = s.relname LEFT JOIN "
         "pg_catalog.pg_depend o ON o.classid = " +
         std::string(kClass) + " AND o.objid = s.oid AND o.refclassid = " + std::string(kClass) +
         " AND o.deptype = 'a' LEFT JOIN pg_catalog.pg_class oc ON oc.oid = o.refobjid LEFT JOIN "
         "pg_catalog.pg_namespace onn ON onn.oid = oc.relnamespace LEFT JOIN pg_catalog.pg_attribute oa ON "
         "oa.attrelid = o.refobjid AND oa.attnum = o.refobjsubid WHERE n.nspname = " +
         lit(schema) + " AND c.relname IN (" + name_list(tables) + ") ORDER BY 1, 2";
}

// An identity column's sequence hangs on the column by an internal dependency, type 'i', where a
// serial column's has type 'a'. The join starts only for identity columns, so generated columns
// come back with a null last value.
std::string export_special_columns_sql(std::string_view schema, const std::vector<std::string>& tables) {
  return "SELECT c.relname, a.attname, a.attidentity::text, a.attgenerated::text, ps.last_value::text FROM "
         "pg_catalog.pg_attribute a JOIN pg_catalog.pg_class c ON c.oid = a.attrelid JOIN pg_catalog.pg_namespace n "
         "ON n.oid = c.relnamespace LEFT JOIN pg_catalog.pg_depend d ON a.attidentity <> '' AND d.classid = " +
         std::string(kClass) + " AND d.refclassid = " + std::string(kClass) +
         " AND d.refobjid = c.oid AND d.refobjsubid = a.attnum AND d.deptype = 'i' LEFT JOIN pg_catalog.pg_class s "
         "ON s.oid = d.objid LEFT JOIN pg_catalog.pg_namespace sn ON sn.oid = s.relnamespace LEFT JOIN "
         "pg_catalog.pg_sequences ps ON ps.schemaname = sn.nspname AND ps.sequencename = s.relname WHERE "
         "n.nspname = " +
         lit(schema) + " AND c.relname IN (" + name_list(tables) +
         ") AND a.attnum > 0 AND NOT a.attisdropped AND (a.attidentity <> '' OR a.attgenerated <> '') ORDER BY "
         "c.relname, a.attnum";
}

// Covers check and foreign key constraints; 'c' sorts before 'f', so checks come first. conislocal
// leaves out constraints a table merely inherits, which its parent brings along.
std::string export_constraints_sql(std::string_view schema, const std::vector<std::string>& tables) {
  return "SELECT c.relname, k.conname, pg_catalog.pg_get_constraintdef(k.oid, true) FROM pg_catalog.pg_constraint k "
         "JOIN pg_catalog.pg_class c ON c.oid = k.conrelid JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
         "WHERE n.nspname = " +
         lit(schema) + " AND c.relname IN (" + name_list(tables) +
         ") AND k.contype IN ('c', 'f') AND k.conislocal ORDER BY k.contype, c.relname, k.conname";
}

std::string export_views_sql(std::string_view schema, const std::vector<std::string>& views) {
  return "SELECT c.relname, c.relkind::text, pg_catalog.pg_get_viewdef(c.oid, true) FROM pg_catalog.pg_class c JOIN "
         "pg_catalog.pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = " +
         lit(schema) + " AND c.relname IN (" + name_list(views) + ") AND c.relkind IN ('v', 'm') ORDER BY c.relname";
}

// A view's dependencies are recorded on its rewrite rule, not on the view, hence the way through
// pg_rewrite. The rule also depends on its own view, which w.oid <> v.oid removes, and there can
// be one row per column read, which DISTINCT folds. Each pair is the reading view, then the view
// it reads; the second need not be in the given list.
std::string export_view_reads_sql(std::string_view schema, const std::vector<std::string>& views) {
  return "SELECT DISTINCT v.relname, w.relname FROM pg_catalog.pg_class v JOIN pg_catalog.pg_namespace n ON n.oid = "
         "v.relnamespace JOIN pg_catalog.pg_rewrite r ON r.ev_class = v.oid JOIN pg_catalog.pg_depend d ON "
         "d.classid = 'pg_catalog.pg_rewrite'::pg_catalog.regclass AND d.objid = r.oid AND d.refclassid = " +
         std::string(kClass) +
         " JOIN pg_catalog.pg_class w ON w.oid = d.refobjid AND w.oid <> v.oid AND w.relkind IN ('v', 'm') AND "
         "w.relnamespace = v.relnamespace WHERE n.nspname = " +
         lit(schema) + " AND v.relname IN (" + name_list(views) + ")";
}

// Sorts the rows of the export queries into groups of statements, so that what needs a finished
// table, such as ownership, checks and foreign keys, stays apart from the tables themselves. This
// only builds text; the order in which the groups are written is up to the caller.
SqlExportParts sql_export_parts(std::string_view schema, const std::vector<std::string>& tables,
                                const CatalogRows& sequences, const CatalogRows& special_columns,
                                const CatalogRows& constraints, const CatalogRows& views,
                                const CatalogRows& view_reads) {
  SqlExportParts parts;
  auto exported = [&](const std::string& table) {
    for (const auto& t : tables)
      if (t == table) return true;
    return false;
  };
  for (const auto& row : sequences) {
    const std::string sequence = qualified_name(Driver::Postgres, cell_text(row, 0), cell_text(row, 1));
    // The cells follow the query, not the clauses: 3 is the start, 4 the increment, 5 and 6 the
    // bounds, 7 the cache size. Every setting is spelled out, so the result does not rest on
    // server defaults.
    std::string ddl = "CREATE SEQUENCE " + sequence + " AS " + cell_text(row, 2) + " INCREMENT BY " +
                      cell_text(row, 4) + " MINVALUE " + cell_text(row, 5) + " MAXVALUE " + cell_text(row, 6) +
                      " START WITH " + cell_text(row, 3) + " CACHE " + cell_text(row, 7) +
                      (cell_text(row, 8) == "true" ? " CYCLE;" : ";");
    parts.sequences.push_back(std::move(ddl));
    // With true as the last argument the value counts as used: after 41 and an increment of 1, the
    // next is 42. A null last value writes nothing, so the sequence begins at its START value.
    if (cell_at(row, 9)) {
      parts.sequence_values.push_back("SELECT pg_catalog.setval(" + lit(sequence) + ", " + cell_text(row, 9) + ", true);");
    }
    // A serial column's sequence belongs to its column, so it goes with the table; only once the table is there.
    if (cell_at(row, 11) && cell_text(row, 10) == schema && exported(cell_text(row, 11))) {
      // Reached only if the owner is in this schema and among the exported tables; otherwise the
      // statement would name a table the export does not create.
      parts.constraints.push_back("ALTER SEQUENCE " + sequence + " OWNED BY " +
                                  qualified_name(Driver::Postgres, schema, cell_text(row, 11)) + "." +
                                  ident(cell_text(row, 12)) + ";");
    }
  }
  // Each requested table gets an entry, in the given order, even if it has no special columns.
  for (const auto& name : tables) {
    SqlExportTable table{name, {}, {}, {}};
    for (const auto& row : special_columns) {
      if (cell_text(row, 0) != name) continue;
      const std::string column = cell_text(row, 1);
      // The server computes a stored generated column and refuses an explicit value for it, so the
      // rows must leave it out.
      if (cell_text(row, 3) == "s") table.skip_columns.push_back(column);
      if (cell_text(row, 2) == "a") {
        // An identity that is always generated refuses given values; the rows bring their own.
        table.before_rows.push_back(alter_table(schema, name) + "ALTER COLUMN " + ident(column) + " SET GENERATED BY DEFAULT;");
        // Puts the column back to the kind it had, once the rows are in.
        table.after_rows.push_back(alter_table(schema, name) + "ALTER COLUMN " + ident(column) + " SET GENERATED ALWAYS;");
      }
      if (!cell_text(row, 2).empty() && cell_at(row, 4)) {
        // The identity sequence is looked up by its column, since the server names it when the
        // table is created. pg_get_serial_sequence parses its first argument as an identifier but
        // takes the second literally, so the table is quoted inside the literal and the column is
        // not.
        parts.sequence_values.push_back("SELECT pg_catalog.setval(pg_catalog.pg_get_serial_sequence(" +
                                        lit(qualified_name(Driver::Postgres, schema, name)) + ", " + lit(column) +
                                        "), " + cell_text(row, 4) + ", true);");
      }
    }
    parts.tables.push_back(std::move(table));
  }
  for (const auto& row : constraints) {
    parts.constraints.push_back(alter_table(schema, cell_text(row, 0)) + "ADD CONSTRAINT " + ident(cell_text(row, 1)) +
                                " " + cell_text(row, 2) + ";");
  }
  std::vector<std::string> names;
  for (const auto& row : views) names.push_back(cell_text(row, 0));
  std::vector<std::pair<std::string, std::string>> reads;
  for (const auto& row : view_reads) reads.emplace_back(cell_text(row, 0), cell_text(row, 1));
  // CREATE VIEW fails if a view it reads is not there yet, so the views follow the order worked
  // out from the read pairs and not the alphabetical order of the rows.
  for (const auto& name : dependency_order(names, reads)) {
    for (const auto& row : views) {
      if (cell_text(row, 0) != name) continue;
      // pg_get_viewdef ends its text with a semicolon. Trailing semicolons, spaces and newlines
      // are cut so that exactly one is added back: "SELECT 1;" becomes "SELECT 1" and then "SELECT
      // 1;".
      std::string body = cell_text(row, 2);
      while (!body.empty() && (body.back() == ';' || body.back() == ' ' || body.back() == '\n')) body.pop_back();
      parts.views.push_back({name, std::string(cell_text(row, 1) == "m" ? "CREATE MATERIALIZED VIEW " : "CREATE VIEW ") +
                                       qualified_name(Driver::Postgres, schema, name) + " AS\n" + body + ";"});
    }
  }
  return parts;
}

// total_size already includes the indexes, so index_size is a part of it and not an addition.
// GREATEST turns the -1 that marks a table never analysed into 0.
std::string overview_sql(std::string_view schema) {
  return "SELECT c.relname AS name, CASE c.relkind WHEN 'r' THEN 'table' WHEN 'p' THEN 'table' WHEN 'v' THEN 'view' "
         "WHEN 'm' THEN 'materialized view' WHEN 'f' THEN 'foreign table' END AS type, GREATEST(c.reltuples, "
         "0)::bigint AS estimated_rows, pg_catalog.pg_size_pretty(pg_catalog.pg_total_relation_size(c.oid)) AS "
         "total_size, pg_catalog.pg_size_pretty(pg_catalog.pg_indexes_size(c.oid)) AS index_size, "
         "pg_catalog.obj_description(c.oid, 'pg_class') AS comment FROM pg_catalog.pg_class c JOIN "
         "pg_catalog.pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = " +
         lit(schema) + " AND c.relkind IN ('r','p','v','m','f') ORDER BY c.relname";
}

// Lists columns of tables, partitioned tables and foreign tables in table order; views are left
// out, unlike in assistant_columns_sql().
std::string schema_columns_sql(std::string_view schema) {
  return "SELECT c.relname, a.attname FROM pg_catalog.pg_attribute a JOIN pg_catalog.pg_class c ON c.oid = "
         "a.attrelid JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = " +
         lit(schema) +
         " AND c.relkind IN ('r','p','f') AND a.attnum > 0 AND NOT a.attisdropped ORDER BY c.relname, "
         "a.attnum";
}

// EXISTS tests key membership without joining pg_index, so a column stays one row however many
// indexes its table has. Views have no primary key and always give "false" there.
std::string assistant_columns_sql(std::string_view schema) {
  return "SELECT c.relname, a.attname, pg_catalog.format_type(a.atttypid, a.atttypmod), (NOT a.attnotnull)::text, "
         "EXISTS (SELECT 1 FROM pg_catalog.pg_index i WHERE i.indrelid = c.oid AND i.indisprimary AND a.attnum = "
         "ANY(i.indkey))::text, c.relkind::text FROM pg_catalog.pg_attribute a JOIN pg_catalog.pg_class c ON c.oid = "
         "a.attrelid JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = " +
         lit(schema) +
         " AND c.relkind IN ('r','p','v','m') AND a.attnum > 0 AND NOT a.attisdropped ORDER BY c.relname, a.attnum";
}

// A key of several columns contributes its first column pair only.
std::string assistant_foreign_keys_sql(std::string_view schema) {
  // A key (a, b) to (x, y) appears as a to x, while structure_foreign_keys_sql() drops such a key.
  // The target's schema is not returned, so its table name stands alone.
  return "SELECT c.relname, a.attname, fc.relname, fa.attname FROM pg_catalog.pg_constraint k JOIN "
         "pg_catalog.pg_class c ON c.oid = k.conrelid JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace JOIN "
         "pg_catalog.pg_class fc ON fc.oid = k.confrelid JOIN pg_catalog.pg_attribute a ON a.attrelid = k.conrelid "
         "AND a.attnum = k.conkey[1] JOIN pg_catalog.pg_attribute fa ON fa.attrelid = k.confrelid AND fa.attnum = "
         "k.confkey[1] WHERE k.contype = 'f' AND n.nspname = " +
         lit(schema) + " ORDER BY 1, 2";
}

}  // namespace tabulo::pg
