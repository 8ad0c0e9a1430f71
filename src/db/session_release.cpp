/*
 * Drops a session from the map, destroying it outside the map's lock if nothing else holds it.
 */
#include "db/session_release.h"

#include "app/app.h"

namespace tabulo {

void cleanup_workspace_session(App& app, std::string session_id) {
  if (auto state = app.state()) state->sessions.remove(session_id);
}

}  // namespace tabulo
