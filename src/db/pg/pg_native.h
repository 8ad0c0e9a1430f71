#pragma once
// The libpq handle of a PgClient, for this driver's own files only: everything outside the driver works through
// the client's functions and the driver's operations (db/driver_ops.h).

#include <libpq-fe.h>

#include <memory>

#include "db/pg/pg_client.h"

namespace tabulo {

inline pg_conn* native_handle(const PgClient& client) { return client.conn_; }

// A result of libpq's, cleared when let go.
struct PgResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using PgResultPtr = std::unique_ptr<PGresult, PgResultDeleter>;

}  // namespace tabulo
