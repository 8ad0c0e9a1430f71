#include "db/transfer/csv_import.h"

#include <memory>
#include <mutex>

#include "db/driver_ops.h"
#include "db/query/changes.h"
#include "db/query/table_query.h"
#include "db/schema/records.h"
#include "db/session.h"
#include "db/sql_quote.h"
#include "db/transfer/csv_reader.h"
#include "db/user_transaction.h"
#include "files/text_files.h"

namespace tabulo {
namespace {

constexpr std::size_t kReadBytes = 4 << 20;
constexpr std::uint64_t kProgressRows = 1000;
constexpr std::size_t kShownValue = 200;
constexpr std::string_view kProbe = "tabulo_probe";

std::string line_prefix(std::uint64_t line) { return "Line " + std::to_string(line) + ": "; }

// Reads the file's data rows in order, header left out: each with its fields and its line. `on_row` returning
// a failure stops the reading with it; returning false stops it quietly.
Status read_data_rows(const std::filesystem::path& path, char delimiter, bool header,
                      const std::function<Result<bool>(const CsvRecord&)>& on_row) {
  CsvReader reader(delimiter);
  bool first = true;
  Status failed;
  const CsvRecordSink sink = [&](const CsvRecord& record) {
    if (first && header) {
      first = false;
      return true;
    }
    first = false;
    Result<bool> go_on = on_row(record);
    if (!go_on.ok()) {
      failed = fail(go_on.error());
      return false;
    }
    return go_on.value();
  };
  auto read = read_text_chunks(path, kReadBytes, [&](std::string_view piece) -> Status {
    if (reader.stopped()) return {};
    return reader.feed(piece, sink);
  });
  if (!read.ok()) return std::move(read).take_error();
  if (!failed.ok()) return failed;
  if (reader.stopped()) return {};
  if (Status end = reader.finish(sink); !end.ok()) return end;
  return failed;
}

// The row (from 0) of the file's data rows, with its line; none when the file has fewer rows now.
struct FoundRow {
  std::uint64_t line = 0;
  std::vector<std::string> fields;
};
std::optional<FoundRow> data_row_at(const std::filesystem::path& path, char delimiter, bool header,
                                    std::uint64_t index) {
  std::optional<FoundRow> found;
  std::uint64_t at = 0;
  (void)read_data_rows(path, delimiter, header, [&](const CsvRecord& record) -> Result<bool> {
    if (at++ < index) return true;
    found = FoundRow{record.line, std::vector<std::string>(record.fields.begin(), record.fields.end())};
    return false;
  });
  return found;
}

// One import's columns, fields and the per-value rules.
class Plan {
 public:
  Plan(Driver driver, const CsvImport& import, std::vector<bool> binary)
      : driver_(driver), import_(import), binary_(std::move(binary)), values_(import.columns.size()) {}

  // The values of one record for the mapped columns; null for NULL.
  const std::vector<std::optional<std::string_view>>& values(const CsvRecord& record) {
    for (std::size_t i = 0; i < import_.fields.size(); ++i) {
      const std::string_view field = record.fields[import_.fields[i]];
      values_[i] = field.empty() && import_.empty_as_null ? std::nullopt : std::optional<std::string_view>(field);
    }
    return values_;
  }

  // The first record sets the file's width; every field the mapping names must exist.
  Status check_width(const CsvRecord& record) const {
    for (std::size_t i = 0; i < import_.fields.size(); ++i) {
      if (import_.fields[i] >= record.fields.size()) {
        return fail("Column " + quote_ident(driver_, import_.columns[i]) + " is to be filled from field " +
                    std::to_string(import_.fields[i] + 1) + ", but line " + std::to_string(record.line) + " has " +
                    std::to_string(record.fields.size()) + (record.fields.size() == 1 ? " field." : " fields."));
      }
    }
    return {};
  }

  // A value for a binary column must be "0x…" or a number (the form an export writes); else the message of
  // the grid's own edits.
  Status check_values(const CsvRecord& record) {
    const auto& row = values(record);
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (!binary_[i] || !row[i] || row[i]->empty() || binary_text_literal(*row[i])) continue;
      auto refused = binary_literal(CellValue{import_.columns[i], std::string(*row[i]), false, true});
      return fail(line_prefix(record.line) + refused.error());
    }
    return {};
  }

