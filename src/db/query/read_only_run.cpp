#include "db/query/read_only_run.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "db/driver_ops.h"
#include "db/mysql/mysql_catalog.h"
#include "db/query/read_only_guard.h"
#include "db/schema/records.h"
#include "db/session.h"
#include "db/sql_quote.h"

namespace tabulo {
namespace {

// The view that the check of called functions creates (in the run's own transaction, which is rolled back)
// around the statement, so that the server records the statement's query tree, views expanded as the rewriter
// sees them.
constexpr std::string_view kCheckView = "pg_temp.tabulo_read_only_check";

// The first function that the checked statement calls, directly, through operators and aggregates, or through
// the views it reads and the row security policies of the tables it reads, that the catalogue marks volatile
// (it may change something, possibly outside the transaction), except harmless ones that read a value.
constexpr std::string_view kVolatileCallSql = R"sql(WITH RECURSIVE trees(tree) AS (
  SELECT r.ev_action::text FROM pg_catalog.pg_rewrite r
  WHERE r.ev_class = 'pg_temp.tabulo_read_only_check'::regclass AND r.ev_type = '1'
  UNION
  SELECT inner_tree.tree FROM trees t
  CROSS JOIN LATERAL (SELECT DISTINCT m[1]::oid AS relid FROM regexp_matches(t.tree, ':relid (\d+)', 'g') AS m) rel
  JOIN pg_catalog.pg_class c ON c.oid = rel.relid
  CROSS JOIN LATERAL (
    SELECT r.ev_action::text AS tree FROM pg_catalog.pg_rewrite r
    WHERE r.ev_class = c.oid AND c.relkind = 'v' AND r.ev_type = '1'
    UNION ALL
    SELECT coalesce(p.polqual::text, '') || ' ' || coalesce(p.polwithcheck::text, '') FROM pg_catalog.pg_policy p
    WHERE p.polrelid = c.oid AND c.relrowsecurity
  ) inner_tree
),
functions(id) AS (
  SELECT m[1]::oid FROM trees,
  regexp_matches(tree, ':(?:funcid|aggfnoid|winfnoid|opfuncid|hashfuncid|negfuncid) (\d+)', 'g') AS m
  UNION
  SELECT o.oprcode::oid FROM trees, regexp_matches(tree, ':(?:opno|sortop|eqop) (\d+)', 'g') AS m
  JOIN pg_catalog.pg_operator o ON o.oid = m[1]::oid
  UNION
  SELECT o.oprcode::oid FROM trees, regexp_matches(tree, ':opnos \(o ([0-9 ]+)\)', 'g') AS m
  CROSS JOIN LATERAL unnest(string_to_array(m[1], ' ')) AS op(id)
  JOIN pg_catalog.pg_operator o ON o.oid = op.id::oid
),
called(id) AS (
  SELECT id FROM functions
  UNION
  SELECT support.id FROM functions f JOIN pg_catalog.pg_aggregate a ON a.aggfnoid = f.id
  CROSS JOIN LATERAL unnest(ARRAY[a.aggtransfn::oid, a.aggfinalfn::oid, a.aggcombinefn::oid, a.aggserialfn::oid,
                                  a.aggdeserialfn::oid, a.aggmtransfn::oid, a.aggminvtransfn::oid,
                                  a.aggmfinalfn::oid]) AS support(id)
)
SELECT n.nspname || '.' || p.proname FROM called JOIN pg_catalog.pg_proc p ON p.oid = called.id
JOIN pg_catalog.pg_namespace n ON n.oid = p.pronamespace
WHERE p.provolatile = 'v'
  AND NOT (n.nspname = 'pg_catalog' AND (starts_with(p.proname::text, 'pg_stat_get_xact_')
       OR p.proname IN ('random', 'gen_random_uuid', 'clock_timestamp', 'timeofday', 'currval', 'lastval',
                        'pg_relation_size', 'pg_total_relation_size', 'pg_table_size', 'pg_indexes_size',
                        'pg_database_size', 'pg_tablespace_size', 'pg_lock_status', 'pg_blocking_pids',
                        'pg_safe_snapshot_blocking_pids', 'pg_prepared_xact', 'pg_sequence_last_value',
                        'pg_partition_tree', 'pg_partition_ancestors', 'pg_is_in_recovery', 'pg_is_wal_replay_paused',
                        'pg_get_wal_replay_pause_state', 'pg_current_wal_lsn', 'pg_current_wal_insert_lsn',
                        'pg_current_wal_flush_lsn', 'pg_last_wal_receive_lsn', 'pg_last_wal_replay_lsn',
                        'pg_last_xact_replay_timestamp', 'pg_jit_available', 'pg_notification_queue_usage',
                        'pg_show_all_file_settings', 'pg_hba_file_rules', 'pg_ident_file_mappings',
                        'pg_get_backend_memory_contexts', 'pg_get_shmem_allocations', 'pg_xact_commit_timestamp',
                        'pg_xact_commit_timestamp_origin', 'pg_last_committed_xact', 'pg_xact_status', 'txid_status',
                        'pg_control_checkpoint', 'pg_control_system', 'pg_control_init', 'pg_control_recovery',
                        'pg_collation_actual_version', 'pg_database_collation_actual_version',
                        'pg_get_multixact_members',
                        'pg_stat_have_stats', 'pg_get_wal_resource_managers', 'pg_stat_get_recovery_prefetch',
                        'current_query')))
  AND NOT EXISTS (SELECT 1 FROM pg_catalog.pg_depend e JOIN pg_catalog.pg_extension x ON x.oid = e.refobjid
                  WHERE e.classid = 'pg_catalog.pg_proc'::regclass AND e.objid = p.oid AND e.deptype = 'e'
                    AND e.refclassid = 'pg_catalog.pg_extension'::regclass
                    AND (x.extname, p.proname) IN (('uuid-ossp', 'uuid_generate_v1'),
                                                   ('uuid-ossp', 'uuid_generate_v1mc'),
                                                   ('uuid-ossp', 'uuid_generate_v4'),
                                                   ('pg_stat_statements', 'pg_stat_statements'),
                                                   ('pg_stat_statements', 'pg_stat_statements_info')))
ORDER BY 1 LIMIT 1)sql";

