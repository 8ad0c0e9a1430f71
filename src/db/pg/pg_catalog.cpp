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

std::string upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

bool is_true(const CatalogCell& cell) {
  return cell && *cell == "true";
}

// The table's own schema and name as the catalogue filters.
std::string where_table(std::string_view schema, std::string_view table) {
  return "n.nspname = " + lit(schema) + " AND c.relname = " + lit(table);
}

}  // namespace

std::string list_schemas_sql() {
  return "SELECT nspname FROM pg_catalog.pg_namespace WHERE nspname NOT LIKE 'pg\\_%' AND nspname <> "
         "'information_schema' ORDER BY nspname";
}

std::string set_schema_sql(std::string_view schema) {
  return "SET search_path TO " + ident(schema) + ", public";
}

std::string relations_sql(std::string_view schema) {
  return "SELECT c.relname, c.relkind::text FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = "
         "c.relnamespace WHERE n.nspname = " +
         lit(schema) + " AND c.relkind IN ('r','p','v','m','f') ORDER BY c.relname";
}

std::string routines_sql(std::string_view schema) {
  return "SELECT DISTINCT p.proname FROM pg_catalog.pg_proc p JOIN pg_catalog.pg_namespace n ON n.oid = "
         "p.pronamespace WHERE n.nspname = " +
         lit(schema) + " ORDER BY p.proname";
}

std::string structure_columns_sql(std::string_view schema, std::string_view table) {
  return "SELECT a.attnum::text, a.attname, pg_catalog.format_type(a.atttypid, a.atttypmod), (NOT "
         "a.attnotnull)::text, pg_catalog.pg_get_expr(d.adbin, d.adrelid), pg_catalog.col_description(a.attrelid, "
         "a.attnum), CASE WHEN a.attidentity IN ('a','d') THEN 'identity' WHEN a.attgenerated = 's' THEN "
         "'generated' END FROM pg_catalog.pg_attribute a JOIN pg_catalog.pg_class c ON c.oid = a.attrelid JOIN "
         "pg_catalog.pg_namespace n ON n.oid = c.relnamespace LEFT JOIN pg_catalog.pg_attrdef d ON d.adrelid = "
         "a.attrelid AND d.adnum = a.attnum WHERE n.nspname = " +
         lit(schema) + " AND c.relname = " + lit(table) + " AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum";
}

std::string structure_primary_key_sql(std::string_view schema, std::string_view table) {
  return "SELECT a.attname FROM pg_catalog.pg_index i JOIN pg_catalog.pg_class c ON c.oid = i.indrelid JOIN "
         "pg_catalog.pg_namespace n ON n.oid = c.relnamespace JOIN pg_catalog.pg_attribute a ON a.attrelid = c.oid "
         "AND a.attnum = ANY(i.indkey) WHERE i.indisprimary AND n.nspname = " +
         lit(schema) + " AND c.relname = " + lit(table) + " ORDER BY array_position(i.indkey::int2[], a.attnum)";
}

std::string structure_foreign_keys_sql(std::string_view schema, std::string_view table) {
  return "SELECT a.attname, fn.nspname, fc.relname, fa.attname FROM pg_catalog.pg_constraint k JOIN "
         "pg_catalog.pg_class c ON c.oid = k.conrelid JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace JOIN "
         "pg_catalog.pg_class fc ON fc.oid = k.confrelid JOIN pg_catalog.pg_namespace fn ON fn.oid = "
         "fc.relnamespace JOIN pg_catalog.pg_attribute a ON a.attrelid = k.conrelid AND a.attnum = k.conkey[1] JOIN "
         "pg_catalog.pg_attribute fa ON fa.attrelid = k.confrelid AND fa.attnum = k.confkey[1] WHERE k.contype = "
         "'f' AND array_length(k.conkey, 1) = 1 AND n.nspname = " +
         lit(schema) + " AND c.relname = " + lit(table);
}

std::string structure_indexes_sql(std::string_view schema, std::string_view table) {
  return "SELECT ic.relname, am.amname, i.indisunique::text, i.indisprimary::text, (SELECT "
         "string_agg(pg_catalog.pg_get_indexdef(i.indexrelid, k, true), ', ' ORDER BY k) FROM generate_series(1, "
         "i.indnkeyatts) k), pg_catalog.pg_get_expr(i.indpred, i.indrelid) FROM pg_catalog.pg_index i JOIN "
         "pg_catalog.pg_class c ON c.oid = i.indrelid JOIN pg_catalog.pg_class ic ON ic.oid = i.indexrelid JOIN "
         "pg_catalog.pg_namespace n ON n.oid = c.relnamespace JOIN pg_catalog.pg_am am ON am.oid = ic.relam WHERE "
         "n.nspname = " +
         lit(schema) + " AND c.relname = " + lit(table) + " ORDER BY i.indisprimary DESC, ic.relname";
}

