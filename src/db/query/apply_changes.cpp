#include "db/query/apply_changes.h"

#include <mutex>

#include "db/driver_ops.h"
#include "db/query/read_only_run.h"
#include "db/session.h"
#include "db/user_transaction.h"

namespace tabulo {
std::optional<std::string> row_count_refusal(std::size_t change_number, std::uint64_t rows) {
  if (rows == 1) return std::nullopt;
  const std::string n = std::to_string(change_number);
  if (rows == 0) {
    return "No row matched change " + n +
           " (the row was changed or removed since it was loaded, or its key cannot be compared exactly); nothing "
           "was saved";
  }
  return "Change " + n + " would affect " + std::to_string(rows) + " rows, not one; nothing was saved";
}

Result<std::vector<std::string>> apply_changes(Session& session, const std::vector<Change>& changes) {
  const Driver driver = session.driver();
  auto statements = change_statements(driver, changes);
  if (!statements.ok()) return std::move(statements).take_error();

  std::lock_guard lock(session.connection_lock());
  DbClient& client = session.client();
  const DriverOps& ops = driver_ops(driver);
  // The statements are UTF-8 text; under another client character set a quote could end early.
  if (auto st = ops.ensure_client_utf8(client); !st.ok()) return std::move(st).take_error();
  // Inside a transaction the user opened, the changes go in a savepoint of it (db/user_transaction.h).
  const WorkFrame frame = WorkFrame::for_client(client);
  Status begun = frame.begin(client);
  if (!begun.ok()) return std::move(begun).take_error();
  auto roll_back = [&](const std::string& reason, const std::string& statement) -> Error {
    frame.roll_back(client);
    return fail(reason + "\n\n" + statement);
  };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    const std::string& statement = statements->at(i);
    auto results = client_execute(client, statement);
    if (!results.ok()) return roll_back(results.error(), statement);
    if (changes[i].kind == ChangeKind::Insert) continue;
    std::uint64_t rows = 0;
    if (!results->empty() && results->back().affected) rows = *results->back().affected;
    // MySQL counts changed rows, not matched ones: an UPDATE that writes the value already there reports 0.
    if (changes[i].kind == ChangeKind::Update) {
      if (auto matched = ops.rows_matched(client)) rows = *matched;
    }
    if (auto refusal = row_count_refusal(i + 1, rows)) return roll_back(*refusal, statement);
  }
  Status committed = frame.commit(client);
  if (!committed.ok()) return std::move(committed).take_error();
  return std::move(statements).value();
}

}  // namespace tabulo
