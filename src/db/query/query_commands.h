#pragma once

namespace tabulo {

class App;

// The query and schema commands: execution (also read-only and in batches), row changes, table pages,
// schemas and objects, structure, information, DDL, overview, search, the process list and kill.
void register_query_commands(App& app);

}  // namespace tabulo
