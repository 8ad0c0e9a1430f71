#pragma once
// A session's connection: one client of either driver.

#include <variant>

#include "db/mysql/mysql_client.h"
#include "db/pg/pg_client.h"

namespace tabulo {

using DbClient = std::variant<PgClient, MysqlClient>;

}  // namespace tabulo