  // "(…, …)" of the values as the INSERT statements send them.
  std::string tuple(const std::vector<std::optional<std::string_view>>& row) const {
    std::string out = "(";
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i > 0) out += ", ";
      if (!row[i]) {
        out += "NULL";
      } else if (binary_[i] && !row[i]->empty()) {
        out += binary_text_literal(*row[i]).value_or("NULL");
      } else {
        out += sql_literal(driver_, *row[i]);
      }
    }
    out += ')';
    return out;
  }

 private:
  Driver driver_;
  const CsvImport& import_;
  std::vector<bool> binary_;
  std::vector<std::optional<std::string_view>> values_;
};

std::string quoted_columns(Driver driver, const std::vector<std::string>& columns) {
  std::string out;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) out += ", ";
    out += quote_ident(driver, columns[i]);
  }
  return out;
}

// Which mapped columns hold bytes that travel as "0x…" text (MySQL binary columns).
Result<std::vector<bool>> binary_columns(DbClient& client, Dialect dialect, const CsvImport& import) {
  const DriverOps& ops = driver_ops(client);
  std::vector<bool> binary(import.columns.size(), false);
  if (!ops.binary_as_hex_text()) return binary;
  auto structure = ops.table_structure(client, dialect, import.schema, import.table);
  if (!structure.ok()) return std::move(structure).take_error();
  for (std::size_t i = 0; i < import.columns.size(); ++i) {
    for (const auto& column : structure->columns) {
      if (column.name == import.columns[i]) binary[i] = binary_column_type(column.data_type);
    }
  }
  return binary;
}

Result<std::uint64_t> count_rows(DbClient& client, std::string_view qualified_table) {
  auto rows = client_query_rows(client, "SELECT COUNT(*) FROM " + std::string(qualified_table));
  if (!rows.ok()) return std::move(rows).take_error();
  if (rows->empty() || rows->front().empty() || !rows->front().front()) return fail("no row count");
  return std::stoull(*rows->front().front());
}

// Where a load failed: the server's error and, when known, the data row (from 0) it failed on.
struct LoadFailure {
  std::string error;
  std::optional<std::uint64_t> row;
};

// The first row of a failed multi-row INSERT that fails on its own, found by inserting ever shorter starts of
// the statement's rows inside a savepoint that is always rolled back (about log2 of the rows, not one
// statement per row). Only while the transaction is still open: a server that ended it (a deadlock) would
// otherwise commit the probes.
std::optional<std::pair<std::size_t, std::string>> first_failing_row(DbClient& client, const InsertBatch& batch) {
  const DriverOps& ops = driver_ops(client);
  if (!ops.in_transaction(client)) return std::nullopt;
  const std::string savepoint(kProbe);
  std::size_t lo = 1;
  std::size_t hi = batch.rows();
  std::string error;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (!client_execute_discard(client, "SAVEPOINT " + savepoint).ok()) return std::nullopt;
    Status probe = client_execute_discard(client, batch.first_rows(mid));
    (void)client_execute_discard(client, "ROLLBACK TO SAVEPOINT " + savepoint);
    (void)client_execute_discard(client, "RELEASE SAVEPOINT " + savepoint);
    if (!ops.in_transaction(client)) return std::nullopt;
    if (probe.ok()) {
      lo = mid + 1;
    } else {
      hi = mid;
      error = probe.error();
    }
  }
  return std::pair(lo - 1, error);
}

// The rows streamed into the server: COPY where the driver has it, else multi-row INSERTs.
class Loader {
 public:
  Loader(DbClient& client, Driver driver, std::string qualified_table, const std::vector<std::string>& columns,
         Plan& plan, bool transactional)
      : client_(client), ops_(driver_ops(client)), table_(std::move(qualified_table)),
        columns_sql_(quoted_columns(driver, columns)), plan_(plan), transactional_(transactional),
        batch_("INSERT INTO " + table_ + " (" + columns_sql_ + ") VALUES ", kImportRowsPerStatement,
               kImportStatementBytes) {}

  Status start() {
    if (!ops_.has_copy_rows()) return {};
    auto load = ops_.begin_bulk_load(client_, ops_.copy_rows_sql(table_, columns_sql_));
    if (!load.ok()) return std::move(load).take_error();
    copy_ = std::move(load).value();
    return {};
  }

