/*
 * Decides from its text alone whether a statement may run as read-only. Two tokenisers take out
 * comments, literals and quoted names: normalize_for_guard applies one fixed set of rules, while
 * Scanner follows the driver's ReadOnlyLexing and one of its readings. Both feed check_normalised,
 * which tests the first word, the forbidden words and the calls on lower-cased text. In the checks
 * a returned string is the refusal's message and nullopt means no objection. The scans also supply
 * the calls, names and qualifiers that the server_ functions collect.
 */
#include "db/query/read_only_guard.h"

#include <algorithm>
#include <array>
#include <span>

#include "db/driver_ops.h"
#include "util/unicode.h"
#include "util/utf8.h"

namespace tabulo {
namespace {

// Compared with the start of a call's lower-cased name, so "pg_advisory" covers pg_advisory_lock
// as well, while "sleep" does not cover pg_sleep and both are listed. The array size must equal
// the number of entries: a missing one would leave an empty prefix, which matches every call.
constexpr std::array<std::string_view, 24> kDeniedPrefixes = {"pg_sleep",
                                                              "pg_terminate_backend",
                                                              "pg_cancel_backend",
                                                              "pg_read_file",
                                                              "pg_read_binary_file",
                                                              "pg_ls_dir",
                                                              "pg_stat_file",
                                                              "pg_advisory",
                                                              "pg_try_advisory",
                                                              "set_config",
                                                              "pg_reload_conf",
                                                              "pg_rotate_logfile",
                                                              "pg_switch_wal",
                                                              "lo_import",
                                                              "lo_export",
                                                              "dblink",
                                                              "pg_logical_emit_message",
                                                              "load_file",
                                                              "sleep",
                                                              "benchmark",
                                                              "get_lock",
                                                              "release_lock",
                                                              "sys_exec",
                                                              "sys_eval"};

// Compared with whole words, so a column updated_at passes although "update" is listed. The words
// are searched for anywhere in the statement, which finds a DELETE inside a WITH clause too.
constexpr std::array<std::string_view, 21> kDeniedWords = {
    "insert", "update", "delete", "merge",  "drop",    "alter",   "create", "truncate", "grant",   "revoke", "copy",
    "call",   "do",     "lock",   "vacuum", "refresh", "replace", "rename", "load",     "handler", "set"};

bool is_ascii_lower(char c) {
  return c >= 'a' && c <= 'z';
}
bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}
// Knows no capitals: text has to be lower-cased first, or a capital would split a word.
bool is_word_char(char c) {
  return is_ascii_lower(c) || is_ascii_digit(c) || c == '_';
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Skips everything before the first letter a to z, so "(select 1)" gives "select": the run starts
// at 1 and ends at 7. Text without such a letter gives the empty string.
std::string first_word(std::string_view norm) {
  std::size_t i = 0;
  while (i < norm.size() && !is_ascii_lower(norm[i])) ++i;
  std::size_t j = i;
  while (j < norm.size() && is_ascii_lower(norm[j])) ++j;
  return std::string(norm.substr(i, j - i));
}

// The maximal runs of characters for which `in_run` holds, in order.
template <class InRun>
std::vector<std::string_view> runs_of(std::string_view norm, InRun in_run) {
  // The views point into `norm`, which has to outlive them.
  std::vector<std::string_view> runs;
  std::size_t i = 0;
  while (i < norm.size()) {
    if (!in_run(norm[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < norm.size() && in_run(norm[j])) ++j;
    runs.push_back(norm.substr(i, j - i));
    i = j;
  }
  return runs;
}

// Digits and underscores belong to a word and a dot ends it: "a.b_1" gives "a" and "b_1".
std::vector<std::string_view> word_list(std::string_view norm) {
  return runs_of(norm, [](char c) { return is_word_char(c); });
}

// Goes by the order of the calls, not of the prefixes, so the message names the earliest denied
// entry of `calls`.
std::optional<std::string> first_denied_call(const std::vector<std::string>& calls,
                                             std::span<const std::string_view> prefixes) {
  for (const auto& call : calls) {
    for (auto prefix : prefixes) {
      if (call.starts_with(prefix)) return call;
    }
  }
  return std::nullopt;
}

std::string calls_message(const std::string& name) {
  return "Calls " + name + "(), which has side effects";
}

const ReadOnlyLexing& lexing_of(Driver driver) {
  return driver_ops(driver).read_only_lexing();
}

// The tests that follow the normalisation, on a lower-cased normalised text.
std::optional<std::string> check_normalised(const ReadOnlyLexing& lex, std::string_view norm) {
  const std::string first = first_word(norm);
  const auto& words_ok = lex.read_only_first_words;
  if (std::find(words_ok.begin(), words_ok.end(), first) == words_ok.end()) {
    return "Not a read-only query (starts with " + ascii_upper(first) + ")";
  }

  const auto words = word_list(norm);
  // Looks for the word at any place, since it may stand in an option list, as in "explain
  // (analyze, buffers) select 1".
  if (first == "explain" && (std::find(words.begin(), words.end(), "analyze") != words.end() ||
                             std::find(words.begin(), words.end(), "analyse") != words.end())) {
    return std::string("EXPLAIN ANALYZE executes the statement");
  }
  for (std::size_t k = 0; k < words.size(); ++k) {
    if ((words[k] == "into" && k + 1 < words.size()) || words[k] == "outfile" || words[k] == "dumpfile") {
      return std::string("SELECT \u2026 INTO writes data");
    }
  }
  // Comes before the word list, so a statement that fails both tests is reported by its call.
  if (auto call = find_side_effect_call(function_calls(norm))) return calls_message(*call);

  // The list's order decides the message: a statement with both words is reported as INSERT even
  // when UPDATE stands first in it.
  for (auto denied : kDeniedWords) {
    if (std::find(words.begin(), words.end(), denied) == words.end()) continue;
    if (denied == "set" && norm.find(" set ") == std::string_view::npos) continue;
    if (denied == "replace" && norm.find("replace(") != std::string_view::npos) continue;
    return "Contains " + ascii_upper(denied);
  }
  return std::nullopt;
}

// ---- the server's own tokenising ----

struct ServerScan {
  std::string text;                       // comments as one blank, literals and quoted names as " '' "
  std::vector<std::string> quoted_calls;  // quoted names directly followed by "(" (lower-cased)
  std::vector<std::string> quoted_names;  // every quoted name (lower-cased)
  std::vector<std::string> qualifiers;    // names followed by "." (as written, quotes taken off)
  // Once set, the scan stops, and the other members cover only the text before that point; check
  // this one first.
  std::optional<std::string> refusal;
};

// Bytes from 0x80 up are parts of multi-byte UTF-8 characters. Counting them as name characters
// keeps such names whole without decoding.
bool is_high(char c) {
  return static_cast<unsigned char>(c) >= 0x80;
}
bool is_ascii_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Reads the statement once from left to right, one token per step(), and collects a ServerScan.
// The lexing rules are held by reference and the text as a view, so both must outlive the scanner.
// `lex` holds what is fixed for the driver, `reading` what can differ between the readings:
// backslash escapes and the meaning of double quotes.
class Scanner {
 public:
  Scanner(const ReadOnlyLexing& lex, std::string_view s, ServerReading reading) : lex_(lex), s_(s), reading_(reading) {}

  // Every path of step() moves i_ forward or sets a refusal, so the loop ends. The scan is moved
  // out, which makes a scanner good for one run.
  ServerScan run() {
    while (i_ < s_.size() && !out_.refusal) step();
    return std::move(out_);
  }

  // Position after blanks and comments from `k`.
  std::size_t skip_blanks(std::size_t k) const {
    while (k < s_.size()) {
      const char c = s_[k];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
        ++k;
      } else if (c == '/' && at(k + 1) == '*') {
        k = block_comment_end(k);
      } else if (line_comment(k)) {
        k = line_comment_end(k);
      } else {
        break;
      }
    }
    return k;
  }

 private:
  // Gives '\0' past the end, so that looking ahead by a few characters needs no bounds check.
  char at(std::size_t k) const { return k < s_.size() ? s_[k] : '\0'; }

  // With digits_start_names a name such as 2fa is read as one word; otherwise a digit can only
  // continue a name.
  bool ident_start(char c) const {
    if (!lex_.digits_start_names) return is_ascii_alpha(c) || c == '_' || is_high(c);
    return is_ascii_alpha(c) || is_ascii_digit(c) || c == '_' || c == '$' || is_high(c);
  }
  bool ident_cont(char c) const { return is_ascii_alpha(c) || is_ascii_digit(c) || c == '_' || c == '$' || is_high(c); }

  // Position after a line comment that starts at `k` (the line break stays).
  std::size_t line_comment_end(std::size_t k) const {
    while (k < s_.size() && s_[k] != '\n' && s_[k] != '\r') ++k;
    return k;
  }

  // "--" as a comment opener: always, or only before a blank or control character.
  bool dash_comment(std::size_t k) const {
    if (at(k) != '-' || at(k + 1) != '-') return false;
    // At the very end of the text "--" counts as a comment under either rule. Where a blank is
    // needed, "5--3" is not one: the character after the dashes is "3", so the 3 stays visible to
    // the checks.
    if (!lex_.dash_comment_needs_blank || k + 2 >= s_.size()) return true;
    const auto c = static_cast<unsigned char>(s_[k + 2]);
    return c <= 0x20 || c == 0x7f;
  }

  // Position after a block comment that opens at `k`; the end of the text when it is not closed.
  std::size_t block_comment_end(std::size_t k) const {
    std::size_t j = k + 2;
    int depth = 1;
    while (j < s_.size()) {
      if (lex_.nested_block_comments && s_[j] == '/' && at(j + 1) == '*') {
        ++depth;
        j += 2;
      } else if (s_[j] == '*' && at(j + 1) == '/') {
        j += 2;
        if (--depth == 0) return j;
      } else {
        ++j;
      }
    }
    return s_.size();
  }

  // Position after a quoted part that opens at `k` with `q` (the end of the text when it is not closed);
  // `backslash` makes a backslash escape the next character.
  std::size_t quoted_end(std::size_t k, char q, bool backslash, bool* closed = nullptr) const {
    std::size_t j = k + 1;
    while (j < s_.size()) {
      if (backslash && s_[j] == '\\') {
        // A backslash as the last character takes j beyond the end, which is why the unclosed case
        // returns s_.size() and not j.
        j += 2;
        continue;
      }
      if (s_[j] == q) {
        // A doubled quote stays inside: 'it''s' is one literal, not two.
        if (at(j + 1) == q) {
          j += 2;
          continue;
        }
        if (closed != nullptr) *closed = true;
        return j + 1;
      }
      ++j;
    }
    if (closed != nullptr) *closed = false;
    return s_.size();
  }

  bool line_comment(std::size_t k) const { return dash_comment(k) || (lex_.hash_line_comments && at(k) == '#'); }

  // Whether "(" follows a quoted name, blanks and comments allowed between.
  bool call_follows(std::size_t k) const { return at(skip_blanks(k)) == '('; }

  // The name leaves the text, so a column quoted as "delete" does not trip the word test. It is
  // kept in lower case for the call and name tests and as written in last_name_, in case a dot
  // follows and makes it a qualifier.
  void quoted_name(char q) {
    bool closed = false;
    const std::size_t end = quoted_end(i_, q, false, &closed);
    // An unclosed name runs to the end of the text and has no closing quote to leave off.
    const std::size_t content_end = closed ? end - 1 : end;
    std::string name;
    for (std::size_t k = i_ + 1; k < content_end; ++k) {
      name.push_back(s_[k]);
      if (s_[k] == q) ++k;  // a doubled quote stands for one
    }
    if (call_follows(end)) out_.quoted_calls.push_back(unicode_lower(name));
    out_.quoted_names.push_back(unicode_lower(name));
    out_.text += " '' ";
    i_ = end;
    last_name_ = std::move(name);
  }

  // U&"…" [UESCAPE 'c'] on PostgreSQL: the name as the server reads it, its escapes (\XXXX, \+XXXXXX and a
  // doubled escape character) decoded, so that an escaped spelling of a function name is tested like the
  // plain one.
  void unicode_quoted_name() {
    // Here i_ stands on the opening double quote, as word() has already passed the U&. Doubled
    // quotes are reduced first, and the escapes are decoded from that result.
    bool closed = false;
    const std::size_t end = quoted_end(i_, '"', false, &closed);
    const std::size_t content_end = closed ? end - 1 : end;
    std::string raw;
    for (std::size_t k = i_ + 1; k < content_end; ++k) {
      raw.push_back(s_[k]);
      if (s_[k] == '"') ++k;
    }
    char escape = '\\';
    std::size_t after = end;
    const std::size_t k = skip_blanks(end);
    // The test after the seven letters keeps a longer word that merely begins with them from being
    // taken for the clause.
    if (k + 7 <= s_.size() && ascii_lower(s_.substr(k, 7)) == "uescape" && !ident_cont(at(k + 7))) {
      const std::size_t q = skip_blanks(k + 7);
      // Accepts exactly one byte between the single quotes as the escape character.
      if (at(q) == '\'' && at(q + 2) == '\'') {
        escape = s_[q + 1];
        after = q + 3;
      } else {
        // i_ need not move on a refusal, because run() stops before the next step.
        out_.refusal = "Not a single valid statement: invalid UESCAPE clause";
        return;
      }
    }
    std::string name;
    for (std::size_t p = 0; p < raw.size(); ++p) {
      if (raw[p] != escape) {
        name.push_back(raw[p]);
        continue;
      }
      // Has to come before the digits are read, or the second escape character would be refused as
      // an invalid digit.
      if (p + 1 < raw.size() && raw[p + 1] == escape) {
        name.push_back(escape);
        ++p;
        continue;
      }
      // The four-digit form starts its digits one place after the escape, the six-digit form two
      // places after it, behind the plus sign.
      const bool six = p + 1 < raw.size() && raw[p + 1] == '+';
      const std::size_t digits = six ? 6 : 4;
      const std::size_t start = p + (six ? 2 : 1);
      char32_t code = 0;
      bool valid = start + digits <= raw.size();
      for (std::size_t d = 0; valid && d < digits; ++d) {
        const char h = raw[start + d];
        int v = -1;
        if (is_ascii_digit(h)) v = h - '0';
        if (h >= 'a' && h <= 'f') v = h - 'a' + 10;
        if (h >= 'A' && h <= 'F') v = h - 'A' + 10;
        if (v < 0) valid = false;
        code = code * 16 + static_cast<char32_t>(v < 0 ? 0 : v);
      }
      // Six digits can reach FFFFFF, beyond the last Unicode code point 10FFFF, so the range needs
      // its own test.
      if (!valid || code == 0 || code > 0x10FFFF) {
        out_.refusal = "Not a single valid statement: invalid Unicode escape in a quoted name";
        return;
      }
      name += utf8_encode(std::u32string(1, code));
      // Leaves p on the last digit, and the loop's own step goes past it. In "sl\0065ep" the
      // escape is at 2, the digits start at 3 and p becomes 6; 65 is the letter e, so the name is
      // read as sleep.
      p = start + digits - 1;
    }
    if (call_follows(after)) out_.quoted_calls.push_back(unicode_lower(name));
    out_.quoted_names.push_back(unicode_lower(name));
    out_.text += " '' ";
    i_ = after;
    last_name_ = std::move(name);
  }

  // The blanks around the placeholder keep neighbours apart: select'x'from becomes "select ''
  // from", which still splits into two words.
  void literal(char q, bool backslash) {
    i_ = quoted_end(i_, q, backslash);
    out_.text += " '' ";
  }

  void step() {
    const char c = s_[i_];
    // Tested before last_name_ is cleared below. In "db.t.c" the first dot records db and the
    // second t, while c has no dot after it and is not recorded.
    if (c == '.' && last_name_) out_.qualifiers.push_back(*last_name_);
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v' && !(c == '/' && at(i_ + 1) == '*') &&
        !line_comment(i_)) {
      last_name_.reset();
    }
    if (c == '/' && at(i_ + 1) == '*') {
      // MySQL executes the content of such a comment, and MariaDB also that of the M form, so
      // blanking it like an ordinary comment would hide statement text from the checks.
      if (lex_.executable_comments &&
          (at(i_ + 2) == '!' || ((at(i_ + 2) == 'M' || at(i_ + 2) == 'm') && at(i_ + 3) == '!'))) {
        out_.refusal = "Executable comments are not allowed in a read-only query";
        return;
      }
      i_ = block_comment_end(i_);
      out_.text += ' ';
      return;
    }
    if (line_comment(i_)) {
      i_ = line_comment_end(i_);
      out_.text += ' ';
      return;
    }
    // Where a literal ends depends on the reading: with backslash escapes, \' continues it,
    // without them the quote closes it. What follows is text in one case and content in the other.
    if (c == '\'') return literal('\'', reading_.backslash_escapes);
    if (c == '"') {
      if (reading_.double_quoted_names) return quoted_name('"');
      return literal('"', reading_.backslash_escapes);
    }
    if (c == '`' && lex_.backquoted_names) return quoted_name('`');
    // Has to precede ident_start, which may also accept "$". A "$" further inside a name does not
    // get here, as word() takes it along with the name.
    if (lex_.dollar_quotes && c == '$') return dollar();
    if (ident_start(c)) return word();
    if (lex_.number_tokens && is_ascii_digit(c)) {
      // A number, with any letters stuck to it; a "$" after it starts a new token.
      std::size_t j = i_;
      while (j < s_.size() && (is_ascii_digit(s_[j]) || is_ascii_alpha(s_[j]) || s_[j] == '.' || s_[j] == '_')) ++j;
      out_.text.append(s_.substr(i_, j - i_));
      i_ = j;
      return;
    }
    // Operators, brackets and blanks stay as they are, since later tests look for "(" and ":=" in
    // this text.
    out_.text.push_back(c);
    ++i_;
  }

  void word() {
    std::size_t j = i_;
    while (j < s_.size() && ident_cont(s_[j])) ++j;
    const std::string_view w = s_.substr(i_, j - i_);
    const std::string lw = ascii_lower(w);
    if (lex_.prefixed_strings) {
      // An E'…' literal has backslash escapes whatever the reading says. The prefix letter is left
      // out of the text, where it would look like a word.
      if (at(j) == '\'' && lw == "e") {
        i_ = j;
        return literal('\'', true);
      }
      if (lw == "u" && at(j) == '&' && (at(j + 1) == '\'' || at(j + 1) == '"')) {
        i_ = j + 1;
        if (s_[i_] == '"') return unicode_quoted_name();
        return literal('\'', reading_.backslash_escapes);
      }
    }
    out_.text.append(w);
    i_ = j;
    // Digits alone are a number (before "." a decimal one), never a name unless quoted.
    if (w.find_first_not_of("0123456789") != std::string_view::npos) last_name_ = std::string(w);
  }

  void dollar() {
    std::size_t j = i_ + 1;
    // A tag cannot start with a digit, so in "$1" only the "$" is copied here and the 1 is read by
    // the next step.
    if (j < s_.size() && (is_ascii_alpha(s_[j]) || s_[j] == '_' || is_high(s_[j]))) {
      while (j < s_.size() && (is_ascii_alpha(s_[j]) || is_ascii_digit(s_[j]) || s_[j] == '_' || is_high(s_[j]))) ++j;
    }
    if (at(j) != '$') {
      out_.text.push_back('$');
      ++i_;
      return;
    }
    const std::string_view delim = s_.substr(i_, j + 1 - i_);
    // For "$fn$" at 0, j is 3, the delimiter is four bytes long and the search starts at 4, behind
    // the opening one. Without a closing delimiter, the rest of the text belongs to the literal.
    const std::size_t close = s_.find(delim, j + 1);
    i_ = close == std::string_view::npos ? s_.size() : close + delim.size();
    out_.text += " '' ";
  }

  const ReadOnlyLexing& lex_;
  std::string_view s_;
  ServerReading reading_;
  std::size_t i_ = 0;
  ServerScan out_;
  std::optional<std::string> last_name_;  // the name just read, while only blanks and comments follow it
};

}  // namespace

// Trims twice, because a blank may stand before the semicolon: "select 1 ; " loses the outer
// blank, then the semicolon, then the inner blank.
std::string read_only_statement_text(std::string_view sql) {
  std::string_view t = trim_unicode_whitespace(sql);
  while (!t.empty() && t.back() == ';') t.remove_suffix(1);
  return std::string(trim_unicode_whitespace(t));
}

std::string normalize_for_guard(std::string_view statement) {
  // Works on code points, so that the characters of a dollar tag can be tested as Unicode letters
  // and digits.
  const std::u32string s = utf8_decode(statement);
  const std::size_t n = s.size();
  std::u32string out;
  out.reserve(n);
  std::size_t i = 0;
  while (i < n) {
    const char32_t c = s[i];
    if ((c == U'-' && i + 1 < n && s[i + 1] == U'-') || c == U'#') {
      std::size_t j = i + (c == U'#' ? 1 : 2);
      while (j < n && s[j] != U'\n') ++j;
      i = j;
      continue;
    }
    if (c == U'/' && i + 1 < n && s[i + 1] == U'*') {
      // Skips only the opener, so the content of an executable comment stays in the text and is
      // tested like the rest of the statement.
      if (i + 2 < n && s[i + 2] == U'!') {
        i += 3;
        continue;
      }
      std::size_t j = i + 2;
      while (j + 1 < n && !(s[j] == U'*' && s[j + 1] == U'/')) ++j;
      i = j + 1 < n ? j + 2 : n;
      continue;
    }
    if (c == U'\'' || c == U'"' || c == U'`') {
      const bool backslash = c != U'"';
      std::size_t j = i + 1;
      while (j < n) {
        if (backslash && s[j] == U'\\') {
          j += 2;
          continue;
        }
        if (s[j] == c) {
          if (j + 1 < n && s[j + 1] == c) {
            j += 2;
            continue;
          }
          break;
        }
        ++j;
      }
      // j can lie beyond n after a trailing backslash; an unclosed quoted part takes the rest of
      // the text.
      i = j < n ? j + 1 : n;
      out += U" '' ";
      continue;
    }
    if (c == U'$') {
      // The second "$" must lie within 63 characters of the first, which allows a tag of at most
      // 62. Otherwise the "$" is copied as an ordinary character.
      const std::size_t limit = std::min(n, i + 64);
      std::size_t k = i + 1;
      while (k < limit && s[k] != U'$') ++k;
      if (k < limit) {
        bool valid = true;
        for (std::size_t t = i + 1; t < k; ++t) {
          if (s[t] != U'_' && !is_unicode_alphanumeric(s[t])) {
            valid = false;
            break;
          }
        }
        if (valid) {
          const std::u32string delim = s.substr(i, k + 1 - i);
          const std::size_t close = s.find(delim, k + 1);
          i = close == std::u32string::npos ? n : close + delim.size();
          out += U" '' ";
          continue;
        }
      }
    }
    out.push_back(c);
    ++i;
  }
  return unicode_lower(utf8_encode(out));
}

// Takes each run of letters, digits, dots and underscores that is followed by "(", and keeps the
// part after the last dot: "pg_catalog.pg_sleep (1)" gives "pg_sleep". Keywords are included, so
// "id in (1)" gives "in". Names keep their case, so text must be lower-cased before the result is
// compared with a deny list.
std::vector<std::string> function_calls(std::string_view norm) {
  std::vector<std::string> calls;
  std::size_t i = 0;
  while (i < norm.size()) {
    const char c = norm[i];
    if (!(is_ascii_alpha(c) || c == '_')) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < norm.size() &&
           (is_ascii_alpha(norm[j]) || is_ascii_digit(norm[j]) || norm[j] == '.' || norm[j] == '_')) {
      ++j;
    }
    // Optional white space, then "(".
    std::size_t k = j;
    while (k < norm.size()) {
      std::size_t next = k;
      if (!is_unicode_whitespace(utf8_next(norm, next))) break;
      k = next;
    }
    if (k < norm.size() && norm[k] == '(') {
      const std::string_view name = norm.substr(i, j - i);
      const auto dot = name.rfind('.');
      calls.emplace_back(dot == std::string_view::npos ? name : name.substr(dot + 1));
    }
    // Continues right after the name and not after the bracket's content, so "f(g(1))" gives both
    // f and g.
    i = j;
  }
  return calls;
}

