#pragma once
// MySQL and MariaDB catalogue statements of the schema commands and the decoding of their rows. Where MariaDB
// lacks what MySQL has (the index expression column, MySQL's form of column defaults), the MariaDB dialect
// uses MariaDB's own equivalent.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/schema/records.h"

namespace tabulo::mysql {

std::string list_schemas_sql();
std::string set_schema_sql(std::string_view schema);
std::string relations_sql(std::string_view schema);
std::string routines_sql(std::string_view schema);

// The three structure queries, in the order they run.
std::string structure_columns_sql(std::string_view schema, std::string_view table);
std::string structure_foreign_keys_sql(std::string_view schema, std::string_view table);
std::string structure_indexes_sql(Dialect dialect, std::string_view schema, std::string_view table);

// COLUMN_DEFAULT as SQL text. MySQL keeps defaults as bare values; MariaDB already reports SQL text (quoted
// literals, expressions, and the text NULL for no default).
std::optional<std::string> column_default(Dialect dialect, const CatalogCell& column_default, const CatalogCell& extra);

TableStructure table_structure_from_rows(Dialect dialect, const CatalogRows& columns, const CatalogRows& foreign_keys,
                                         const CatalogRows& indexes);

std::string table_info_sql(std::string_view schema, std::string_view table);
// The engine of the table when it has no transactions (ENGINES.TRANSACTIONS is not YES, or unknown); no row else.
std::string non_transactional_engine_sql(std::string_view schema, std::string_view table);
std::vector<std::pair<std::string, std::string>> table_info_from_rows(const CatalogRows& rows);

// "NULL" for a missing or non-numeric size; bytes below 1024, else KB, MB, GB or TB rounded half to even.
std::string format_byte_size(const CatalogCell& size);

std::string show_create_table_sql(std::string_view schema, std::string_view table);
std::string table_ddl_from_rows(const CatalogRows& rows);

// The SQL export's parts (SqlExportParts): the generated columns of the tables (table, column), and each
// view's SHOW CREATE VIEW.
std::string export_generated_columns_sql(std::string_view schema, const std::vector<std::string>& tables);
std::string show_create_view_sql(std::string_view schema, std::string_view view);
// `views`: each view's name and the "Create View" text the server gave.
SqlExportParts sql_export_parts(const std::vector<std::string>& tables, const CatalogRows& generated_columns,
                                const std::vector<std::pair<std::string, std::string>>& views);

std::string overview_sql(std::string_view schema);

// Every column of every table of the database as (table, column) rows, by table and column order.
std::string schema_columns_sql(std::string_view schema);

// The statements that set and reset the time limit of a read-only run.
std::string statement_time_limit_sql(Dialect dialect);
std::string statement_time_limit_reset_sql(Dialect dialect);

// The assistant's two catalogue queries (see DriverOps).
std::string assistant_columns_sql(std::string_view schema);
std::string assistant_foreign_keys_sql(std::string_view schema);

}  // namespace tabulo::mysql
