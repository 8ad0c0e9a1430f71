#pragma once
namespace tabulo {

class Dispatcher;

// pick_path, read_text_file, read_text_sample, write_text_file, backup_database, restore_database.
void register_files_commands(Dispatcher& d);

}  // namespace tabulo
