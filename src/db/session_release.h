#pragma once
// Releasing a session whose workspace window has gone.

#include <string>

namespace tabulo {

class App;

// Removes the session `session_id` from the session map (nothing when it is not there). Its connection and
// tunnel close once no running command holds the session any more. Touches no window.
void cleanup_workspace_session(App& app, std::string session_id);

}  // namespace tabulo
