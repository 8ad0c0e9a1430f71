#pragma once
// The command adapters of the assistant: ai_ask, ai_status, ai_set_key, ai_clear_key, ai_ant_login.

namespace tabulo {

class Dispatcher;

void register_ai_commands(Dispatcher& d);

}  // namespace tabulo
