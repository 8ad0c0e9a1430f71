// The server half of the read-only path on PostgreSQL. Two round trips in the usual case, each one libpq
// pipeline:
//   1. BEGIN READ ONLY, the time limits, (the catalogue's hazards when they are not known for the current
//      state of the catalogue), the server's printing of rewritten query trees switched on for this
//      transaction, then the statement prepared and described;
//   2. (after the tree passed) the printing switched off, the prepared statement run with its rows bounded,
//      ROLLBACK.
// The tree arrives as a LOG notice while the statement is prepared; see src/db/README.md for what is checked
// in it and why.

#include "db/pg/pg_read_only.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>

#include "db/pg/pg_native.h"
#include "db/pg/pg_node_tree.h"
#include "db/query/read_only_guard.h"
#include "db/read_only.h"

namespace tabulo {

namespace {

struct StoredRelation {
  unsigned relid = 0;
  std::string name;
  std::string tree;                 // one stored expression (index expression or predicate, constraint, …)
  std::vector<unsigned> ancestors;  // the relation itself and every table it inherits from
};

struct UserFunction {
  std::string name;
  bool allowed = false;
  std::string defaults;           // proargdefaults, a node tree
  std::vector<unsigned> support;  // an aggregate's support functions
};

struct UserOperator {
  std::string name;
  std::vector<unsigned> functions;  // its function, and those of its commutator and negator
};

}  // namespace

// What the check keeps for one connection.
struct PgReadOnlyFacts {
  // The server's own functions that are refused, and its operators whose function is: read once.
  bool builtins_read = false;
  std::unordered_map<unsigned, std::string> refused_functions;
  std::unordered_map<unsigned, std::string> refused_operators;
  // What was read of the catalogue as of `snapshot` (the server's transaction snapshot: while it is the same,
  // no transaction has committed since, so the catalogue is the same). Empty: nothing read yet.
  std::string snapshot;
  std::unordered_map<unsigned, std::string> tainted_types;  // a type, and the refused domain it holds
  std::vector<std::string> guard_names;                    // see hazards_sql()
  std::vector<StoredRelation> relations;
  std::unordered_map<unsigned, UserFunction> user_functions;
  std::unordered_map<unsigned, UserOperator> user_operators;
  // Statements that passed the check, with the state they passed in (state_key_sql()): while the state is the
  // same, the server reads the statement the same way, and it runs without being checked again.
  std::unordered_map<std::string, std::string> passed;
};

namespace {

// Objects with smaller ids came with the server (initdb); every object created later has a larger one.
constexpr unsigned kFirstUserOid = 16384;

// Volatile functions of the server that only read a value (random values, clock times, sizes, the functions
// behind the lock and statistics views).
constexpr std::string_view kHarmlessVolatile[] = {
    "random", "gen_random_uuid", "clock_timestamp", "timeofday", "currval", "lastval", "pg_relation_size",
    "pg_total_relation_size", "pg_table_size", "pg_indexes_size", "pg_database_size", "pg_tablespace_size",
    "pg_lock_status", "pg_blocking_pids", "pg_safe_snapshot_blocking_pids", "pg_prepared_xact",
    "pg_sequence_last_value", "pg_partition_tree", "pg_partition_ancestors", "pg_is_in_recovery",
    "pg_is_wal_replay_paused", "pg_get_wal_replay_pause_state", "pg_current_wal_lsn", "pg_current_wal_insert_lsn",
    "pg_current_wal_flush_lsn", "pg_last_wal_receive_lsn", "pg_last_wal_replay_lsn", "pg_last_xact_replay_timestamp",
    "pg_jit_available", "pg_notification_queue_usage", "pg_show_all_file_settings", "pg_hba_file_rules",
    "pg_ident_file_mappings", "pg_get_backend_memory_contexts", "pg_get_shmem_allocations",
    "pg_xact_commit_timestamp", "pg_xact_commit_timestamp_origin", "pg_last_committed_xact", "pg_xact_status",
    "txid_status", "pg_control_checkpoint", "pg_control_system", "pg_control_init", "pg_control_recovery",
    "pg_collation_actual_version", "pg_database_collation_actual_version", "pg_get_multixact_members",
    "pg_stat_have_stats", "pg_get_wal_resource_managers", "pg_stat_get_recovery_prefetch", "current_query"};

// Functions of the server that are not volatile but run SQL of their own (on tables named at run time) or turn
// text into a value of a type named at run time (which runs that type's domain checks).
constexpr std::string_view kRefusedBuiltins[] = {
    "table_to_xml", "table_to_xmlschema", "table_to_xml_and_xmlschema", "schema_to_xml", "schema_to_xmlschema",
    "schema_to_xml_and_xmlschema", "database_to_xml", "database_to_xmlschema", "database_to_xml_and_xmlschema",
    "query_to_xml", "query_to_xmlschema", "query_to_xml_and_xmlschema", "cursor_to_xml", "cursor_to_xmlschema",
    "array_in", "array_recv", "record_in", "record_recv", "domain_in", "domain_recv", "range_in", "range_recv",
    "multirange_in", "multirange_recv", "pg_input_is_valid", "pg_input_error_info"};

// Extensions whose functions written in C are trusted to only compute a value when they are not volatile.
constexpr std::string_view kReadOnlyExtensions[] = {
    "citext", "pg_trgm", "hstore", "ltree", "fuzzystrmatch", "unaccent", "intarray", "cube", "earthdistance",
    "isn", "seg", "btree_gin", "btree_gist", "pgcrypto", "uuid-ossp", "pg_stat_statements", "postgis"};
// Volatile extension functions that only read or make up a value, as extension.function.
constexpr std::string_view kHarmlessVolatileExtensionFunctions[] = {
    "uuid-ossp.uuid_generate_v1", "uuid-ossp.uuid_generate_v1mc", "uuid-ossp.uuid_generate_v4",
    "pgcrypto.gen_random_uuid", "pgcrypto.gen_random_bytes", "pgcrypto.gen_salt",
    "pg_stat_statements.pg_stat_statements", "pg_stat_statements.pg_stat_statements_info"};

// The checked statement is prepared under this name (every query of the check's own takes the unnamed one),
// and the statement that ends the printing of trees and puts the session's message levels back under the
// second, prepared before the printing starts so that running it prints nothing.
constexpr const char* kStatementName = "tabulo_read_only";
constexpr const char* kEndPrintingName = "tabulo_read_only_end";

// The statement that EXPLAIN may show, by first word.
constexpr std::string_view kExplainable[] = {"select", "with", "table", "values"};

// Every statement the check sends names each object with its schema and each operator as
// OPERATOR(pg_catalog.…), so that no search path can put other functions or operators in their place; and
// holds no backslash, so that it reads the same whatever standard_conforming_strings is.
std::string name_array(std::span<const std::string_view> names, std::string_view type) {
  std::string out = "'{";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ',';
    out += names[i];
  }
  return out + "}'::pg_catalog." + std::string(type) + "[]";
}

// Whether the check accepts a call of function `p` (an alias of pg_proc): the server's own functions unless
// volatile (but for the harmless ones) or refused by name; of an extension's functions, those written in C of
// an extension on the list, unless volatile (but for the harmless ones). No other function is accepted. This is
// the one statement of the policy; the check asks the server, and keeps what it learns of the server's own.
std::string function_accepted_sql(std::string_view p) {
  const std::string a(p);
  return "(CASE WHEN " + a + ".oid OPERATOR(pg_catalog.<) 16384::pg_catalog.oid THEN NOT (" + a +
         ".proname OPERATOR(pg_catalog.=) ANY (" + name_array(kRefusedBuiltins, "name") + ")) AND (" + a +
         ".provolatile OPERATOR(pg_catalog.<>) 'v'::pg_catalog.\"char\" OR " + a +
         ".pronamespace OPERATOR(pg_catalog.=) 11::pg_catalog.oid AND (" + a +
         ".proname OPERATOR(pg_catalog.=) ANY (" + name_array(kHarmlessVolatile, "name") +
         ") OR pg_catalog.starts_with(" + a +
         ".proname::pg_catalog.text, 'pg_stat_get_xact_'))) ELSE " + a +
         ".prolang OPERATOR(pg_catalog.=) ANY ('{12,13}'::pg_catalog.oid[]) AND EXISTS (SELECT FROM "
         "pg_catalog.pg_depend d JOIN pg_catalog.pg_extension x ON x.oid OPERATOR(pg_catalog.=) d.refobjid WHERE "
         "d.classid OPERATOR(pg_catalog.=) 'pg_catalog.pg_proc'::pg_catalog.regclass AND d.objid "
         "OPERATOR(pg_catalog.=) " +
         a +
         ".oid AND d.refclassid OPERATOR(pg_catalog.=) 'pg_catalog.pg_extension'::pg_catalog.regclass AND "
         "d.deptype OPERATOR(pg_catalog.=) 'e'::pg_catalog.\"char\" AND (" +
         a + ".provolatile OPERATOR(pg_catalog.<>) 'v'::pg_catalog.\"char\" AND x.extname OPERATOR(pg_catalog.=) ANY (" +
         name_array(kReadOnlyExtensions, "name") + ") OR pg_catalog.concat(x.extname, '.', " + a +
         ".proname) OPERATOR(pg_catalog.=) ANY (" + name_array(kHarmlessVolatileExtensionFunctions, "text") +
         "))) END)";
}

std::string snapshot_sql(int server_version) {
  return server_version >= 130000 ? "pg_catalog.pg_current_snapshot()::pg_catalog.text"
                                  : "pg_catalog.txid_current_snapshot()::pg_catalog.text";
}

// The server's own functions the check refuses, and its operators that call one.
std::string builtins_sql() {
  return "SELECT 'f'::pg_catalog.text, p.oid, pg_catalog.concat(n.nspname, '.', p.proname) FROM pg_catalog.pg_proc p "
         "JOIN pg_catalog.pg_namespace n ON n.oid OPERATOR(pg_catalog.=) p.pronamespace WHERE p.oid "
         "OPERATOR(pg_catalog.<) 16384::pg_catalog.oid AND NOT " +
         function_accepted_sql("p") +
         " UNION ALL SELECT 'o', o.oid, pg_catalog.concat(n.nspname, '.', p.proname) FROM pg_catalog.pg_operator o "
         "JOIN pg_catalog.pg_proc p ON p.oid OPERATOR(pg_catalog.=) o.oprcode::pg_catalog.oid JOIN "
         "pg_catalog.pg_namespace n ON n.oid OPERATOR(pg_catalog.=) p.pronamespace WHERE o.oid "
         "OPERATOR(pg_catalog.<) 16384::pg_catalog.oid AND NOT " +
         function_accepted_sql("p");
}

// What the catalogue holds that a read can run besides the statement's own tree:
//   't' rows: every type that is, or holds (as array element, column, range or base), a domain whose CHECK
//      constraint calls a function or operator the check does not accept; converting a value into one runs
//      that constraint.
//   'g' rows: the names (lower case) that a statement must use for the server to turn a quoted value into a
//      value holding such a domain (an array, row or range of it) while it prepares the statement, which runs
//      the constraint before anything can be checked: those types (tables included, by their row types; an
//      array by its element's name), and the functions with one in their signature; an operator with one in
//      its signature gives the empty name, which stands for any statement. With $1 true, the query fails when one of them is in $2, the names of
//      the statement about to be prepared.
//   'r' rows: the stored expressions of tables (CHECK constraints, index expressions and predicates,
//      statistics and partition key expressions) that name a function or operator not shipped with the
//      server, with the tables they belong to and those these inherit from: the planner evaluates their
//      constant parts while it plans a query that reads the table.
//   's' row: the snapshot under which this was read.
std::string hazards_sql(int server_version) {
  const bool v14 = server_version >= 140000;
  const std::string accepted = function_accepted_sql("p");
  // A field naming an object that was not shipped with the server.
  const std::string user_object =
      "':(funcid|opno|opfuncid|resulttype|opnos [(]o[ 0-9]*) "
      "(1638[4-9]|1639[0-9]|16[4-9][0-9][0-9]|1[7-9][0-9][0-9][0-9]|[2-9][0-9][0-9][0-9][0-9]|[0-9]{6,})[[:>:]]'";
  std::string sql =
      "WITH RECURSIVE stored(kind, owner, tree) AS ("
      "SELECT 'd'::pg_catalog.text, c.contypid, c.conbin::pg_catalog.text FROM pg_catalog.pg_constraint c WHERE "
      "c.contypid OPERATOR(pg_catalog.<>) 0::pg_catalog.oid AND c.contype OPERATOR(pg_catalog.=) "
      "'c'::pg_catalog.\"char\" "
      "UNION ALL SELECT 'r', c.conrelid, c.conbin::pg_catalog.text FROM pg_catalog.pg_constraint c WHERE c.conrelid "
      "OPERATOR(pg_catalog.<>) 0::pg_catalog.oid AND c.contype OPERATOR(pg_catalog.=) 'c'::pg_catalog.\"char\" "
      "UNION ALL SELECT 'r', i.indrelid, i.indexprs::pg_catalog.text FROM pg_catalog.pg_index i WHERE i.indexprs IS "
      "NOT NULL "
      "UNION ALL SELECT 'r', i.indrelid, i.indpred::pg_catalog.text FROM pg_catalog.pg_index i WHERE i.indpred IS NOT "
      "NULL ";
  if (v14) {
    sql +=
        "UNION ALL SELECT 'r', s.stxrelid, s.stxexprs::pg_catalog.text FROM pg_catalog.pg_statistic_ext s WHERE "
        "s.stxexprs IS NOT NULL ";
  }
  sql +=
      "UNION ALL SELECT 'r', p.partrelid, p.partexprs::pg_catalog.text FROM pg_catalog.pg_partitioned_table p WHERE "
      "p.partexprs IS NOT NULL), "
      "flagged AS (SELECT s.kind, s.owner, s.tree FROM stored s WHERE s.tree OPERATOR(pg_catalog.~) " +
      user_object +
      " OR s.kind OPERATOR(pg_catalog.=) 'd' AND EXISTS (SELECT FROM "
      "pg_catalog.regexp_matches(s.tree, ':(?:funcid|opfuncid) ([0-9]+)', 'g') m JOIN pg_catalog.pg_proc p ON p.oid "
      "OPERATOR(pg_catalog.=) m[1]::pg_catalog.oid WHERE NOT " +
      accepted +
      ")), "
      // container: whether turning text into the type calls the domain's input (an array, row or range of it).
      "tainted(oid, domain, container) AS (SELECT f.owner, f.owner, false FROM flagged f WHERE f.kind "
      "OPERATOR(pg_catalog.=) 'd' AND (EXISTS (SELECT FROM pg_catalog.regexp_matches(f.tree, "
      "':(?:funcid|opfuncid) ([0-9]+)', 'g') m JOIN pg_catalog.pg_proc p ON p.oid OPERATOR(pg_catalog.=) "
      "m[1]::pg_catalog.oid WHERE NOT " +
      accepted +
      ") OR EXISTS (SELECT FROM pg_catalog.regexp_matches(f.tree, ':opno ([0-9]+)', 'g') m JOIN "
      "pg_catalog.pg_operator o ON o.oid OPERATOR(pg_catalog.=) m[1]::pg_catalog.oid JOIN pg_catalog.pg_proc p ON "
      "p.oid OPERATOR(pg_catalog.=) o.oprcode::pg_catalog.oid WHERE NOT " +
      accepted +
      ") OR f.tree OPERATOR(pg_catalog.~) 'ROWCOMPAREEXPR') "
      "UNION SELECT n.oid, t.domain, n.container FROM tainted t CROSS JOIN LATERAL ("
      "SELECT y.oid, t.container FROM pg_catalog.pg_type y WHERE y.typbasetype OPERATOR(pg_catalog.=) t.oid "
      "UNION ALL SELECT y.oid, true FROM pg_catalog.pg_type y WHERE y.typelem OPERATOR(pg_catalog.=) t.oid AND "
      "y.typlen OPERATOR(pg_catalog.=) -1 "
      "UNION ALL SELECT c.reltype, true FROM pg_catalog.pg_attribute a JOIN pg_catalog.pg_class c ON c.oid "
      "OPERATOR(pg_catalog.=) a.attrelid WHERE a.atttypid OPERATOR(pg_catalog.=) t.oid AND NOT a.attisdropped "
      "UNION ALL SELECT r.rngtypid, true FROM pg_catalog.pg_range r WHERE r.rngsubtype OPERATOR(pg_catalog.=) t.oid ";
  if (v14) {
    sql +=
        "UNION ALL SELECT r.rngmultitypid, true FROM pg_catalog.pg_range r WHERE r.rngtypid OPERATOR(pg_catalog.=) "
        "t.oid ";
  }
  sql +=
      "UNION ALL SELECT c.contypid, false FROM pg_catalog.pg_constraint c WHERE c.contypid OPERATOR(pg_catalog.<>) "
      "0::pg_catalog.oid AND c.contype OPERATOR(pg_catalog.=) 'c'::pg_catalog.\"char\" AND "
      "c.conbin::pg_catalog.text OPERATOR(pg_catalog.~) pg_catalog.concat(':resulttype ', t.oid, '[[:>:]]')) n), "
      "containers AS (SELECT DISTINCT t.oid FROM tainted t WHERE t.container), "
      "guard(name) AS (SELECT pg_catalog.lower(y.typname::pg_catalog.text) FROM (SELECT DISTINCT t.oid FROM tainted t) "
      "c JOIN pg_catalog.pg_type y ON y.oid OPERATOR(pg_catalog.=) c.oid "
      "UNION SELECT pg_catalog.lower(p.proname::pg_catalog.text) FROM pg_catalog.pg_proc p WHERE EXISTS (SELECT FROM "
      "containers) AND EXISTS (SELECT FROM containers c WHERE p.prorettype OPERATOR(pg_catalog.=) c.oid OR c.oid "
      "OPERATOR(pg_catalog.=) ANY (p.proargtypes::pg_catalog.oid[]) OR c.oid OPERATOR(pg_catalog.=) ANY "
      "(p.proallargtypes)) "
      "UNION SELECT '' FROM pg_catalog.pg_operator o WHERE EXISTS (SELECT FROM containers) AND EXISTS (SELECT FROM "
      "containers c WHERE c.oid OPERATOR(pg_catalog.=) ANY (ARRAY[o.oprleft, o.oprright, o.oprresult]))), "
      "ancestors(relid, ancestor) AS (SELECT DISTINCT f.owner, f.owner FROM flagged f WHERE f.kind "
      "OPERATOR(pg_catalog.=) 'r' UNION SELECT a.relid, h.inhparent FROM ancestors a JOIN pg_catalog.pg_inherits h "
      "ON h.inhrelid OPERATOR(pg_catalog.=) a.ancestor) "
      "SELECT 't'::pg_catalog.text, t.oid, pg_catalog.format_type(t.domain, NULL), NULL::pg_catalog.text, "
      "NULL::pg_catalog.text, NULL::pg_catalog.int4 FROM (SELECT DISTINCT ON (oid) oid, domain FROM tainted) t "
      "UNION ALL SELECT 'g', NULL, g.name, NULL, NULL, CASE WHEN $1::pg_catalog.bool AND (g.name "
      "OPERATOR(pg_catalog.=) '' OR g.name OPERATOR(pg_catalog.=) ANY ($2::pg_catalog.text[])) THEN "
      "pg_catalog.length(g.name) OPERATOR(pg_catalog./) 0 END FROM guard g "
      "UNION ALL SELECT 'r', f.owner, pg_catalog.format_type(c.reltype, NULL), f.tree, (SELECT "
      "pg_catalog.string_agg(a.ancestor::pg_catalog.text, ' ') FROM ancestors a WHERE a.relid OPERATOR(pg_catalog.=) "
      "f.owner), NULL FROM flagged f JOIN pg_catalog.pg_class c ON c.oid OPERATOR(pg_catalog.=) f.owner WHERE f.kind "
      "OPERATOR(pg_catalog.=) 'r' "
      "UNION ALL SELECT 's', NULL, " +
      snapshot_sql(server_version) + ", NULL, NULL, NULL";
  return sql;
}

// What decides how the server reads a statement's text into a tree: the catalogue (unchanged while the
// snapshot is), the search path and the role, and the settings that change parsing or row security.
std::string state_key_sql(int server_version) {
  return "pg_catalog.concat_ws('|', " + snapshot_sql(server_version) +
         ", pg_catalog.current_setting('search_path'), CURRENT_USER, "
         "pg_catalog.current_setting('transform_null_equals'), "
         "pg_catalog.current_setting('standard_conforming_strings'), pg_catalog.current_setting('row_security'))";
}

// The time limits of the run's transaction, and exit_on_error off for it.
constexpr std::string_view kLimitsSql =
    "pg_catalog.set_config('statement_timeout', '30s', true), pg_catalog.set_config('lock_timeout', '2s', true), "
    "pg_catalog.set_config('exit_on_error', 'off', true)";

// A condition of the check's own fails its query by a division by zero when it does not hold.
constexpr std::string_view kConditionUnmet = "22012";

// 1 when `expr` equals $1; otherwise the query fails (kConditionUnmet).
std::string same_as_param_sql(const std::string& expr) {
  return "1 OPERATOR(pg_catalog./) (CASE WHEN " + expr +
         " OPERATOR(pg_catalog.=) $1::pg_catalog.text THEN 1 ELSE 0 END)";
}

// Fails when the snapshot differs from $1 (a transaction committed since the hazards were read).
std::string snapshot_guard_sql(int server_version) {
  return "SELECT " + same_as_param_sql(snapshot_sql(server_version));
}

// Functions ($1) and operators ($2) that were not shipped with the server: whether each function is accepted,
// its default arguments and an aggregate's support functions; each operator's function and those of its
// commutator and negator, which the planner may put in its place.
std::string user_objects_sql() {
  return "SELECT 'f'::pg_catalog.text, p.oid, pg_catalog.concat(n.nspname, '.', p.proname), " +
         function_accepted_sql("p") +
         "::pg_catalog.text, p.proargdefaults::pg_catalog.text, (SELECT pg_catalog.concat_ws(' ', "
         "a.aggtransfn::pg_catalog.oid, a.aggfinalfn::pg_catalog.oid, a.aggcombinefn::pg_catalog.oid, "
         "a.aggserialfn::pg_catalog.oid, a.aggdeserialfn::pg_catalog.oid, a.aggmtransfn::pg_catalog.oid, "
         "a.aggminvtransfn::pg_catalog.oid, a.aggmfinalfn::pg_catalog.oid) FROM pg_catalog.pg_aggregate a WHERE "
         "a.aggfnoid::pg_catalog.oid OPERATOR(pg_catalog.=) p.oid) FROM pg_catalog.pg_proc p JOIN "
         "pg_catalog.pg_namespace n ON n.oid OPERATOR(pg_catalog.=) p.pronamespace WHERE p.oid OPERATOR(pg_catalog.=) "
         "ANY ($1::pg_catalog.oid[]) "
         "UNION ALL SELECT 'o', o.oid, pg_catalog.concat(n.nspname, '.', o.oprname), NULL, NULL, "
         "pg_catalog.concat_ws(' ', o.oprcode::pg_catalog.oid, c.oprcode::pg_catalog.oid, g.oprcode::pg_catalog.oid) "
         "FROM pg_catalog.pg_operator o JOIN pg_catalog.pg_namespace n ON n.oid OPERATOR(pg_catalog.=) o.oprnamespace "
         "LEFT JOIN pg_catalog.pg_operator c ON c.oid OPERATOR(pg_catalog.=) o.oprcom LEFT JOIN pg_catalog.pg_operator "
         "g ON g.oid OPERATOR(pg_catalog.=) o.oprnegate WHERE o.oid OPERATOR(pg_catalog.=) ANY ($2::pg_catalog.oid[])";
}

// ---- the exchange with the server ----

// The trees the server printed while the statement was prepared.
struct TreeNotices {
  bool collecting = false;
  std::vector<std::string> trees;
};

void receive_notice(void* arg, const PGresult* r) {
  auto* notices = static_cast<TreeNotices*>(arg);
  if (!notices->collecting) return;
  auto field = [&](int code) {
    const char* value = PQresultErrorField(r, code);
    return std::string_view(value != nullptr ? value : "");
  };
  if (field(PG_DIAG_SEVERITY_NONLOCALIZED) == "LOG" && field(PG_DIAG_SOURCE_FUNCTION) == "elog_node_display" &&
      field(PG_DIAG_MESSAGE_PRIMARY) == "rewritten parse tree:") {
    notices->trees.emplace_back(field(PG_DIAG_MESSAGE_DETAIL));
  }
}

// What one queued command gave back.
struct Outcome {
  PgResultPtr result;    // its last result
  std::string error;     // the server's error, or the connection's
  std::string sqlstate;  // of the server's error
  bool aborted = false;  // skipped because an earlier command of the round trip failed

