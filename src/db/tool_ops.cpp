/*
 * Maps a driver to its tools; a value matching neither case gets PostgreSQL's.
 */
#include "db/tool_ops.h"

namespace tabulo {

const ToolOps& tool_ops(Driver driver) {
  switch (driver) {
    case Driver::Postgres:
      return pg_tool_ops();
    case Driver::Mysql:
      return mysql_tool_ops();
  }
  return pg_tool_ops();
}

}  // namespace tabulo
