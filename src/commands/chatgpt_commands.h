#pragma once
namespace tabulo {

class App;

// chatgpt_status, chatgpt_welcomed, chatgpt_sign_in, chatgpt_sign_out, chatgpt_models, open_help_url.
void register_chatgpt_commands(App& app);

}  // namespace tabulo
