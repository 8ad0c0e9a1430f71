#pragma once
// PostgreSQL catalogue statements of the schema commands and the decoding of their rows.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/schema/records.h"

namespace tabulo::pg {

std::string list_schemas_sql();
std::string set_schema_sql(std::string_view schema);
std::string relations_sql(std::string_view schema);
std::string routines_sql(std::string_view schema);

// The four structure queries, in the order they run.
std::string structure_columns_sql(std::string_view schema, std::string_view table);
std::string structure_primary_key_sql(std::string_view schema, std::string_view table);
std::string structure_foreign_keys_sql(std::string_view schema, std::string_view table);
std::string structure_indexes_sql(std::string_view schema, std::string_view table);

TableStructure table_structure_from_rows(const CatalogRows& columns, const CatalogRows& primary_key,
                                         const CatalogRows& foreign_keys, const CatalogRows& indexes);

std::string table_info_sql(std::string_view schema, std::string_view table);
std::vector<std::pair<std::string, std::string>> table_info_from_rows(const CatalogRows& rows);

// For the DDL: per column its name, identity kind ('a', 'd' or empty) and generation kind ('s' or empty).
std::string ddl_column_kinds_sql(std::string_view schema, std::string_view table);
// The definitions of the table's indexes other than the primary key's, by index name.
std::string ddl_index_definitions_sql(std::string_view schema, std::string_view table);

// One column line of the CREATE TABLE statement (without the separator).
std::string column_definition(const ColumnInfo& column, std::string_view identity_kind,
                              std::string_view generated_kind);

// The CREATE TABLE statement followed by one "CREATE … INDEX …;" line per index definition row.
std::string table_ddl(std::string_view schema, std::string_view table, const TableStructure& structure,
                      const CatalogRows& column_kinds, const CatalogRows& index_definitions);

// The SQL export's parts (SqlExportParts), read by four statements over the named tables and views of a schema.
// Sequences that the tables' column defaults use: schema, name, type, start, increment, minimum, maximum,
// cache, cycle, last value (null when never used), and the schema, table and column that own it (or nulls).
std::string export_sequences_sql(std::string_view schema, const std::vector<std::string>& tables);
// Identity and generated columns: table, column, identity kind, generation kind, the identity's last value.
std::string export_special_columns_sql(std::string_view schema, const std::vector<std::string>& tables);
// Check and foreign-key constraints: table, name, definition.
std::string export_constraints_sql(std::string_view schema, const std::vector<std::string>& tables);
// Views: name, kind ('v' or 'm'), definition; and the views each reads (view, view read).
std::string export_views_sql(std::string_view schema, const std::vector<std::string>& views);
std::string export_view_reads_sql(std::string_view schema, const std::vector<std::string>& views);
SqlExportParts sql_export_parts(std::string_view schema, const std::vector<std::string>& tables,
                                const CatalogRows& sequences, const CatalogRows& special_columns,
                                const CatalogRows& constraints, const CatalogRows& views,
                                const CatalogRows& view_reads);

std::string overview_sql(std::string_view schema);

// Every column of every table of the schema as (table, column) rows, by table and column order: the same
// columns as the structure query, read for all tables at once.
std::string schema_columns_sql(std::string_view schema);

// The assistant's two catalogue queries (see DriverOps).
std::string assistant_columns_sql(std::string_view schema);
std::string assistant_foreign_keys_sql(std::string_view schema);

}  // namespace tabulo::pg
