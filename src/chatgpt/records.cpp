/*
 * Loads, saves and summarises what is known about the ChatGPT account. Registration and Tokens
 * each have a writer and a strict parser, used on the way to and from chatgpt.json and the
 * credential store. The access token lives only in a process-wide cache behind a mutex.
 * load_chatgpt_status() combines the registration with the stored tokens, and reading the
 * registration may itself create or replace the file.
 */
#include "chatgpt/records.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

#include "chatgpt/chatgpt_config.h"
#include "json/strict_read.h"
#include "profiles/credentials.h"
#include "util/unicode.h"
#include "util/uuid.h"

namespace tabulo {
namespace fs = std::filesystem;
namespace {

constexpr const char* kFileName = "chatgpt.json";
constexpr const char* kTempName = "chatgpt.tmp";
constexpr const char* kAsideName = "chatgpt.json.bad";

// Writes an explicit null for a missing value, which read_optional_text() reads back as none.
Json optional_text(const std::optional<std::string>& v) {
  return v ? Json(*v) : Json(nullptr);
}

// A member that may be absent or null (none) or a string; anything else is an error.
bool read_optional_text(const Json& obj, const char* key, std::optional<std::string>& out) {
  auto it = obj.find(key);
  // Leaves out untouched, so the caller must pass one that is still empty.
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool read_text(const Json& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// The token and its expiry belong together; both are read and written under the mutex so that no
// reader sees one without the other.
struct TokenCache {
  std::mutex mutex;
  std::optional<std::string> access_token;
  std::uint64_t expires_at = 0;
};
TokenCache& token_cache() {
  static TokenCache cache;
  return cache;
}

// Missing and Unreadable are kept apart because read_chatgpt_file() may create a missing file but
// must not replace one it could not read.
enum class FileState { Missing, Unreadable, Read };

FileState read_whole(const fs::path& path, std::string& out) {
  std::error_code ec;
  // exists() also returns false when the check itself fails, for example on a directory without
  // access; ec tells that from a file that is not there.
  if (!fs::exists(path, ec)) return ec ? FileState::Unreadable : FileState::Missing;
  std::ifstream in(path, std::ios::binary);
  if (!in) return FileState::Unreadable;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return FileState::Unreadable;
  out = ss.str();
  return FileState::Read;
}

}  // namespace

std::string registration_text(const Registration& r) {
  Json j = Json::object();
  j["host_id"] = r.host_id;
  j["client_id"] = optional_text(r.client_id);
  j["email"] = optional_text(r.email);
  j["welcomed"] = r.welcomed;
  return j.dump(2);
}

// Keys it does not know are ignored, and are lost when the record is next written. An empty
// host_id passes here and is replaced by read_chatgpt_file().
Result<Registration> parse_registration(std::string_view text) {
  auto parsed = read_strict_json_value(text, {.refuse_duplicate_keys = true});
  if (!parsed.ok()) return std::move(parsed).take_error();
  const Json& j = parsed.value();
  if (!j.is_object()) return fail("chatgpt.json does not hold an object");
  Registration r;
  if (!read_text(j, "host_id", r.host_id)) return fail("chatgpt.json has no text host_id");
  if (!read_optional_text(j, "client_id", r.client_id)) return fail("chatgpt.json has a client_id that is not text");
  if (!read_optional_text(j, "email", r.email)) return fail("chatgpt.json has an email that is not text");
  auto w = j.find("welcomed");
  if (w == j.end() || !w->is_boolean()) return fail("chatgpt.json has no boolean welcomed");
  r.welcomed = w->get<bool>();
  return r;
}

std::string tokens_text(const Tokens& t) {
  Json j = Json::object();
  j["refresh_token"] = t.refresh_token;
  j["scopes"] = t.scopes;
  j["subject"] = t.subject;
  j["email"] = optional_text(t.email);
  return to_compact(j);
}

Result<Tokens> parse_tokens(std::string_view text) {
  auto parsed = read_strict_json_value(text, {.refuse_duplicate_keys = true});
  if (!parsed.ok()) return std::move(parsed).take_error();
  const Json& j = parsed.value();
  if (!j.is_object()) return fail("the sign-in record is not an object");
  Tokens t;
  if (!read_text(j, "refresh_token", t.refresh_token) || !read_text(j, "scopes", t.scopes) ||
      !read_text(j, "subject", t.subject) || !read_optional_text(j, "email", t.email)) {
    return fail("the sign-in record is incomplete");
  }
  return t;
}

Json status_json(const ChatGptStatus& s) {
  Json j = Json::object();
  j["signedIn"] = s.signed_in;
  j["email"] = optional_text(s.email);
  j["planUsage"] = s.plan_usage;
  j["showWelcome"] = s.show_welcome;
  return j;
}

// The old file stays whole until the rename, so a full disk or a crash during writing cannot leave
// half a record in its place. The caller is not told of a failure; a leftover temporary file is
// truncated by the next write.
void write_chatgpt_file(const fs::path& config_dir, const Registration& r) {
  const std::string text = registration_text(r);
  const fs::path tmp = config_dir / kTempName;
  // O_NOFOLLOW refuses a symbolic link at the temporary name, and 0600 gives a newly created file
  // to its owner alone.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  std::size_t written = 0;
  bool ok = true;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    written += static_cast<std::size_t>(n);
  }
  // Forces the data to disk before the rename; otherwise a power loss could leave the new name on
  // an empty file.
  if (ok && ::fsync(fd) != 0) ok = false;
  if (::close(fd) != 0) ok = false;
  if (!ok) return;
  std::error_code ec;
  fs::rename(tmp, config_dir / kFileName, ec);
}

Registration read_chatgpt_file(const fs::path& config_dir) {
  const fs::path file = config_dir / kFileName;
  std::string text;
  const FileState state = read_whole(file, text);
  Registration r;
  // Says whether a new host_id may be stored. It stays false for an unreadable file, so the caller
  // gets an id for this call only and the file on disk is left alone.
  bool write = false;
  if (state == FileState::Read) {
    auto parsed = parse_registration(text);
    if (parsed.ok()) {
      r = std::move(parsed).value();
      write = r.host_id.empty();
    } else {
      // Kept aside rather than overwritten: it may hold the client id of an earlier sign-in.
      std::error_code ec;
      fs::rename(file, config_dir / kAsideName, ec);
      // Writes only if the damaged file was really moved; if the rename failed, the file is still
      // in place and would be overwritten.
      write = !ec;
    }
  } else {
    write = state == FileState::Missing;
  }
  // True for a default record and for a parsed one with an empty host_id; the latter keeps its
  // client_id, email and welcomed flag.
  if (r.host_id.empty()) {
    r.host_id = "urn:uuid:" + new_uuid_v4();
    if (write) write_chatgpt_file(config_dir, r);
  }
  return r;
}

void mark_chatgpt_welcomed(const fs::path& config_dir) {
  // Reads first so that the ids and email survive the rewrite.
  Registration r = read_chatgpt_file(config_dir);
  r.welcomed = true;
  write_chatgpt_file(config_dir, r);
}

// A store that throws, a missing entry and a record that does not parse all give nothing, so
// callers see each of them as signed out.
std::optional<Tokens> load_chatgpt_tokens() {
  std::optional<std::string> secret;
  try {
    secret = keychain_get(kChatGptAccount);
  } catch (...) {
    return std::nullopt;
  }
  if (!secret) return std::nullopt;
  auto parsed = parse_tokens(*secret);
  if (!parsed.ok()) return std::nullopt;
  return std::move(parsed).value();
}

Status save_chatgpt_tokens(const Tokens& t) {
  const std::string text = tokens_text(t);
  // Measures the whole JSON text, keys and quotes included, not just the refresh token. A record
  // of exactly kMaxTokensBytes still fits; a larger one is refused before the store is touched.
  if (text.size() > kMaxTokensBytes) {
    return fail("The ChatGPT session token is too large for Windows Credential Manager.");
  }
  return keychain_set(kChatGptAccount, text);
}

void clear_chatgpt_tokens() {
  try {
    keychain_delete(kChatGptAccount);
  } catch (...) {
  }
  TokenCache& cache = token_cache();
  std::lock_guard lock(cache.mutex);
  cache.access_token.reset();
}

void cache_access_token(const std::string& token, std::uint64_t lifetime_seconds) {
  const std::uint64_t now = chatgpt_now();
  TokenCache& cache = token_cache();
  std::lock_guard lock(cache.mutex);
  // Stores a point in time rather than a duration: 3600 seconds cached at 1000 expire at 4600.
  cache.expires_at = now + lifetime_seconds;
  cache.access_token = token;
}

// Returns a copy, so the lock is not held while the token is used. The expiry is not compared with
// the clock here; the caller must do that.
TokenCacheCopy cached_access_token() {
  TokenCache& cache = token_cache();
  std::lock_guard lock(cache.mutex);
  return TokenCacheCopy{cache.access_token, cache.expires_at};
}

bool scopes_grant_plan_usage(std::string_view scopes) {
  std::size_t i = 0;
  std::size_t word_start = 0;
  bool in_word = false;
  // Runs one step past the last character and treats the end as a space, which closes a final
  // word. Words are compared whole, so a longer scope that merely begins with the plan scope does
  // not count.
  while (i <= scopes.size()) {
    std::size_t here = i;
    bool space = true;
    if (i < scopes.size()) {
      space = is_unicode_whitespace(utf8_next(scopes, i));
    } else {
      ++i;
    }
    if (space) {
      if (in_word && scopes.substr(word_start, here - word_start) == kChatGptPlanScope) return true;
      in_word = false;
    } else if (!in_word) {
      in_word = true;
      word_start = here;
    }
  }
  return false;
}

ChatGptStatus load_chatgpt_status(const fs::path& config_dir) {
  const Registration r = read_chatgpt_file(config_dir);
  const std::optional<Tokens> t = load_chatgpt_tokens();
  ChatGptStatus s;
  s.signed_in = t.has_value();
  // The stored tokens' email comes first; the registration's fills in when they have none and also
  // after signing out, so an email does not imply a sign-in.
  s.email = (t && t->email) ? t->email : r.email;
  s.plan_usage = t && scopes_grant_plan_usage(t->scopes);
  s.show_welcome = t && !r.welcomed;
  return s;
}

}  // namespace tabulo