  bool failed() const { return aborted || !error.empty(); }
  // A failed preparation's message: a lock wait or time limit reached while preparing is the server's error
  // alone, anything else means the text is not one valid statement.
  std::string preparation_error() const {
    if (sqlstate == "55P03" || sqlstate == "57014") return error;
    return "Not a single valid statement: " + error;
  }
  // The first cell of row `row`, column `column` (empty for null or absent).
  std::string cell(int row, int column) const {
    if (!result || row >= PQntuples(result.get()) || column >= PQnfields(result.get())) return {};
    if (PQgetisnull(result.get(), row, column) != 0) return {};
    return PQgetvalue(result.get(), row, column);
  }
};

// The connection in pipeline mode for the run: commands are queued, a Sync ends a round trip, and results are
// read back in order. The notice receiver collects the printed trees. Leaving restores everything, reading
// whatever is still on its way.
class Pipeline {
 public:
  Pipeline(PgClient& client, TreeNotices& notices) : client_(client), conn_(native_handle(client)) {
    previous_receiver_ = PQsetNoticeReceiver(conn_, receive_notice, &notices);
    entered_ = PQenterPipelineMode(conn_) == 1;
    if (!entered_) sent_ = false;
  }
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;
  ~Pipeline() {
    for (int i = 0; i < 10000 && syncs_ > 0 && PQstatus(conn_) != CONNECTION_BAD; ++i) {
      PgResultPtr r(PQgetResult(conn_));
      if (r && PQresultStatus(r.get()) == PGRES_PIPELINE_SYNC) --syncs_;
    }
    if (entered_) (void)PQexitPipelineMode(conn_);
    PQsetNoticeReceiver(conn_, previous_receiver_, nullptr);
  }

