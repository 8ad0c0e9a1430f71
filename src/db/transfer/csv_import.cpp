#include "db/transfer/csv_import.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "db/driver_ops.h"
#include "db/query/changes.h"
#include "db/query/table_query.h"
#include "db/schema/records.h"
#include "db/session.h"
#include "db/settings_restore.h"
#include "db/sql_quote.h"
#include "db/transfer/csv_reader.h"
#include "db/user_transaction.h"
#include "util/utf8_file.h"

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
  auto read = read_utf8_chunks(path, kReadBytes, [&](std::string_view piece) -> Status {
    if (reader.stopped()) return {};
    return reader.feed(piece, sink);
  });
  if (!read.ok()) return std::move(read).take_error();
  if (!failed.ok()) return failed;
  if (reader.stopped()) return {};
  if (Status end = reader.finish(sink); !end.ok()) return end;
  return failed;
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

// What both ways of loading need: the file, its rules and the import's counts.
struct Load {
  DbClient& client;
  const std::filesystem::path& path;
  const CsvImport& import;
  char delimiter;
  std::string table;
  std::string columns;  // quoted, joined by ", "
  Plan& plan;
  std::uint64_t total;
  const ImportProgress& progress;
};

const std::string kFileChanged = "The file changed while it was imported.";

// COPY … FROM STDIN, fed row by row as the file is read.
std::optional<LoadFailure> copy_rows(const Load& load) {
  const DriverOps& ops = driver_ops(load.client);
  auto copy = ops.begin_bulk_load(load.client, ops.copy_rows_sql(load.table, load.columns));
  if (!copy.ok()) return LoadFailure{copy.error(), std::nullopt};
  std::optional<LoadFailure> failure;
  std::uint64_t done = 0;
  Status streamed = read_data_rows(load.path, load.delimiter, load.import.header, [&](const CsvRecord& record) -> Result<bool> {
    if (done >= load.total) return fail(kFileChanged);
    if (Status st = copy.value()->add_row(load.plan.values(record)); !st.ok()) {
      failure = LoadFailure{st.error(), std::nullopt};
      return false;
    }
    ++done;
    if (load.progress && done % kProgressRows == 0) load.progress(done, load.total);
    return true;
  });
  if (failure) return failure;
  if (!streamed.ok()) return LoadFailure{streamed.error(), std::nullopt};
  if (done != load.total) return LoadFailure{kFileChanged, std::nullopt};
  std::optional<std::uint64_t> failed_row;
  Status finished = copy.value()->finish(failed_row);
  if (finished.ok()) return std::nullopt;
  return LoadFailure{finished.error(), failed_row ? std::optional<std::uint64_t>(*failed_row - 1) : std::nullopt};
}

// Statements handed from the thread that reads the file and writes them to the one that runs them, at most two
// waiting, so the file's reading and the statements' writing take no time beside the server's own work.
class StatementQueue {
 public:
  // False once the taker has stopped (a statement failed).
  bool put(InsertBatch batch) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return queue_.size() < 2 || stopped_; });
    if (stopped_) return false;
    queue_.push_back(std::move(batch));
    ready_.notify_one();
    return true;
  }
  // The end of the statements, with the reading's failure if it had one.
  void close(Status status) {
    std::lock_guard lock(mutex_);
    closed_ = true;
    status_ = std::move(status);
    ready_.notify_one();
  }
  // The next statement, or none at the end.
  std::optional<InsertBatch> take() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !queue_.empty() || closed_; });
    if (queue_.empty()) return std::nullopt;
    InsertBatch batch = std::move(queue_.front());
    queue_.pop_front();
    room_.notify_one();
    return batch;
  }
  void stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    room_.notify_one();
  }
  Status status() {
    std::lock_guard lock(mutex_);
    return status_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::deque<InsertBatch> queue_;
  bool closed_ = false;
  bool stopped_ = false;
  Status status_;
};

