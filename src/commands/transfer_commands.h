#pragma once

namespace tabulo {

class Dispatcher;

// export_csv: a query's first result written by the core as a CSV file the user picked, in the page's CSV format;
// import_rows: the rows of a CSV import inserted in one transaction (multi-row INSERTs). Both for throughput.
void register_transfer_commands(Dispatcher& d);

}  // namespace tabulo