  void query(const std::string& sql, const std::vector<std::string>& params = {}) {
    std::vector<const char*> values;
    for (const auto& p : params) values.push_back(p.c_str());
    note(PQsendQueryParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                           nullptr, 0));
  }
  void prepare(const char* name, const std::string& sql) { note(PQsendPrepare(conn_, name, sql.c_str(), 0, nullptr)); }
  void describe(const char* name) { note(PQsendDescribePrepared(conn_, name)); }
  void execute(const char* name, const std::vector<std::string>& params = {}) {
    std::vector<const char*> values;
    for (const auto& p : params) values.push_back(p.c_str());
    note(PQsendQueryPrepared(conn_, name, static_cast<int>(values.size()), values.data(), nullptr, nullptr, 0));
  }
  void sync() {
    if (PQpipelineSync(conn_) == 1) {
      ++syncs_;
    } else {
      sent_ = false;
    }
  }

  // Whether every command so far went out; otherwise the reason.
  std::optional<std::string> send_failure() const {
    if (sent_) return std::nullopt;
    return pg_result_error_text(client_, nullptr);
  }

  // The results of the next command.
  Outcome next() {
    Outcome out;
    while (PGresult* raw = PQgetResult(conn_)) {
      PgResultPtr r(raw);
      switch (PQresultStatus(raw)) {
        case PGRES_PIPELINE_ABORTED:
          out.aborted = true;
          break;
        case PGRES_FATAL_ERROR:
        case PGRES_BAD_RESPONSE:
        case PGRES_NONFATAL_ERROR:
          if (out.error.empty()) {
            out.error = pg_result_error_text(client_, raw);
            const char* state = PQresultErrorField(raw, PG_DIAG_SQLSTATE);
            out.sqlstate = state != nullptr ? state : "";
          }
          break;
        case PGRES_PIPELINE_SYNC:
          --syncs_;
          if (out.error.empty()) out.error = "unexpected message from server";
          return out;
        default:
          out.result = std::move(r);
          break;
      }
    }
    if (PQstatus(conn_) == CONNECTION_BAD && out.error.empty()) out.error = "connection closed";
    return out;
  }