  // One row; a failure is the server's (with the row when known).
  std::optional<LoadFailure> add(const std::vector<std::optional<std::string_view>>& row) {
    if (copy_) {
      if (Status st = copy_->add_row(row); !st.ok()) return LoadFailure{st.error(), std::nullopt};
      return std::nullopt;
    }
    if (batch_.add(plan_.tuple(row))) return send();
    return std::nullopt;
  }

  std::optional<LoadFailure> finish() {
    if (copy_) {
      std::optional<std::uint64_t> failed_row;
      Status st = copy_->finish(failed_row);
      copy_.reset();
      if (st.ok()) return std::nullopt;
      return LoadFailure{st.error(), failed_row ? std::optional<std::uint64_t>(*failed_row - 1) : std::nullopt};
    }
    if (batch_.empty()) return std::nullopt;
    return send();
  }

 private:
  std::optional<LoadFailure> send() {
    const std::uint64_t first = sent_;
    Status st = client_execute_discard(client_, batch_.statement());
    if (st.ok()) {
      sent_ += batch_.rows();
      batch_.clear();
      return std::nullopt;
    }
    LoadFailure failure{st.error(), std::nullopt};
    if (auto at = ops_.failed_insert_row(st.error()); at && *at <= batch_.rows()) {
      failure.row = first + *at - 1;
    } else if (transactional_) {
      if (auto found = first_failing_row(client_, batch_)) {
        failure.row = first + found->first;
        if (!found->second.empty()) failure.error = found->second;
      }
    }
    return failure;
  }

  DbClient& client_;
  const DriverOps& ops_;
  std::string table_;
  std::string columns_sql_;
  Plan& plan_;
  bool transactional_;
  InsertBatch batch_;
  std::unique_ptr<BulkLoad> copy_;
  std::uint64_t sent_ = 0;  // rows of the INSERT statements that went in
};

// Puts the session's SQL mode back however the import ends.
class Restore {
 public:
  Restore(DbClient& client, std::string statement) : client_(client), statement_(std::move(statement)) {}
  Restore(const Restore&) = delete;
  Restore& operator=(const Restore&) = delete;
  ~Restore() {
    if (!statement_.empty()) (void)client_execute_discard(client_, statement_);
  }

 private:
  DbClient& client_;
  std::string statement_;
};

}  // namespace

std::string kept_rows_message(std::uint64_t rows, std::string_view engine) {
  return std::to_string(rows) + (rows == 1 ? " row was" : " rows were") + " imported before the failure and " +
         (rows == 1 ? "stays" : "stay") + " in the table: its engine (" + std::string(engine) +
         ") cannot take them back.";
}

InsertBatch::InsertBatch(std::string head, std::size_t max_rows, std::size_t max_bytes)
    : head_(std::move(head)), max_rows_(max_rows), max_bytes_(max_bytes) {}

bool InsertBatch::add(std::string_view tuple) {
  text_ += rows_ == 0 ? head_ : std::string(", ");
  text_ += tuple;
  row_ends_.push_back(text_.size());
  ++rows_;
  return rows_ >= max_rows_ || text_.size() >= max_bytes_;
}

std::string InsertBatch::first_rows(std::size_t n) const {
  if (n == 0 || n > rows_) return statement();
  return text_.substr(0, row_ends_[n - 1]) + ";";
}

void InsertBatch::clear() {
  text_.clear();
  row_ends_.clear();
  rows_ = 0;
}

std::string readable_insert(Driver driver, std::string_view qualified_table, const std::vector<std::string>& columns,
                            const std::vector<std::optional<std::string_view>>& values) {
  std::string out = "INSERT INTO " + std::string(qualified_table) + " (" + quoted_columns(driver, columns) + ") VALUES (";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ", ";
    if (!values[i]) {
      out += "NULL";
      continue;
    }
    std::string_view v = *values[i];
    bool cut = false;
    if (v.size() > kShownValue) {
      std::size_t end = kShownValue;
      while (end > 0 && (static_cast<unsigned char>(v[end]) & 0xC0) == 0x80) --end;
      v = v.substr(0, end);
      cut = true;
    }
    out += '\'';
    for (char c : v) {
      if (c == '\'') out += '\'';
      out += c;
    }
    out += cut ? "…'" : "'";
  }
  out += ");";
  return out;
}

