#pragma once
// The the MariaDB client library handle of a MysqlClient, for this driver's own files only: everything outside the driver works through
// the client's functions and the driver's operations (db/driver_ops.h).

#include "db/mysql/mysql_client.h"

namespace tabulo {

inline st_mysql* native_handle(const MysqlClient& client) { return client.conn_; }

}  // namespace tabulo