  // Reads the end of a round trip.
  bool end_of_round() {
    PgResultPtr r(PQgetResult(conn_));
    if (!r || PQresultStatus(r.get()) != PGRES_PIPELINE_SYNC) return false;
    --syncs_;
    return true;
  }

  PgClient& client() { return client_; }

 private:
  void note(int sent) {
    if (sent == 0) sent_ = false;
  }

  PgClient& client_;
  PGconn* conn_;
  PQnoticeReceiver previous_receiver_ = nullptr;
  bool entered_ = false;
  bool sent_ = true;
  int syncs_ = 0;
};

// ---- reading the catalogue's answers ----

std::optional<unsigned> to_oid(std::string_view text) {
  unsigned value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || ptr != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::vector<unsigned> oid_list(std::string_view text) {
  std::vector<unsigned> out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t j = text.find(' ', i);
    if (j == std::string_view::npos) j = text.size();
    if (auto oid = to_oid(text.substr(i, j - i)); oid && *oid != 0) out.push_back(*oid);
    i = j + 1;
  }
  return out;
}

// A text[] literal of the names, each double-quoted with its quotes and backslashes escaped.
std::string text_array(const std::vector<std::string>& names) {
  std::string out = "{";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ',';
    out += '"';
    for (char c : names[i]) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out + "}";
}

