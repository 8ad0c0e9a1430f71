#pragma once

namespace tabulo {

class Dispatcher;

// export_csv: a query's first result written by the core as a CSV file the user picked, in the page's CSV format;
// import_csv: a CSV file the user picked, read by the core and imported in one transaction (COPY or multi-row
// INSERTs); sql_export_parts: what a SQL export needs besides each table's DDL and rows to load back.
void register_transfer_commands(Dispatcher& d);

}  // namespace tabulo
