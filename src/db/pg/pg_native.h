#pragma once
// The libpq handle of a PgClient, for this driver's own files only: everything outside the driver works through
// the client's functions and the driver's operations (db/driver_ops.h).

#include "db/pg/pg_client.h"

namespace tabulo {

inline pg_conn* native_handle(const PgClient& client) { return client.conn_; }

}  // namespace tabulo