std::string oid_array(const std::vector<unsigned>& oids) {
  std::string out = "{";
  for (std::size_t i = 0; i < oids.size(); ++i) {
    if (i > 0) out += ',';
    out += std::to_string(oids[i]);
  }
  return out + "}";
}

void read_builtins(PgReadOnlyFacts& facts, const Outcome& rows) {
  for (int i = 0; i < PQntuples(rows.result.get()); ++i) {
    const auto oid = to_oid(rows.cell(i, 1));
    if (!oid) continue;
    (rows.cell(i, 0) == "f" ? facts.refused_functions : facts.refused_operators)[*oid] = rows.cell(i, 2);
  }
  facts.builtins_read = true;
}

void read_hazards(PgReadOnlyFacts& facts, const Outcome& rows) {
  facts.tainted_types.clear();
  facts.guard_names.clear();
  facts.relations.clear();
  facts.user_functions.clear();
  facts.user_operators.clear();
  facts.snapshot.clear();
  for (int i = 0; i < PQntuples(rows.result.get()); ++i) {
    const std::string kind = rows.cell(i, 0);
    const auto oid = to_oid(rows.cell(i, 1));
    if (kind == "s") {
      facts.snapshot = rows.cell(i, 2);
    } else if (kind == "t" && oid) {
      facts.tainted_types[*oid] = rows.cell(i, 2);
    } else if (kind == "g") {
      facts.guard_names.push_back(rows.cell(i, 2));
    } else if (kind == "r" && oid) {
      facts.relations.push_back(StoredRelation{*oid, rows.cell(i, 2), rows.cell(i, 3), oid_list(rows.cell(i, 4))});
    }
  }
}

void read_user_objects(PgReadOnlyFacts& facts, const Outcome& rows) {
  for (int i = 0; i < PQntuples(rows.result.get()); ++i) {
    const auto oid = to_oid(rows.cell(i, 1));
    if (!oid) continue;
    if (rows.cell(i, 0) == "f") {
      facts.user_functions[*oid] =
          UserFunction{rows.cell(i, 2), rows.cell(i, 3) == "true", rows.cell(i, 4), oid_list(rows.cell(i, 5))};
    } else {
      facts.user_operators[*oid] = UserOperator{rows.cell(i, 2), oid_list(rows.cell(i, 5))};
    }
  }
}

// ---- the check ----

std::string calls_refusal(const std::string& name) {
  return "Calls " + name +
         "(), which the read-only check does not run: it may change something outside the read-only transaction, "
         "or it did not come with the server and the check cannot see what it does";
}

