#pragma once
// A user may open a transaction in a query tab (BEGIN or START TRANSACTION, run on the session's one
// connection). The writes the page makes on its own — a grid commit, a structure change — must then neither
// commit nor roll back that transaction: they work inside a savepoint of it (released on success, rolled back
// to on failure), so it stays open and the user's. Outside a user's transaction they open and end their own.
//
// Every function here expects the caller to hold the session's connection lock.

#include <optional>
#include <string>

#include "db/db_client.h"
#include "util/result.h"

namespace tabulo {

// How one piece of work is opened and ended on the connection.
class WorkFrame {
 public:
  // The frame for work that needs a transaction: the user's with a savepoint, or one of its own.
  static WorkFrame for_client(DbClient& client);
  // The frame for statements that may run outside a transaction (`own_transaction` false): a savepoint when
  // the user's transaction is open, else nothing around them.
  static WorkFrame for_batch(DbClient& client, bool own_transaction);

  bool inside_user_transaction() const { return savepoint_; }

  Status begin(DbClient& client) const;
  Status commit(DbClient& client) const;
  // Drops the work; a failure here is not reported (the work already failed).
  void roll_back(DbClient& client) const;

 private:
  WorkFrame(bool savepoint, bool own) : savepoint_(savepoint), own_(own) {}
  bool savepoint_;
  bool own_;
};

// The refusal of statements that would end the user's open transaction: MySQL commits it before any change
// of structure. None when nothing is open, or on PostgreSQL, whose changes of structure are transactional.
std::optional<std::string> structure_change_refusal(DbClient& client);

}  // namespace tabulo