// Refuses a query that calls a volatile function. Runs inside the open transaction of the read-only run.
Status pg_check_called_functions(PgClient& client, std::string_view statement) {
  const std::string view = "CREATE TEMP VIEW " + std::string(kCheckView) + " AS SELECT 1 FROM (\n" +
                           std::string(statement) + "\n) AS tabulo_checked";
  if (Status created = pg_execute_discard(client, view); !created.ok()) {
    return fail("The read-only check could not read the functions this query calls: " + created.error());
  }
  auto rows = pg_query_rows(client, kVolatileCallSql);
  if (!rows.ok()) return fail("The read-only check could not read the functions this query calls: " + rows.error());
  if (!rows->empty() && !rows->front().empty() && rows->front().front()) {
    return fail("Calls " + *rows->front().front() +
                "(), which the server marks volatile (it may change something outside the read-only transaction)");
  }
  return {};
}


Result<std::vector<QueryResult>> pg_read_only(DbClient& db, std::string_view statement) {
  const DriverOps& ops = driver_ops(Driver::Postgres);
  PgClient& client = std::get<PgClient>(db);
  if (ops.in_transaction(db)) return fail(kOpenTransactionRefusal);

  // The transaction and its limits come first, so that the lock wait limit also covers the preparation
  // (which takes the statement's locks).
  // The transaction starts writable (also for a role whose transactions are read-only by default) so that the
  // check of called functions can create its view; it turns read-only before the statement runs, and is always
  // rolled back.
  Status begun = pg_execute_discard(
      client, "BEGIN READ WRITE; SET LOCAL statement_timeout = '30s'; SET LOCAL lock_timeout = '2s'");
  if (!begun.ok()) {
    if (ops.in_transaction(db)) (void)pg_execute_discard(client, "ROLLBACK");
    return std::move(begun).take_error();
  }
  auto finish = [&] { (void)pg_execute_discard(client, "ROLLBACK"); };

  auto returns = ops.prepare_and_describe(db, statement);
  if (!returns.ok()) {
    finish();
    return std::move(returns).take_error();
  }
  // Statements that return no rows are the ones that act: COPY, maintenance commands and the like.
  if (!returns.value()) {
    finish();
    return fail(kNoResultSetRefusal);
  }
  // EXPLAIN (never with ANALYZE here) and SHOW run nothing of the statement; every other query is checked.
  const std::string first = server_first_word(Driver::Postgres, statement);
  if (first != "explain" && first != "show") {
    if (Status checked = pg_check_called_functions(client, statement); !checked.ok()) {
      finish();
      return std::move(checked).take_error();
    }
  }
  if (Status read_only = pg_execute_discard(client, "SET TRANSACTION READ ONLY"); !read_only.ok()) {
    finish();
    return std::move(read_only).take_error();
  }
  auto outcome = pg_execute(client, statement);
  finish();
  return outcome;
}

