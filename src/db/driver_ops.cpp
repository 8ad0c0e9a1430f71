/*
 * Picks a driver's operations object from an enum value or from the client a session holds.
 */
#include "db/driver_ops.h"

namespace tabulo {

const DriverOps& driver_ops(Driver driver) {
  switch (driver) {
    case Driver::Postgres:
      return pg_ops();
    case Driver::Mysql:
      return mysql_ops();
  }
  // A value matching neither case falls back to PostgreSQL.
  return pg_ops();
}

const DriverOps& driver_ops(const DbClient& client) {
  return std::holds_alternative<MysqlClient>(client) ? mysql_ops() : pg_ops();
}

}  // namespace tabulo
