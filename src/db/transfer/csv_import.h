#pragma once
// A CSV file imported into one table by the core: the file is read twice in pieces, never whole. The first
// reading checks everything that can be checked without the server (UTF-8 text, the CSV reader's rules, the
// mapping, binary values), so a bad file sends nothing; the second streams the rows into the driver's bulk load
// (COPY … FROM STDIN on PostgreSQL) or into multi-row INSERT statements (MySQL), all in one transaction under
// the session's connection lock: every row or none. A table that cannot roll back (MySQL MyISAM, Aria) keeps
// the rows before a failure; the error then says how many. Values the column cannot hold are refused, never
// changed (MySQL strict mode for the import, the session's own mode put back afterwards).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "profiles/connection_config.h"
#include "util/result.h"

namespace tabulo {

struct Session;

struct CsvImport {
  std::string schema;  // empty: the table name is written unqualified
  std::string table;
  std::string delimiter = ",";  // one character
  bool header = true;           // the first record holds names and is not imported
  bool empty_as_null = true;    // an empty field is NULL
  std::vector<std::string> columns;  // the table columns that receive values
  std::vector<std::uint64_t> fields;  // for each of them, the file's field (from 0) that feeds it
};

// Rows sent so far (not yet committed) and rows in all.
using ImportProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Imports the file at `path` (a path the picked-path gate returned) and returns the number of rows imported.
// A failure names the file's line where it can, with the failing row shown as a readable INSERT statement:
// "Line 10002: {server's error}\n\n{statement}"; after rows a non-transactional table kept, it begins with
// kept_rows_message().
Result<std::uint64_t> import_csv(Session& session, const std::filesystem::path& path, const CsvImport& import,
                                 const ImportProgress& progress = {});

// "2 rows were imported before the failure and stay in the table: its engine (MyISAM) cannot take them back."
std::string kept_rows_message(std::uint64_t rows, std::string_view engine);

// Multi-row INSERT statements built one row at a time: each of at most `max_rows` rows and, unless one row
// alone is longer, at most about `max_bytes`.
class InsertBatch {
 public:
  InsertBatch(std::string head, std::size_t max_rows, std::size_t max_bytes);
  // Appends a row whose values are already SQL literals, "(…, …)". True when the statement should go now.
  bool add(std::string_view tuple);
  bool empty() const { return rows_ == 0; }
  std::size_t rows() const { return rows_; }
  // The statement of the rows added (with its ";"), and the statement of its first `n` rows only.
  std::string statement() const { return text_ + ";"; }
  std::string first_rows(std::size_t n) const;
  void clear();

 private:
  std::string head_;
  std::size_t max_rows_;
  std::size_t max_bytes_;
  std::string text_;
  std::vector<std::size_t> row_ends_;
  std::size_t rows_ = 0;
};

inline constexpr std::size_t kImportRowsPerStatement = 1000;
inline constexpr std::size_t kImportStatementBytes = 1 << 20;

// A row shown to people: an INSERT with plain quoted values ('' doubling a quote), each cut at 200 characters,
// never the hexadecimal literals the core sends.
std::string readable_insert(Driver driver, std::string_view qualified_table, const std::vector<std::string>& columns,
                            const std::vector<std::optional<std::string_view>>& values);

}  // namespace tabulo
