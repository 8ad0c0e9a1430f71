#pragma once
// Rows read from a file inserted into one table, all of them or none, in one transaction under the session's
// connection lock: through the driver's bulk load where it has one (COPY … FROM STDIN on PostgreSQL), else as
// multi-row INSERT statements.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "profiles/connection_config.h"
#include "util/result.h"

namespace tabulo {

class Session;

struct RowImport {
  std::string schema;  // empty: the table name is written unqualified
  std::string table;
  std::vector<std::string> columns;
  std::vector<std::vector<std::optional<std::string>>> rows;  // one value per column; null is SQL NULL
};

inline constexpr std::size_t kImportRowsPerStatement = 1000;
inline constexpr std::size_t kImportStatementBytes = 1 << 20;

// The INSERT statements of the rows in order, each of at most `max_rows` rows and, unless one row alone is
// longer, at most about `max_bytes`. "row N has M values for K columns" when a row does not fit the columns;
// "no columns to import" without columns. No statement for no rows. `rows_each`, when given, receives the
// number of rows of each statement.
Result<std::vector<std::string>> import_statements(Driver driver, const RowImport& import,
                                                   std::size_t max_rows = kImportRowsPerStatement,
                                                   std::size_t max_bytes = kImportStatementBytes,
                                                   std::vector<std::size_t>* rows_each = nullptr);

// Rows inserted so far (not yet committed) and rows in all.
using ImportProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Loads the rows in one transaction and returns the number of rows inserted. On a failure the transaction is
// rolled back and the error reads "{driver error}\n\n{the failing statement (the INSERT or the COPY), its first
// 300 characters}". `progress` is called after each statement or each chunk of the bulk load.
Result<std::uint64_t> import_rows(Session& session, const RowImport& import, const ImportProgress& progress = {});

}  // namespace tabulo
