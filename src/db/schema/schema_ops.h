#pragma once
// The catalogue reads of the schema commands on a session.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/query_result.h"
#include "db/schema/records.h"
#include "util/result.h"

namespace tabulo {

struct Session;

// The tables, views and routines of a schema; one hold of the connection lock for both statements.
Result<SchemaObjects> list_schema_objects(Session& session, std::string_view schema);

// The columns, indexes and primary key of a table; one hold of the connection lock. An unknown table gives
// three empty lists.
Result<TableStructure> load_table_structure(Session& session, std::string_view schema, std::string_view table);

Result<std::vector<std::string>> list_schemas(Session& session);
Status set_schema(Session& session, const std::string& schema);
Result<std::vector<std::pair<std::string, std::string>>> table_info(Session& session, std::string_view schema,
                                                                    std::string_view table);
Result<std::string> table_ddl(Session& session, std::string_view schema, std::string_view table);
// What a SQL export of these tables and views needs besides their DDL and rows; one hold of the connection lock.
Result<SqlExportParts> sql_export_parts(Session& session, std::string_view schema, const std::vector<std::string>& tables,
                                        const std::vector<std::string>& views);
// The schema's item overview: the last result of the driver's overview query.
Result<QueryResult> item_overview(Session& session, std::string_view schema);
Result<std::vector<SearchHit>> search_database(Session& session, std::string_view schema, std::string_view term);

}  // namespace tabulo