// The session's own statement time limit, read before the run puts its own, as an SQL number.
Result<std::string> mysql_statement_time_limit(MysqlClient& client, Dialect dialect) {
  auto rows = mysql_query_rows(client, dialect == Dialect::Mariadb ? "SELECT @@session.max_statement_time"
                                                                   : "SELECT @@session.max_execution_time");
  if (!rows.ok()) return std::move(rows).take_error();
  if (rows->empty() || rows->front().empty() || !rows->front().front()) return fail("no statement time limit");
  const std::string value = *rows->front().front();
  if (value.empty() || value.find_first_not_of("0123456789.") != std::string::npos) {
    return fail("unexpected statement time limit: " + value);
  }
  return value;
}

std::string mysql_statement_time_limit_sql(Dialect dialect, const std::string& value) {
  return (dialect == Dialect::Mariadb ? "SET SESSION max_statement_time = " : "SET SESSION MAX_EXECUTION_TIME = ") +
         value;
}

std::string mysql_name_list(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& name : names) {
    if (!out.empty()) out += ", ";
    out += sql_literal(Driver::Mysql, name);
  }
  return out;
}

// MySQL keeps no record of what a statement calls, so the names it calls and the views it may read are taken
// from the text as the server reads it: a call of a stored function (whose body may do anything, outside the
// transaction too) is refused, and so is a view whose definition fails the textual checks or calls one.
Status mysql_check_called_routines(MysqlClient& client, std::string_view statement) {
  std::vector<std::string> calls = server_function_calls(Driver::Mysql, statement);
  std::vector<std::string> names = server_names(Driver::Mysql, statement);
  // An object of another database than the current one is named with its database's name.
  std::vector<std::string> all_names = names;
  auto in_scope = [&](std::string_view column) {
    return "(" + std::string(column) + " = DATABASE() OR CONVERT(" + std::string(column) +
           " USING utf8mb4) COLLATE utf8mb4_general_ci IN (" + mysql_name_list(all_names) + "))";
  };
  std::vector<std::string> seen_views;
  for (int round = 0; round < 16 && !names.empty(); ++round) {
    auto views = mysql_query_rows(
        client,
        "SELECT TABLE_SCHEMA, TABLE_NAME, VIEW_DEFINITION FROM information_schema.VIEWS WHERE CONVERT(TABLE_NAME USING "
        "utf8mb4) COLLATE utf8mb4_general_ci IN (" +
            mysql_name_list(names) + ") AND " + in_scope("TABLE_SCHEMA"));
    if (!views.ok()) return fail("The read-only check could not read the views this query may read: " + views.error());
    names.clear();
    for (const auto& row : views.value()) {
      const std::string view = (row[0] ? *row[0] : "") + "." + (row[1] ? *row[1] : "");
      if (std::find(seen_views.begin(), seen_views.end(), view) != seen_views.end()) continue;
      seen_views.push_back(view);
      if (!row[2] || row[2]->empty()) {
        return fail("Reads the view " + view + ", whose definition this account cannot read, so it cannot be checked");
      }
      if (auto refusal = check_read_only_as_server(Driver::Mysql, *row[2])) {
        return fail("Reads the view " + view + ": " + *refusal);
      }
      for (auto& call : server_function_calls(Driver::Mysql, *row[2])) calls.push_back(std::move(call));
      for (auto& name : server_names(Driver::Mysql, *row[2])) {
        all_names.push_back(name);
        names.push_back(std::move(name));
      }
    }
  }
  if (calls.empty()) return {};
  auto routines = mysql_query_rows(
      client,
      "SELECT CONCAT(ROUTINE_SCHEMA, '.', ROUTINE_NAME) FROM information_schema.ROUTINES WHERE ROUTINE_TYPE = "
      "'FUNCTION' AND CONVERT(ROUTINE_NAME USING utf8mb4) COLLATE utf8mb4_general_ci IN (" +
          mysql_name_list(calls) + ") AND " + in_scope("ROUTINE_SCHEMA") + " ORDER BY 1 LIMIT 1");
  if (!routines.ok()) {
    return fail("The read-only check could not read the functions this query calls: " + routines.error());
  }
  if (!routines->empty() && routines->front()[0]) {
    return fail("Calls " + *routines->front()[0] +
                "(), a stored function, whose statements the read-only check cannot see (it may change something "
                "outside the read-only transaction)");
  }
  // Loadable functions (CREATE FUNCTION … SONAME) are listed only to accounts that may read mysql.func; an
  // account that cannot read it could not have installed one either.
  auto loadable = mysql_query_rows(client,
                                   "SELECT name FROM mysql.func WHERE CONVERT(name USING utf8mb4) COLLATE "
                                   "utf8mb4_general_ci IN (" +
                                       mysql_name_list(calls) + ") ORDER BY 1 LIMIT 1");
  if (loadable.ok() && !loadable->empty() && loadable->front()[0]) {
    return fail("Calls " + *loadable->front()[0] +
                "(), a loadable function, which the read-only check cannot see into (it may change something "
                "outside the read-only transaction)");
  }
  return {};
}