Result<std::uint64_t> import_csv(Session& session, const std::filesystem::path& path, const CsvImport& import,
                                 const ImportProgress& progress) {
  const Driver driver = session.driver();
  if (import.columns.empty()) return fail("no columns to import");
  if (import.columns.size() != import.fields.size()) return fail("each column needs the field that feeds it");
  const std::string& d = import.delimiter;
  if (d.size() != 1 || d[0] == '"' || d[0] == '\r' || d[0] == '\n') {
    return fail("The delimiter must be one character other than a double quote or a line break");
  }
  const char delimiter = d[0];
  const std::string table = qualified_name(driver, import.schema, import.table);

  std::lock_guard lock(session.connection_lock());
  DbClient& client = session.client();
  const DriverOps& ops = driver_ops(client);
  // The statements are UTF-8 text; under another client character set a quote could end early.
  if (Status utf8 = ops.ensure_client_utf8(client); !utf8.ok()) return std::move(utf8).take_error();
  auto binary = binary_columns(client, dialect_of(driver, session.server_version), import);
  if (!binary.ok()) return std::move(binary).take_error();
  Plan plan(driver, import, std::move(binary).value());

  // The whole file is checked before anything is sent.
  std::uint64_t total = 0;
  bool first = true;
  Status checked = read_data_rows(path, delimiter, import.header, [&](const CsvRecord& record) -> Result<bool> {
    if (first) {
      first = false;
      if (Status width = plan.check_width(record); !width.ok()) return std::move(width).take_error();
    }
    if (Status values = plan.check_values(record); !values.ok()) return std::move(values).take_error();
    ++total;
    return true;
  });
  if (!checked.ok()) return std::move(checked).take_error();
  if (total == 0) return std::uint64_t{0};

  auto engine = ops.non_transactional_engine(client, import.schema, import.table);
  if (!engine.ok()) return std::move(engine).take_error();
  std::uint64_t before = 0;
  if (engine.value()) {
    auto counted = count_rows(client, table);
    if (!counted.ok()) return std::move(counted).take_error();
    before = counted.value();
  }
  auto restore_mode = ops.refuse_changed_values(client);
  if (!restore_mode.ok()) return std::move(restore_mode).take_error();
  const Restore restore(client, std::move(restore_mode).value());

  // Inside a transaction the user opened, the rows go in a savepoint of it (db/user_transaction.h).
  const WorkFrame frame = WorkFrame::for_client(client);
  if (Status begun = frame.begin(client); !begun.ok()) return std::move(begun).take_error();
  Loader loader(client, driver, table, import.columns, plan, !engine.value());
  std::optional<LoadFailure> failure;
  if (Status started = loader.start(); !started.ok()) failure = LoadFailure{started.error(), std::nullopt};

  std::uint64_t done = 0;
  if (!failure) {
    Status streamed = read_data_rows(path, delimiter, import.header, [&](const CsvRecord& record) -> Result<bool> {
      if (done >= total) return fail("The file changed while it was imported.");
      failure = loader.add(plan.values(record));
      if (failure) return false;
      ++done;
      if (progress && done % kProgressRows == 0) progress(done, total);
      return true;
    });
    if (!streamed.ok()) failure = LoadFailure{streamed.error(), std::nullopt};
    if (!failure && done != total) failure = LoadFailure{"The file changed while it was imported.", std::nullopt};
    if (!failure) failure = loader.finish();
  }
  if (!failure) {
    if (Status committed = frame.commit(client); !committed.ok()) {
      frame.roll_back(client);
      return std::move(committed).take_error();
    }
    if (progress) progress(total, total);
    return total;
  }

  frame.roll_back(client);
  std::string message = failure->error;
  std::string kept;
  std::optional<std::uint64_t> row = failure->row;
  if (engine.value()) {
    // The rows before the failure stayed; they also say which row failed, as they go in in file order.
    auto after = count_rows(client, table);
    if (after.ok() && after.value() > before) {
      kept = kept_rows_message(after.value() - before, *engine.value()) + "\n\n";
      if (!row) row = after.value() - before;
    } else if (after.ok() && !row) {
      row = std::uint64_t{0};
    }
  }
  if (row) {
    if (auto found = data_row_at(path, delimiter, import.header, *row)) {
      CsvRecord record;
      record.line = found->line;
      record.fields.assign(found->fields.begin(), found->fields.end());
      if (plan.check_width(record).ok()) {
        message = line_prefix(found->line) + message + "\n\n" + readable_insert(driver, table, import.columns, plan.values(record));
      }
    }
  }
  return fail(kept + message);
}

}  // namespace tabulo
