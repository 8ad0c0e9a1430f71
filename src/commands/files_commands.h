#pragma once
namespace tabulo {

class App;

// pick_path, read_text_file, write_text_file, backup_database, restore_database.
void register_files_commands(App& app);

}  // namespace tabulo