TableStructure table_structure_from_rows(const CatalogRows& columns, const CatalogRows& primary_key,
                                         const CatalogRows& foreign_keys, const CatalogRows& indexes) {
  TableStructure out;
  for (const auto& row : primary_key) out.primary_key.push_back(cell_text(row, 0));
  for (const auto& row : columns) {
    ColumnInfo col;
    col.position = parse_i64(cell_text(row, 0)).value_or(0);
    col.name = cell_text(row, 1);
    col.data_type = cell_text(row, 2);
    col.nullable = is_true(cell_at(row, 3));
    col.default_value = cell_at(row, 4);
    col.comment = cell_at(row, 5);
    col.extra = cell_at(row, 6);
    for (const auto& k : out.primary_key) {
      if (k == col.name) col.is_primary = true;
    }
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

std::string table_info_sql(std::string_view schema, std::string_view table) {
  const std::string rel = lit(qualified_name(Driver::Postgres, schema, table)) + "::regclass";
  return "SELECT pg_catalog.pg_size_pretty(pg_catalog.pg_total_relation_size(" + rel +
         ")), pg_catalog.pg_size_pretty(pg_catalog.pg_relation_size(" + rel +
         ")), pg_catalog.pg_size_pretty(pg_catalog.pg_indexes_size(" + rel +
         ")), (SELECT reltuples::bigint::text FROM pg_catalog.pg_class WHERE oid = " + rel +
         "), pg_catalog.obj_description(" + rel + ", 'pg_class')";
}

std::vector<std::pair<std::string, std::string>> table_info_from_rows(const CatalogRows& rows) {
  static const char* const kLabels[] = {"total_size", "data_size", "index_size", "estimated_rows", "comment"};
  const CatalogRow none;
  const CatalogRow& row = rows.empty() ? none : rows.front();
  std::vector<std::pair<std::string, std::string>> out;
  for (std::size_t i = 0; i < 5; ++i) out.emplace_back(kLabels[i], cell_at(row, i).value_or("NULL"));
  return out;
}

std::string ddl_column_kinds_sql(std::string_view schema, std::string_view table) {
  return "SELECT a.attname, a.attidentity::text, a.attgenerated::text FROM pg_catalog.pg_attribute a JOIN "
         "pg_catalog.pg_class c ON c.oid = a.attrelid JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
         "WHERE " +
         where_table(schema, table) + " AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum";
}

std::string ddl_index_definitions_sql(std::string_view schema, std::string_view table) {
  // Only this table's own primary-key index is left out (the CREATE TABLE statement makes it).
  return "SELECT pg_catalog.pg_get_indexdef(i.indexrelid) FROM pg_catalog.pg_index i JOIN pg_catalog.pg_class c ON "
         "c.oid = i.indrelid JOIN pg_catalog.pg_class ic ON ic.oid = i.indexrelid JOIN pg_catalog.pg_namespace n ON "
         "n.oid = c.relnamespace WHERE " +
         where_table(schema, table) + " AND NOT i.indisprimary ORDER BY ic.relname";
}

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

std::string table_ddl(std::string_view schema, std::string_view table, const TableStructure& structure,
                      const CatalogRows& column_kinds, const CatalogRows& index_definitions) {
  std::map<std::string, std::pair<std::string, std::string>, std::less<>> kinds;
  for (const auto& row : column_kinds)
    kinds.emplace(cell_text(row, 0), std::pair(cell_text(row, 1), cell_text(row, 2)));

  std::vector<std::string> lines;
  for (const auto& col : structure.columns) {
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
      if (idx.primary && idx.name != std::string(table) + "_pkey") constraint = "CONSTRAINT " + ident(idx.name) + " ";
    }
    lines.push_back("  " + constraint + "PRIMARY KEY (" + keys + ")");
  }
  std::string body;
  for (const auto& l : lines) body += (body.empty() ? "" : ",\n") + l;
  std::string out = "CREATE TABLE " + qualified_name(Driver::Postgres, schema, table) + " (\n" + body + "\n);";
  for (const auto& row : index_definitions) out += "\n" + cell_text(row, 0) + ";";
  return out;
}

std::string overview_sql(std::string_view schema) {
  return "SELECT c.relname AS name, CASE c.relkind WHEN 'r' THEN 'table' WHEN 'p' THEN 'table' WHEN 'v' THEN 'view' "
         "WHEN 'm' THEN 'materialized view' WHEN 'f' THEN 'foreign table' END AS type, GREATEST(c.reltuples, "
         "0)::bigint AS estimated_rows, pg_catalog.pg_size_pretty(pg_catalog.pg_total_relation_size(c.oid)) AS "
         "total_size, pg_catalog.pg_size_pretty(pg_catalog.pg_indexes_size(c.oid)) AS index_size, "
         "pg_catalog.obj_description(c.oid, 'pg_class') AS comment FROM pg_catalog.pg_class c JOIN "
         "pg_catalog.pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = " +
         lit(schema) + " AND c.relkind IN ('r','p','v','m','f') ORDER BY c.relname";
}

std::string schema_columns_sql(std::string_view schema) {
  return "SELECT c.relname, a.attname FROM pg_catalog.pg_attribute a JOIN pg_catalog.pg_class c ON c.oid = "
         "a.attrelid JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = " +
         lit(schema) +
         " AND c.relkind IN ('r','p','f') AND a.attnum > 0 AND NOT a.attisdropped ORDER BY c.relname, "
         "a.attnum";
}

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
  return "SELECT c.relname, a.attname, fc.relname, fa.attname FROM pg_catalog.pg_constraint k JOIN "
         "pg_catalog.pg_class c ON c.oid = k.conrelid JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace JOIN "
         "pg_catalog.pg_class fc ON fc.oid = k.confrelid JOIN pg_catalog.pg_attribute a ON a.attrelid = k.conrelid "
         "AND a.attnum = k.conkey[1] JOIN pg_catalog.pg_attribute fa ON fa.attrelid = k.confrelid AND fa.attnum = "
         "k.confkey[1] WHERE k.contype = 'f' AND n.nspname = " +
         lit(schema) + " ORDER BY 1, 2";
}

}  // namespace tabulo::pg