// Judges what a tree calls; asks the catalogue about objects not shipped with the server (`ask` gives false
// when it could not). Nothing when all of it is accepted; otherwise the refusal.
class TreeJudge {
 public:
  using Ask = std::function<bool(const std::vector<unsigned>& functions, const std::vector<unsigned>& operators)>;

  TreeJudge(PgReadOnlyFacts& facts, Ask ask) : facts_(facts), ask_(std::move(ask)) {}

  std::optional<std::string> judge(const pg::TreeRefs& refs) {
    if (!refs.unknown_nodes.empty()) {
      return "The read-only check cannot read the part " + refs.unknown_nodes.front() +
             " of this query on this server version, so it does not run it";
    }
    if (refs.not_a_select) return std::string("Not a read-only query (the server reads it as more than a query)");
    for (unsigned type : refs.types) {
      if (auto it = facts_.tainted_types.find(type); it != facts_.tainted_types.end()) {
        return "Converts a value to a type that holds the domain " + it->second +
               ", whose CHECK constraint calls a function the read-only check does not run";
      }
    }
    for (const auto& relation : refs.relations) {
      if (relation.kind == 'f') {
        return std::string(
            "Reads a foreign table, whose remote server the read-only check cannot see (the read may act there)");
      }
    }
    for (const auto& stored : facts_.relations) {
      const bool read = std::any_of(refs.relations.begin(), refs.relations.end(), [&](const pg::TreeRelation& r) {
        return std::find(stored.ancestors.begin(), stored.ancestors.end(), r.oid) != stored.ancestors.end();
      });
      if (!read) continue;
      const auto tree = pg::read_tree_refs(stored.tree);
      const bool folds_user_code =
          !tree || !tree->unknown_nodes.empty() ||
          std::any_of(tree->folded_functions.begin(), tree->folded_functions.end(),
                      [](unsigned f) { return f >= kFirstUserOid; }) ||
          std::any_of(tree->folded_operators.begin(), tree->folded_operators.end(),
                      [](unsigned o) { return o >= kFirstUserOid; });
      if (folds_user_code) {
        return "Reads " + stored.name +
               ", whose constraints, indexes or statistics call a function that did not come with the server when "
               "the query is planned; the read-only check does not run such functions";
      }
    }
    return calls(refs.functions, refs.operators, 0);
  }

 private:
  std::optional<std::string> calls(const std::vector<unsigned>& functions, const std::vector<unsigned>& operators,
                                   int depth) {
    if (depth > 8) return std::string("The read-only check could not follow what this query calls to its end");
    std::vector<unsigned> unknown_functions, unknown_operators;
    for (unsigned f : functions) {
      if (f < kFirstUserOid) continue;
      if (!facts_.user_functions.contains(f)) unknown_functions.push_back(f);
    }
    for (unsigned o : operators) {
      if (o < kFirstUserOid) continue;
      if (!facts_.user_operators.contains(o)) unknown_operators.push_back(o);
    }
    if ((!unknown_functions.empty() || !unknown_operators.empty()) && !ask_(unknown_functions, unknown_operators)) {
      return std::string("The read-only check could not read what this query calls");
    }
    std::vector<unsigned> more_functions, more_operators;
    for (unsigned f : functions) {
      if (f < kFirstUserOid) {
        if (auto it = facts_.refused_functions.find(f); it != facts_.refused_functions.end()) {
          return calls_refusal(it->second);
        }
        continue;
      }
      auto it = facts_.user_functions.find(f);
      // Gone since the statement was prepared: what a new preparation would call is not known.
      if (it == facts_.user_functions.end()) return std::string("The read-only check could not read what this query calls");
      if (!it->second.allowed) return calls_refusal(it->second.name);
      for (unsigned s : it->second.support) more_functions.push_back(s);
      if (!it->second.defaults.empty()) {
        const auto defaults = pg::read_tree_refs(it->second.defaults);
        if (!defaults || !defaults->unknown_nodes.empty()) return calls_refusal(it->second.name);
        for (unsigned type : defaults->types) {
          if (facts_.tainted_types.contains(type)) return calls_refusal(it->second.name);
        }
        more_functions.insert(more_functions.end(), defaults->functions.begin(), defaults->functions.end());
        more_operators.insert(more_operators.end(), defaults->operators.begin(), defaults->operators.end());
      }
    }
    for (unsigned o : operators) {
      if (o < kFirstUserOid) {
        if (auto it = facts_.refused_operators.find(o); it != facts_.refused_operators.end()) {
          return calls_refusal(it->second);
        }
        continue;
      }
      auto it = facts_.user_operators.find(o);
      if (it == facts_.user_operators.end()) return std::string("The read-only check could not read what this query calls");
      more_functions.insert(more_functions.end(), it->second.functions.begin(), it->second.functions.end());
    }
    if (more_functions.empty() && more_operators.empty()) return std::nullopt;
    return calls(more_functions, more_operators, depth + 1);
  }

  PgReadOnlyFacts& facts_;
  Ask ask_;
};

// ---- the text before the statement an EXPLAIN shows ----

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// Blanks and comments (line comments, and block comments that nest) from `i` on.
std::size_t skip_blanks(std::string_view s, std::size_t i) {
  return server_blanks_end(Driver::Postgres, s, i);
}

// The word at `i` in lower case (ASCII letters only).
std::string word_at(std::string_view s, std::size_t i) {
  std::string w;
  while (i < s.size() && is_name_char(s[i])) w.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(s[i++]))));
  return w;
}

