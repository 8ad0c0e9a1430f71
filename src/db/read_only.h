#pragma once
// What the read-only path (execute_readonly) shares between the textual guard (db/query/read_only_guard.h),
// the drivers, which each run the server half (DriverOps::run_read_only), and the session-level run
// (db/query/read_only_run.h): how each server tokenises statement text, the bound on a result, and the
// refusal texts.

#include <span>
#include <string_view>

#include "db/query_result.h"

namespace tabulo {

// One way a server may tokenise statement text, as a session setting decides.
struct ServerReading {
  bool backslash_escapes = false;   // a backslash escapes the next character inside plain '…' strings
  bool double_quoted_names = true;  // "…" is a quoted name rather than a string
};

// How a driver's server reads statement text, as far as the read-only guard needs it. Each driver owns one
// (DriverOps::read_only_lexing); the guard holds no driver test of its own.
struct ReadOnlyLexing {
  // The first words of a read-only statement, in the order in which they are tested.
  std::span<const std::string_view> read_only_first_words;
  // Every reading the session's settings allow; the server-side tests pass only under all of them.
  std::span<const ServerReading> readings;
  // Calls refused on this server besides the shared list: functions that run SQL given as text, or whose
  // effect lives outside the transaction that the run rolls back.
  std::span<const std::string_view> denied_call_prefixes;
  bool digits_start_names = false;        // a name may begin with digits, and "$" may start one
  bool nested_block_comments = false;     // "/* /* */ */" is one comment
  bool hash_line_comments = false;        // "#" starts a comment to the end of the line
  bool dash_comment_needs_blank = false;  // "--" starts a comment only before a blank or control character
  bool executable_comments = false;       // "/*!" and "/*M!" bodies run as code (refused on this path)
  bool backquoted_names = false;          // `…` is a quoted name
  bool dollar_quotes = false;             // $tag$ … $tag$ strings
  bool prefixed_strings = false;          // E'…' with escapes; U&'…' and U&"…" with an optional UESCAPE
  bool number_tokens = false;             // a digit starts a number that takes the letters after it
  bool user_variables = false;            // ":=" and LAST_INSERT_ID(expr) set values that outlive the run
};

// A read-only result holds at most this many rows and this many bytes of cell text.
inline constexpr ResultLimit kReadOnlyResultLimit{100'000, 64ull * 1024 * 1024};

inline constexpr const char* kOpenTransactionRefusal =
    "A transaction is open in this session; commit or roll it back before running a read-only query";
inline constexpr const char* kNoResultSetRefusal = "Not a read-only query (it returns no result set)";

}  // namespace tabulo