// Tests the common list only; the driver's own denied prefixes are added in
// check_read_only_as_server.
std::optional<std::string> find_side_effect_call(const std::vector<std::string>& calls) {
  return first_denied_call(calls, kDeniedPrefixes);
}

std::optional<std::string> check_read_only(Driver driver, std::string_view statement) {
  return check_normalised(lexing_of(driver), normalize_for_guard(statement));
}

namespace {

std::string scanned_first_word(std::string_view norm) {
  return first_word(norm);
}

// LAST_INSERT_ID(expr) sets the session's value; without an argument it only reads it.
bool sets_last_insert_id(std::string_view norm) {
  constexpr std::string_view kName = "last_insert_id";
  for (std::size_t at = norm.find(kName); at != std::string_view::npos; at = norm.find(kName, at + 1)) {
    // A match inside a longer name, such as my_last_insert_id, is some other function.
    if (at > 0 && (is_word_char(norm[at - 1]) || norm[at - 1] == '$')) continue;
    std::size_t k = at + kName.size();
    while (k < norm.size() && (norm[k] == ' ' || norm[k] == '\t' || norm[k] == '\n' || norm[k] == '\r')) ++k;
    if (k >= norm.size() || norm[k] != '(') continue;
    ++k;
    while (k < norm.size() && (norm[k] == ' ' || norm[k] == '\t' || norm[k] == '\n' || norm[k] == '\r')) ++k;
    // "last_insert_id( )" reaches the closing bracket and passes, while "last_insert_id(5)" stops
    // at the 5 and counts as setting the value.
    if (k < norm.size() && norm[k] != ')') return true;
  }
  return false;
}

}  // namespace

