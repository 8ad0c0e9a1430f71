/*
 * Runs one statement on the driver's read-only path while holding the session's connection lock,
 * handing over the dialect and result limit; if the client cannot be set to UTF-8, that error
 * returns before the statement runs.
 */
#include "db/query/read_only_run.h"

#include <mutex>

#include "db/driver_ops.h"
#include "db/schema/records.h"
#include "db/session.h"

namespace tabulo {

Result<std::vector<QueryResult>> run_read_only(Session& session, std::string_view statement) {
  std::lock_guard lock(session.connection_lock());
  DbClient& client = session.client();
  const DriverOps& ops = driver_ops(client);
  if (auto st = ops.ensure_client_utf8(client); !st.ok()) return std::move(st).take_error();
  return ops.run_read_only(client, dialect_of(session.driver(), session.server_version), statement,
                           kReadOnlyResultLimit);
}

}  // namespace tabulo