// A statement that passed the check before, run again in one round trip while the state it passed in holds:
// the first query fails, before the statement is prepared, when the state differs. None when it did (the
// statement is then checked anew).
std::optional<Result<std::vector<QueryResult>>> run_passed(PgClient& client, int server_version,
                                                          const std::string& statement, const std::string& state,
                                                          const ResultLimit& limit) {
  TreeNotices notices;
  Pipeline pipe(client, notices);
  pipe.query("BEGIN READ ONLY");
  pipe.query("SELECT " + std::string(kLimitsSql) + ", pg_catalog.set_config('debug_print_rewritten', 'off', true), " +
                 same_as_param_sql(state_key_sql(server_version)),
             {state});
  pipe.prepare(kStatementName, statement);
  pipe.execute(kStatementName);
  pipe.query("ROLLBACK");
  pipe.query(std::string("DEALLOCATE ") + kStatementName);
  pipe.sync();
  if (auto failure = pipe.send_failure()) return Result<std::vector<QueryResult>>(fail(std::move(*failure)));
  Outcome begun = pipe.next();
  Outcome same_state = pipe.next();
  Outcome prepared = pipe.next();
  Result<std::vector<QueryResult>> outcome = fail(std::string());
  if (begun.failed() || same_state.failed() || prepared.failed()) {
    (void)pipe.next();
    if (!begun.error.empty()) outcome = fail(begun.error);
    if (same_state.failed() && !begun.failed() && same_state.sqlstate != kConditionUnmet) {
      outcome = fail(same_state.error);
    }
    if (!prepared.error.empty()) outcome = fail(prepared.preparation_error());
  } else {
    outcome = pg_read_pipelined_results(client, &limit);
  }
  const bool rolled_back = !pipe.next().failed();
  const bool let_go = !pipe.next().failed();
  const bool ended = pipe.end_of_round();
  if (!rolled_back || !ended || (!prepared.failed() && !let_go)) {
    pipe.query("ROLLBACK");
    if (!prepared.failed()) pipe.query(std::string("DEALLOCATE ") + kStatementName);
    pipe.sync();
    (void)pipe.next();
    if (!prepared.failed()) (void)pipe.next();
    (void)pipe.end_of_round();
  }
  if (same_state.sqlstate == kConditionUnmet) return std::nullopt;
  return outcome;
}

}  // namespace