std::string server_first_word(Driver driver, std::string_view statement) {
  const ReadOnlyLexing& lex = lexing_of(driver);
  // Uses the first reading only, so the driver's list of readings must not be empty. A refusal is
  // not reported here; the word then comes from the text scanned before it.
  ServerScan scan = Scanner(lex, statement, lex.readings.front()).run();
  return scanned_first_word(unicode_lower(scan.text));
}

std::size_t server_blanks_end(Driver driver, std::string_view statement, std::size_t at) {
  const ReadOnlyLexing& lex = lexing_of(driver);
  // No scan is run, and skip_blanks consults the lexing rules alone, so the choice of reading
  // makes no difference.
  return Scanner(lex, statement, lex.readings.front()).skip_blanks(at);
}

namespace {

// What `collect` takes from the statement under every reading the server may apply, sorted, each once.
template <class Collect>
std::vector<std::string> under_every_reading(Driver driver, std::string_view statement, Collect collect) {
  const ReadOnlyLexing& lex = lexing_of(driver);
  std::vector<std::string> out;
  // A call or name that shows up under just one reading is kept, so the result is the union over
  // the readings.
  for (const ServerReading& reading : lex.readings) collect(Scanner(lex, statement, reading).run(), out);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace

std::vector<std::string> server_function_calls(Driver driver, std::string_view statement) {
  return under_every_reading(driver, statement, [](ServerScan scan, std::vector<std::string>& calls) {
    // Quoted calls have to be added separately, because the scanned text holds only a placeholder
    // where the name stood.
    for (auto& call : scan.quoted_calls) calls.push_back(std::move(call));
    for (auto& call : function_calls(unicode_lower(scan.text))) calls.push_back(std::move(call));
  });
}

std::vector<std::string> server_names(Driver driver, std::string_view statement) {
  return under_every_reading(driver, statement, [](ServerScan scan, std::vector<std::string>& names) {
    for (auto& name : scan.quoted_names) names.push_back(std::move(name));
    const std::string norm = unicode_lower(scan.text);
    // Wider than is_word_char, so that names with "$" or non-ASCII letters stay whole. Keywords
    // and numbers come along too: "select 1" gives "1" and "select".
    auto name_char = [](char c) { return is_word_char(c) || c == '$' || is_high(c); };
    for (std::string_view name : runs_of(norm, name_char)) names.emplace_back(name);
  });
}

std::vector<std::string> server_qualifiers(Driver driver, std::string_view statement) {
  // Case is kept, so S and s are two entries.
  return under_every_reading(driver, statement, [](ServerScan scan, std::vector<std::string>& qualifiers) {
    for (auto& name : scan.qualifiers) qualifiers.push_back(std::move(name));
  });
}

std::optional<std::string> check_read_only_as_server(Driver driver, std::string_view statement) {
  const ReadOnlyLexing& lex = lexing_of(driver);
  // The statement has to pass under every reading, since text that one reading hides in a literal
  // may be a call under another; the first refusal ends the check.
  for (const ServerReading& reading : lex.readings) {
    ServerScan scan = Scanner(lex, statement, reading).run();
    if (scan.refusal) return scan.refusal;
    const std::string norm = unicode_lower(scan.text);
    if (auto refusal = check_normalised(lex, norm)) return refusal;
    // check_normalised has seen the unquoted calls only, so the common list is applied again with
    // the quoted ones included.
    std::vector<std::string> calls = scan.quoted_calls;
    for (auto& call : function_calls(norm)) calls.push_back(std::move(call));
    if (auto call = first_denied_call(calls, kDeniedPrefixes)) return calls_message(*call);
    if (auto call = first_denied_call(calls, lex.denied_call_prefixes)) return calls_message(*call);
    if (lex.user_variables) {
      // Searches the scanned text and not the statement, so ":=" inside a literal or comment does
      // not count.
      if (scan.text.find(":=") != std::string::npos) {
        return std::string("Assigns a user variable, which outlives the read-only query");
      }
      if (sets_last_insert_id(norm)) return calls_message("last_insert_id");
    }
  }
  return std::nullopt;
}

}  // namespace tabulo
