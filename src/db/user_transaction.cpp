/*
 * Brackets a piece of work in a savepoint or in a transaction of its own. The choice is made once,
 * when the frame is built, by asking the driver whether a transaction is open; begin, commit and
 * roll_back then follow the two stored flags. They test the savepoint flag first, so a frame with
 * both flags set never sends BEGIN, COMMIT or ROLLBACK. The frame keeps no client, so each call
 * must get the same connection.
 */
#include "db/user_transaction.h"

#include "db/driver_ops.h"
#include "db/session.h"

namespace tabulo {
namespace {

constexpr std::string_view kSavepoint = "tabulo_work";

std::string savepoint_sql(std::string_view verb) { return std::string(verb) + " " + std::string(kSavepoint); }

}  // namespace

WorkFrame WorkFrame::for_client(DbClient& client) {
  return WorkFrame(driver_ops(client).in_transaction(client), true);
}

WorkFrame WorkFrame::for_batch(DbClient& client, bool own_transaction) {
  if (driver_ops(client).in_transaction(client)) return WorkFrame(true, true);
  return WorkFrame(false, own_transaction);
}

Status WorkFrame::begin(DbClient& client) const {
  if (savepoint_) return client_execute_discard(client, savepoint_sql("SAVEPOINT"));
  if (own_) return client_execute_discard(client, driver_ops(client).begin_sql());
  return {};
}

Status WorkFrame::commit(DbClient& client) const {
  if (savepoint_) return client_execute_discard(client, savepoint_sql("RELEASE SAVEPOINT"));
  if (own_) return client_execute_discard(client, "COMMIT");
  return {};
}

void WorkFrame::roll_back(DbClient& client) const {
  // Rolling back to a savepoint undoes the work but leaves the savepoint defined, so a release has
  // to follow.
  if (savepoint_) {
    (void)client_execute_discard(client, savepoint_sql("ROLLBACK TO SAVEPOINT"));
    (void)client_execute_discard(client, savepoint_sql("RELEASE SAVEPOINT"));
  } else if (own_) {
    (void)client_execute_discard(client, "ROLLBACK");
  }
}

std::optional<std::string> structure_change_refusal(DbClient& client) {
  const DriverOps& ops = driver_ops(client);
  if (!ops.structure_change_commits() || !ops.in_transaction(client)) return std::nullopt;
  return std::string(
      "A transaction is open in this session (started with BEGIN or START TRANSACTION in a query tab), and MySQL "
      "would commit it before this change. Run COMMIT or ROLLBACK in the query tab first; nothing was changed.");
}

}  // namespace tabulo