std::optional<std::size_t> pg_explain_target(std::string_view s) {
  std::size_t i = skip_blanks(s, 0);
  if (word_at(s, i) != "explain") return std::nullopt;
  i = skip_blanks(s, i + 7);
  if (i < s.size() && s[i] == '(') {
    std::size_t j = i + 1;
    while (j < s.size() && s[j] != ')') {
      const char c = s[j];
      const bool plain = is_name_char(c) || c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r';
      if (!plain || c == '$' || static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
      ++j;
    }
    if (j >= s.size()) return std::nullopt;
    return skip_blanks(s, j + 1);
  }
  if (word_at(s, i) == "verbose") return skip_blanks(s, i + 7);
  const std::string next = word_at(s, i);
  if (next == "analyze" || next == "analyse") return std::nullopt;
  return i;
}

Result<std::vector<QueryResult>> pg_run_read_only(PgClient& client, std::string_view statement,
                                                  const ResultLimit& limit) {
  PGconn* conn = native_handle(client);
  if (PQtransactionStatus(conn) != PQTRANS_IDLE) return fail(kOpenTransactionRefusal);
  const int server_version = PQserverVersion(conn);
  auto& facts_holder = client.read_only_facts();
  if (!facts_holder) facts_holder = std::make_shared<PgReadOnlyFacts>();
  PgReadOnlyFacts& facts = *facts_holder;

  // What is prepared and checked: the statement, or the one an EXPLAIN shows; SHOW has no expressions.
  const std::string first = server_first_word(Driver::Postgres, statement);
  const bool show = first == "show";
  std::string checked(statement);
  if (first == "explain") {
    const auto target = pg_explain_target(statement);
    const std::string inner = target ? server_first_word(Driver::Postgres, statement.substr(*target)) : std::string();
    if (!target || std::find(std::begin(kExplainable), std::end(kExplainable), inner) == std::end(kExplainable)) {
      return fail(
          "EXPLAIN runs read-only only for a query (SELECT, WITH, TABLE or VALUES) with its options as plain words");
    }
    checked = std::string(statement.substr(*target));
  }
  // A quoted value can be turned into a value of a domain while the statement is prepared.
  const bool quoted = statement.find_first_of("'$") != std::string_view::npos;
  const std::vector<std::string> names = quoted ? server_names(Driver::Postgres, statement) : std::vector<std::string>{};
  // Only a superuser may keep the printed tree out of the server log (log_min_messages), for the preparation.
  const std::string if_superuser = "CASE WHEN pg_catalog.current_setting('is_superuser')::pg_catalog.bool THEN ";

  const bool explain = checked.size() != statement.size();
  const std::string plain(statement);
  if (!show && !explain) {
    if (auto it = facts.passed.find(plain); it != facts.passed.end()) {
      if (auto outcome = run_passed(client, server_version, plain, it->second, limit)) return std::move(*outcome);
      facts.passed.erase(plain);
    }
  }

  for (int attempt = 0; attempt < 2; ++attempt) {
    TreeNotices notices;
    notices.collecting = true;
    Pipeline pipe(client, notices);

    // Round trip 1. The session's message levels, the time limits and the statement that ends the printing
    // come first; the printing of trees starts last, just before the preparation, so that only the statement
    // is printed (the printing starts with the limits when nothing else is read in between).
    const bool want_builtins = !show && !facts.builtins_read;
    // Before the statement is prepared, when it holds quoted values: either the hazards known still hold (no
    // transaction has committed since they were read) and there are none, or they are read again, and a
    // hazard fails the round before the preparation.
    const bool guard_only =
        !show && quoted && attempt == 0 && !facts.snapshot.empty() &&
        std::none_of(facts.guard_names.begin(), facts.guard_names.end(), [&](const std::string& name) {
          return name.empty() || std::find(names.begin(), names.end(), name) != names.end();
        });
    const bool hazards_now = !show && !guard_only && (quoted || facts.snapshot.empty());
    const bool reads_between = want_builtins || guard_only || hazards_now;
    const std::string limits_sql =
        "pg_catalog.current_setting('client_min_messages'), pg_catalog.current_setting('log_min_messages'), " +
        std::string(kLimitsSql);
    const std::string trace_sql = snapshot_sql(server_version) +
                                  ", pg_catalog.set_config('client_min_messages', 'log', true), "
                                  "pg_catalog.set_config('debug_pretty_print', 'off', true), " +
                                  if_superuser + "pg_catalog.set_config('log_min_messages', 'fatal', true) END, " +
                                  "pg_catalog.set_config('debug_print_rewritten', 'on', true), " +
                                  state_key_sql(server_version);
    pipe.query("BEGIN READ ONLY");
    if (!show) {
      pipe.prepare(kEndPrintingName, "SELECT pg_catalog.set_config('debug_print_rewritten', 'off', true), "
                                     "pg_catalog.set_config('client_min_messages', $1, true), " +
                                         if_superuser + "pg_catalog.set_config('log_min_messages', $2, true) END");
    }
    if (show || reads_between) {
      pipe.query("SELECT " + limits_sql + ", pg_catalog.set_config('debug_print_rewritten', 'off', true)");
    } else {
      pipe.query("SELECT " + limits_sql + ", " + trace_sql);
    }
    if (want_builtins) pipe.query(builtins_sql());
    if (guard_only) pipe.query(snapshot_guard_sql(server_version), {facts.snapshot});
    if (hazards_now) pipe.query(hazards_sql(server_version), {quoted ? "true" : "false", text_array(names)});
    if (!show && reads_between) pipe.query("SELECT " + trace_sql);
    pipe.prepare(kStatementName, checked);
    pipe.describe(kStatementName);
    pipe.sync();
    if (auto failure = pipe.send_failure()) return fail(std::move(*failure));

    Outcome begun = pipe.next();
    Outcome end_prepared = show ? Outcome{} : pipe.next();
    Outcome limits = pipe.next();
    Outcome builtins = want_builtins ? pipe.next() : Outcome{};
    Outcome guard = guard_only ? pipe.next() : Outcome{};
    Outcome hazards = hazards_now ? pipe.next() : Outcome{};
    Outcome trace_alone = !show && reads_between ? pipe.next() : Outcome{};
    Outcome prepared = pipe.next();
    Outcome described = pipe.next();
    const bool round_ended = pipe.end_of_round();
    notices.collecting = false;

    // From here on the transaction always ends with ROLLBACK, which also reverts every setting made above, and
    // the statements the check prepared are let go (not a statement of the session's own of the same name).
    std::vector<std::string> prepared_here;
    if (!show && !end_prepared.failed()) prepared_here.push_back(kEndPrintingName);
    if (!prepared.failed()) prepared_here.push_back(kStatementName);
    auto queue_end = [&] {
      pipe.query("ROLLBACK");
      for (const auto& name : prepared_here) pipe.query("DEALLOCATE " + name);
      pipe.sync();
    };
    // The outcomes of queue_end(): whether all went through.
    auto read_end = [&] {
      bool all = !pipe.next().failed();
      for (std::size_t i = 0; i < prepared_here.size(); ++i) all = !pipe.next().failed() && all;
      return pipe.end_of_round() && all;
    };
    auto rollback = [&]() {
      queue_end();
      (void)read_end();
    };
    const std::vector<std::string> session_levels = {limits.cell(0, 0), limits.cell(0, 1)};
    auto refuse = [&](std::string reason) -> Result<std::vector<QueryResult>> {
      rollback();
      return fail(std::move(reason));
    };
    if (!round_ended) return refuse(begun.error.empty() ? "unexpected message from server" : begun.error);
    for (const Outcome* step : {&begun, &limits, &builtins, &end_prepared, &trace_alone}) {
      if (!step->error.empty()) return refuse(step->error);
    }
    if (guard.failed()) {
      facts.snapshot.clear();
      rollback();
      continue;
    }
    if (!hazards.error.empty()) {
      if (hazards.sqlstate != kConditionUnmet) return refuse(hazards.error);
      facts.snapshot.clear();
      return refuse(
          "This query names a type, table or function that holds a domain whose CHECK constraint calls a function "
          "the read-only check does not run, and the server may run that check on a quoted value while it reads "
          "the query, before anything can be checked; such a query with quoted values is not run read-only");
    }
    if (!prepared.error.empty()) return refuse(prepared.preparation_error());
    if (!described.error.empty()) return refuse(described.error);
    if (PQnfields(described.result.get()) <= 0) return refuse(kNoResultSetRefusal);
    if (want_builtins) read_builtins(facts, builtins);
    if (hazards_now) read_hazards(facts, hazards);

    if (!show) {
      // An extra round trip inside the transaction, the printing of trees ended first.
      auto extra = [&](const std::string& sql, const std::vector<std::string>& params) -> Outcome {
        pipe.execute(kEndPrintingName, session_levels);
        pipe.query(sql, params);
        pipe.sync();
        Outcome off = pipe.next();
        Outcome out = pipe.next();
        if (!pipe.end_of_round() && out.error.empty()) out.error = "unexpected message from server";
        if (!off.error.empty() && out.error.empty()) out.error = off.error;
        return out;
      };
      // What is known of the catalogue holds for the statement when no transaction had committed since it was
      // read, as of just before the preparation; otherwise it is read again.
      const std::string snapshot = reads_between ? trace_alone.cell(0, 0) : limits.cell(0, 5);
      if (facts.snapshot != snapshot) {
        Outcome fresh = extra(hazards_sql(server_version), {"false", "{}"});
        if (fresh.failed()) {
          return refuse(fresh.error.empty() ? "The read-only check could not read the catalogue" : fresh.error);
        }
        read_hazards(facts, fresh);
      }
      // Only the statement is prepared while the printing is on; should the session print trees of its own,
      // the statement's is still the last one.
      const auto refs =
          notices.trees.empty() ? std::nullopt : pg::read_tree_refs(notices.trees.back());
      if (!refs) return refuse("The read-only check could not read the server's account of this query");
      TreeJudge judge(facts, [&](const std::vector<unsigned>& functions, const std::vector<unsigned>& operators) {
        Outcome rows = extra(user_objects_sql(), {oid_array(functions), oid_array(operators)});
        if (rows.failed()) return false;
        read_user_objects(facts, rows);
        return true;
      });
      if (auto refusal = judge.judge(*refs)) return refuse(std::move(*refusal));
      if (!explain) {
        const Outcome& traced = reads_between ? trace_alone : limits;
        if (facts.passed.size() >= 64) facts.passed.clear();
        facts.passed[plain] = traced.cell(0, PQnfields(traced.result.get()) - 1);
      }
    }

    // Round trip 2: the printing off and the session's message levels back, the statement run (EXPLAIN
    // prepared whole first), then ROLLBACK whatever happened.
    if (!show) pipe.execute(kEndPrintingName, session_levels);
    if (explain) pipe.prepare("", std::string(statement));
    pipe.execute(explain ? "" : kStatementName);
    queue_end();
    if (auto failure = pipe.send_failure()) return fail(std::move(*failure));
    Outcome restored = show ? Outcome{} : pipe.next();
    Outcome whole = explain ? pipe.next() : Outcome{};
    Result<std::vector<QueryResult>> outcome = fail(std::string());
    if (restored.failed() || whole.failed()) {
      (void)pipe.next();
      outcome = fail(!restored.error.empty() ? restored.error : "Not a single valid statement: " + whole.error);
    } else {
      outcome = pg_read_pipelined_results(client, &limit);
    }
    // After a failure, or a cancel sent for a result past its limit that landed on the commands after the run
    // instead, they are sent again (the server acts on a cancel once; what already went through fails
    // harmlessly).
    if (!read_end()) rollback();
    return outcome;
  }
  return fail(std::string("The database changed while the read-only check read it; run the query again"));
}

}  // namespace tabulo
