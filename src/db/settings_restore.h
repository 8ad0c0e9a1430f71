#pragma once
// Puts a session's settings back when the work that changed them ends, however it ends: the statement a driver
// gave when the work began (DriverOps::keep_session_settings, refuse_changed_values). It runs while the caller
// still holds the connection lock, so no other command sees the changed settings. A failure is not reported:
// the work's own outcome is what the caller answers with.

#include <string>
#include <utility>

#include "db/db_client.h"
#include "db/driver_ops.h"

namespace tabulo {

class SettingsRestore {
 public:
  SettingsRestore(DbClient& client, std::string statement) : client_(client), statement_(std::move(statement)) {}
  SettingsRestore(const SettingsRestore&) = delete;
  SettingsRestore& operator=(const SettingsRestore&) = delete;
  ~SettingsRestore() {
    if (!statement_.empty()) (void)driver_ops(client_).execute_discard(client_, statement_);
  }

 private:
  DbClient& client_;
  std::string statement_;
};

}  // namespace tabulo
