#pragma once

namespace tabulo {

class Dispatcher;

// list_connections, save_connection, delete_connection, has_saved_password, rename_group, copy_connection_url.
void register_profile_commands(Dispatcher& d);

}  // namespace tabulo
