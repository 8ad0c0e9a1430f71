#pragma once

namespace tabulo {

class Dispatcher;

// execute, execute_readonly, run_statements, preview_changes, apply_changes, list_schemas, set_schema,
// list_objects, fetch_table, table_structure, table_info, table_ddl, item_overview, search_database,
// process_list_sql and kill_process.
void register_query_commands(Dispatcher& d);

}  // namespace tabulo
