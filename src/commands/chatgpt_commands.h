#pragma once
namespace tabulo {

class Dispatcher;

// chatgpt_status, chatgpt_welcomed, chatgpt_sign_in, chatgpt_sign_out, chatgpt_models, open_help_url.
void register_chatgpt_commands(Dispatcher& d);

// Ends the sign-ins that wait for the browser, so the application can exit at once.
void abandon_chatgpt_sign_ins();

}  // namespace tabulo