Result<std::vector<QueryResult>> mysql_read_only(DbClient& db, Dialect dialect, std::string_view statement) {
  const DriverOps& ops = driver_ops(Driver::Mysql);
  MysqlClient& client = std::get<MysqlClient>(db);
  if (ops.in_transaction(db)) return fail(kOpenTransactionRefusal);
  if (auto st = mysql_check_called_routines(client, statement); !st.ok()) return std::move(st).take_error();
  auto previous_limit = mysql_statement_time_limit(client, dialect);
  if (!previous_limit.ok()) return std::move(previous_limit).take_error();
  // The limit would otherwise change every later statement of the session.
  const std::string restore_limit = mysql_statement_time_limit_sql(dialect, previous_limit.value());

  // Statements that return no rows are the ones that act: INTO OUTFILE, DDL, SET, FLUSH and the like.
  auto returns = ops.prepare_and_describe(db, statement);
  if (!returns.ok()) return std::move(returns).take_error();
  if (!returns.value()) return fail(kNoResultSetRefusal);

  Status limited = mysql_execute_discard(client, mysql::statement_time_limit_sql(dialect));
  if (!limited.ok()) return std::move(limited).take_error();
  Status begun = mysql_execute_discard(client, "START TRANSACTION READ ONLY");
  if (!begun.ok()) {
    (void)mysql_execute_discard(client, restore_limit);
    return std::move(begun).take_error();
  }
  auto outcome = mysql_execute(client, statement);
  (void)mysql_execute_discard(client, "ROLLBACK");
  (void)mysql_execute_discard(client, restore_limit);
  return outcome;
}

}  // namespace

Result<std::vector<QueryResult>> run_read_only(Session& session, std::string_view statement) {
  std::lock_guard lock(session.connection_lock());
  DbClient& client = session.client();
  if (auto st = driver_ops(client).ensure_client_utf8(client); !st.ok()) return std::move(st).take_error();
  if (session.driver() == Driver::Postgres) return pg_read_only(client, statement);
  return mysql_read_only(client, dialect_of(session.driver(), session.server_version), statement);
}

}  // namespace tabulo
