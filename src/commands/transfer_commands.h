#pragma once

namespace tabulo {

class App;

// import_rows: the rows of a CSV import inserted in one transaction (multi-row INSERTs, for throughput).
void register_transfer_commands(App& app);

}  // namespace tabulo
