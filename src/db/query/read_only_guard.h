#pragma once
// The textual checks of the read-only path. `check_read_only` is the guard's own reading of a statement:
// comments dropped, quoted parts blanked, then the first word, EXPLAIN ANALYZE, INTO, side-effect calls and
// denied words are tested. Because the guard's reading of quotes and comments is one compromise for both
// servers, `check_read_only_as_server` applies the same tests again to the text as each server actually
// tokenises it (under every setting of the session that changes the tokenising), so that nothing the server
// would run can hide in what the guard takes for a comment or a quoted part. How each server tokenises is the
// driver's record (DriverOps::read_only_lexing, db/read_only.h); the guard itself knows no driver.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "profiles/connection_config.h"

namespace tabulo {

// Unicode white space trimmed from both ends, then the run of ";" at the very end, then white space again.
std::string read_only_statement_text(std::string_view sql);

// The guard's normalised text: comments removed, every quoted part replaced by " '' ", lower-cased.
std::string normalize_for_guard(std::string_view statement);

// Nothing when the statement passes; otherwise the refusal text.
std::optional<std::string> check_read_only(Driver driver, std::string_view statement);

// The first call whose name begins with one of the denied function prefixes.
std::optional<std::string> find_side_effect_call(const std::vector<std::string>& calls);

// The names of the function calls in a normalised text, in text order (the part after the last full stop).
std::vector<std::string> function_calls(std::string_view normalised);

// The names the statement qualifies (written before a "." as the server reads it, blanks and comments
// allowed between), as written, with their quotes taken off, under every reading the server may apply: the
// only way a statement other than SHOW names an object of another database.
std::vector<std::string> server_qualifiers(Driver driver, std::string_view statement);

// The guard's tests applied to the statement as the server reads it: PostgreSQL with and without
// standard-conforming strings; MySQL with and without backslash escapes and ANSI quotes. Also refuses what
// only a server runs (MySQL executable comments) and calls that run SQL given as text or act outside the
// transaction, through quoted names too.
std::optional<std::string> check_read_only_as_server(Driver driver, std::string_view statement);

// The statement's first word as the server reads it (lower-cased; empty when there is none).
std::string server_first_word(Driver driver, std::string_view statement);

// The position after the blanks and comments that start at `at`, as the server reads them.
std::size_t server_blanks_end(Driver driver, std::string_view statement, std::size_t at);

// The names called in the statement as the server reads it, quoted ones included, lower-cased, without their
// qualification, under every reading the server may apply.
std::vector<std::string> server_function_calls(Driver driver, std::string_view statement);

// The words of the statement as the server reads it, quoted names included (lower-cased): every name that
// could stand for a table or view.
std::vector<std::string> server_names(Driver driver, std::string_view statement);

}  // namespace tabulo
