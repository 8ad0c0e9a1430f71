#pragma once
// Delimited text read record by record, fed in pieces of any size (a file read in chunks), by the same rules as
// the page's reader (ui/src/lib/formats/rowFormats.ts, `readDelimited`); tests/unit/data/csv_reader_cases.json
// is one table of cases that both readers are tested on.
//
// - A byte-order mark at the very start is dropped.
// - Records end at a line feed, a carriage return or both together, outside quotes; fields end at the delimiter.
// - A double quote opens a quoted part only while the field is still empty; inside it two double quotes give
//   one, and any other character after the closing quote simply continues the field.
// - A blank line (one empty, unquoted field) is no record; a line holding only "" is a record of one empty text.
// - Lines are counted as the file shows them: line breaks inside quoted fields count too, a carriage return
//   and line feed together as one.
// - Strict: every record must have as many fields as the first, and a quoted field must be closed by the end.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace tabulo {

// One record: its fields (valid until the next record) and the line it starts on, counted from 1.
struct CsvRecord {
  std::vector<std::string_view> fields;
  std::uint64_t line = 0;
};

// Receives each record; returns false to stop reading.
using CsvRecordSink = std::function<bool(const CsvRecord&)>;

class CsvReader {
 public:
  explicit CsvReader(char delimiter) : delimiter_(delimiter) {}

  // Reads the next bytes. A failure is a record whose field count differs from the first record's; reading
  // also stops, without an error, when the sink returns false.
  Status feed(std::string_view bytes, const CsvRecordSink& sink);
  // The end of the text: the last record, or the failure of a quoted field left open.
  Status finish(const CsvRecordSink& sink);

  bool stopped() const { return stopped_; }

  // "Line 9 has 3 fields, but line 1 has 4." and "Line 7 opens a quoted field that is never closed."
  static std::string field_count_message(std::uint64_t line, std::size_t fields, std::uint64_t first_line,
                                         std::size_t first_fields);
  static std::string unclosed_quote_message(std::uint64_t line);

 private:
  Status end_field_and_record(const CsvRecordSink& sink);
  void end_field();
  Status emit(const CsvRecordSink& sink);
  Status feed_bytes(std::string_view bytes, const CsvRecordSink& sink);

  char delimiter_;
  // The current record's field bytes one after another, and where each finished field ends.
  std::string bytes_;
  std::vector<std::size_t> ends_;
  CsvRecord record_;
  std::uint64_t line_ = 1;
  std::uint64_t record_line_ = 1;
  std::uint64_t quote_line_ = 0;
  std::uint64_t first_line_ = 0;
  std::size_t first_fields_ = 0;
  std::size_t bom_seen_ = 0;  // bytes of a byte-order mark matched at the start; 3 once decided
  bool in_quotes_ = false;
  bool quote_pending_ = false;  // a double quote inside quotes, waiting for the next byte
  bool quoted_ = false;         // the current field had a quoted part
  bool after_cr_ = false;       // the last byte was a carriage return
  bool stopped_ = false;
  bool failed_ = false;
};

}  // namespace tabulo
