/*
 * Splits CSV text that arrives in pieces into records and passes them to a sink. feed strips a
 * leading byte-order mark and hands the rest to feed_bytes, which keeps its state in members so
 * that quotes and line breaks may be split between pieces. Decoded bytes gather in bytes_ and
 * field ends in ends_ until emit delivers the record. finish must follow the last piece, to
 * deliver a final record that has no line break.
 */
#include "db/transfer/csv_reader.h"

namespace tabulo {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

}  // namespace

std::string CsvReader::field_count_message(std::uint64_t line, std::size_t fields, std::uint64_t first_line,
                                           std::size_t first_fields) {
  auto count = [](std::size_t n) { return std::to_string(n) + (n == 1 ? " field" : " fields"); };
  return "Line " + std::to_string(line) + " has " + count(fields) + ", but line " + std::to_string(first_line) +
         " has " + std::to_string(first_fields) + ".";
}

std::string CsvReader::unclosed_quote_message(std::uint64_t line) {
  return "Line " + std::to_string(line) + " opens a quoted field that is never closed.";
}

// Fields lie back to back without their delimiters: a,bc gives the bytes abc and the ends 1 and 3.
// An empty field repeats the previous end.
void CsvReader::end_field() { ends_.push_back(bytes_.size()); }

Status CsvReader::emit(const CsvRecordSink& sink) {
  // A blank line is no record.
  const bool blank = ends_.size() == 1 && ends_[0] == 0 && !quoted_;
  if (!blank) {
    // Zero stands for no record yet; the first record fixes the field count that later ones must
    // match.
    if (first_line_ == 0) {
      first_line_ = record_line_;
      first_fields_ = ends_.size();
    } else if (ends_.size() != first_fields_) {
      failed_ = true;
      return fail(field_count_message(record_line_, ends_.size(), first_line_, first_fields_));
    }
    record_.fields.clear();
    std::size_t start = 0;
    for (std::size_t end : ends_) {
      record_.fields.emplace_back(bytes_.data() + start, end - start);
      start = end;
    }
    record_.line = record_line_;
    // A sink that returns false is no failure: the status stays ok, and later calls of feed and
    // finish do nothing.
    if (!sink(record_)) stopped_ = true;
  }
  bytes_.clear();
  ends_.clear();
  quoted_ = false;
  return {};
}

Status CsvReader::end_field_and_record(const CsvRecordSink& sink) {
  end_field();
  return emit(sink);
}

Status CsvReader::feed(std::string_view bytes, const CsvRecordSink& sink) {
  if (failed_ || stopped_) return {};
  // The byte-order mark may arrive split over pieces; bytes that turn out not to be one are read as text.
  while (bom_seen_ < kBom.size() && !bytes.empty()) {
    if (bytes[0] != kBom[bom_seen_]) {
      const std::string_view held = kBom.substr(0, bom_seen_);
      bom_seen_ = kBom.size();
      if (Status st = feed_bytes(held, sink); !st.ok() || stopped_) return st;
      break;
    }
    ++bom_seen_;
    bytes.remove_prefix(1);
  }
  return feed_bytes(bytes, sink);
}

Status CsvReader::feed_bytes(std::string_view bytes, const CsvRecordSink& sink) {
  const char* p = bytes.data();
  const char* const end = p + bytes.size();
  while (p < end && !stopped_) {
    const char c = *p;
    // Only the byte after a quote tells a doubled quote from a closing one, and it may come in the
    // next piece: "a""b" yields a"b.
    if (quote_pending_) {
      quote_pending_ = false;
      if (c == '"') {
        bytes_ += '"';
        after_cr_ = false;
        ++p;
        continue;
      }
      in_quotes_ = false;  // the quote closed the quoted part; this byte is read outside it
    }
    if (in_quotes_) {
      // A run up to the next quote or line break is copied whole.
      const char* run = p;
      while (run < end && *run != '"' && *run != '\r' && *run != '\n') ++run;
      if (run > p) {
        bytes_.append(p, static_cast<std::size_t>(run - p));
        after_cr_ = false;
        p = run;
        continue;
      }
      if (c == '"') {
        quote_pending_ = true;
      } else {
        bytes_ += c;
        // A carriage return and line feed inside quotes count as one line, though both bytes are
        // kept.
        if (c == '\r' || !after_cr_) ++line_;
      }
      after_cr_ = c == '\r';
      ++p;
      continue;
    }
    // A quote opens a quoted part only at the start of a field; in ab"c it is plain text.
    if (c == '"' && bytes_.size() == (ends_.empty() ? 0 : ends_.back())) {
      in_quotes_ = true;
      quoted_ = true;
      quote_line_ = line_;
      after_cr_ = false;
      ++p;
      continue;
    }
    if (c == delimiter_) {
      end_field();
      quoted_ = false;
      after_cr_ = false;
      ++p;
      continue;
    }
    if (c == '\n' || c == '\r') {
      if (c == '\n' && after_cr_) {
        // The second half of a carriage return and line feed: that line already ended.
        after_cr_ = false;
        ++p;
        continue;
      }
      // emit reports record_line_, so it must run before the line numbers move on.
      if (Status st = end_field_and_record(sink); !st.ok()) return st;
      ++line_;
      record_line_ = line_;
      after_cr_ = c == '\r';
      ++p;
      continue;
    }
    // The first byte is taken unchecked: it may be a quote in mid-field, which would otherwise end
    // the run at once and stall the loop.
    const char* run = p + 1;
    while (run < end && *run != delimiter_ && *run != '\r' && *run != '\n' && *run != '"') ++run;
    bytes_.append(p, static_cast<std::size_t>(run - p));
    after_cr_ = false;
    p = run;
  }
  return {};
}

Status CsvReader::finish(const CsvRecordSink& sink) {
  if (failed_ || stopped_) return {};
  if (bom_seen_ > 0 && bom_seen_ < kBom.size()) {
    const std::string_view held = kBom.substr(0, bom_seen_);
    bom_seen_ = kBom.size();
    if (Status st = feed_bytes(held, sink); !st.ok() || stopped_) return st;
  }
  if (quote_pending_) {
    quote_pending_ = false;
    in_quotes_ = false;
  }
  if (in_quotes_) {
    failed_ = true;
    return fail(unclosed_quote_message(quote_line_));
  }
  const std::size_t field_start = ends_.empty() ? 0 : ends_.back();
  // Input ending in a, still yields two fields, and a last line of "" yields one empty field.
  // After a final line break nothing is left, so no record is added.
  if (bytes_.size() > field_start || !ends_.empty() || quoted_) return end_field_and_record(sink);
  return {};
}

}  // namespace tabulo