// Reads the file and hands its rows to `queue` as INSERT statements; the end of the queue carries the outcome.
void write_statements(const Load& load, const std::string& head, StatementQueue& queue) {
  InsertBatch batch(head, kImportRowsPerStatement, kImportStatementBytes);
  std::uint64_t read = 0;
  Status streamed = read_data_rows(load.path, load.delimiter, load.import.header, [&](const CsvRecord& record) -> Result<bool> {
    if (read >= load.total) return fail(kFileChanged);
    ++read;
    if (!batch.add(load.plan.tuple(load.plan.values(record)))) return true;
    return queue.put(std::exchange(batch, InsertBatch(head, kImportRowsPerStatement, kImportStatementBytes)));
  });
  if (streamed.ok() && !batch.empty()) queue.put(std::move(batch));
  if (streamed.ok() && read != load.total) streamed = fail(kFileChanged);
  queue.close(std::move(streamed));
}

// Multi-row INSERT statements, written on a second thread while this one runs them on the connection.
std::optional<LoadFailure> insert_rows(const Load& load, bool transactional) {
  const DriverOps& ops = driver_ops(load.client);
  const std::string head = "INSERT INTO " + load.table + " (" + load.columns + ") VALUES ";
  StatementQueue queue;
  std::thread writer([&] {
    try {
      write_statements(load, head, queue);
    } catch (const std::exception& e) {
      queue.close(fail(std::string("reading the file: ") + e.what()));
    }
  });

  std::optional<LoadFailure> failure;
  std::uint64_t sent = 0;  // rows of the statements that went in
  while (auto batch = queue.take()) {
    Status st = client_execute_discard(load.client, batch->statement());
    if (st.ok()) {
      sent += batch->rows();
      if (load.progress) load.progress(sent, load.total);
      continue;
    }
    queue.stop();
    failure = LoadFailure{st.error(), std::nullopt};
    if (auto at = ops.failed_insert_row(st.error()); at && *at <= batch->rows()) {
      failure->row = sent + *at - 1;
    } else if (transactional) {
      if (auto found = first_failing_row(load.client, *batch)) {
        failure->row = sent + found->first;
        if (!found->second.empty()) failure->error = found->second;
      }
    }
    break;
  }
  queue.stop();
  writer.join();
  if (failure) return failure;
  if (Status read = queue.status(); !read.ok()) return LoadFailure{read.error(), std::nullopt};
  return std::nullopt;
}

}  // namespace

std::string kept_rows_message(std::uint64_t rows, std::string_view engine) {
  const bool one = rows == 1;
  return std::to_string(rows) + (one ? " row was" : " rows were") + " imported before the failure and " +
         (one ? "stays" : "stay") + " in the table: its engine (" + std::string(engine) + ") cannot take " +
         (one ? "it" : "them") + " back.";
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
  const SettingsRestore restore(client, std::move(restore_mode).value());

  // Inside a transaction the user opened, the rows go in a savepoint of it (db/user_transaction.h).
  const WorkFrame frame = WorkFrame::for_client(client);
  if (Status begun = frame.begin(client); !begun.ok()) return std::move(begun).take_error();
  const Load load{client, path, import, delimiter, table, quoted_columns(driver, import.columns), plan, total, progress};
  std::optional<LoadFailure> failure = ops.has_copy_rows() ? copy_rows(load) : insert_rows(load, !engine.value());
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
    // The failing row (from 0) is read again for its line and values; a file that has fewer rows now says nothing.
    std::uint64_t at = 0;
    (void)read_data_rows(path, delimiter, import.header, [&](const CsvRecord& record) -> Result<bool> {
      if (at++ < *row) return true;
      if (plan.check_width(record).ok()) {
        message = line_prefix(record.line) + message + "\n\n" +
                  readable_insert(driver, table, import.columns, plan.values(record));
      }
      return false;
    });
  }
  return fail(kept + message);
}

}  // namespace tabulo
