/*
 * Sends one HTTP request per call over a new libcurl handle and blocks until it ends. net_send
 * builds the header list, sets the options and runs the transfer, during which on_body and
 * on_header fill a Sink on its stack. The outcome then depends on libcurl's result and on whether
 * a status arrived. A 404 or 500 that came in completely still counts as Ok, so callers must look
 * at the status themselves.
 */
#include "net/http.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "util/crypto_init.h"

namespace tabulo {
namespace {

void global_init() {
  // Threads sending their first request at the same moment wait until one of them has finished the
  // setup.
  static std::once_flag once;
  std::call_once(once, [] {
    init_crypto_without_exit_cleanup();
    curl_global_init(CURL_GLOBAL_DEFAULT);
  });
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* s) const { curl_slist_free_all(s); }
};

struct Sink {
  std::string body;
  std::optional<std::string> request_id;
};

// libcurl calls this once per piece of the body. Returning a number other than the one received
// would abort the transfer.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<Sink*>(user)->body.append(data, size * count);
  return size * count;
}

// Only the line is lowered, so `name` must be given in lower case: "X-Request-Id: 7" then matches
// "x-request-id:".
bool iequals_prefix(std::string_view line, std::string_view name) {
  if (line.size() < name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char a = line[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != name[i]) return false;
  }
  return true;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  std::string_view line(data, size * count);
  auto* sink = static_cast<Sink*>(user);
  if (line.rfind("HTTP/", 0) == 0) sink->request_id.reset();  // a new response (after a 100 Continue)
  constexpr std::string_view name = "x-request-id:";
  if (iequals_prefix(line, name)) {
    // The line end goes first, or it would hide trailing blanks: " abc \r\n" becomes "abc". A
    // header without a value yields an empty string, not an absent id.
    std::string_view value = line.substr(name.size());
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.remove_suffix(1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    sink->request_id = std::string(value);
  }
  return size * count;
}

}  // namespace

// CR and LF are refused because they would end the header line and begin another. The cast matters
// where char is signed: UTF-8 bytes would be negative and fail the first test.
bool is_safe_header_text(std::string_view text) {
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

NetResponse net_send(const NetRequest& request) {
  global_init();
  NetResponse result;
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) {
    result.error = "could not start an HTTP request";
    return result;
  }
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  // On failure the old list is untouched and still owned. On success libcurl returns the head of
  // the same list, so ownership is released before reset(), which would otherwise free the nodes
  // just extended.
  auto add_header = [&headers](const std::string& line) {
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (next == nullptr) return false;
    (void)headers.release();
    headers.reset(next);
    return true;
  };
  bool listed = true;
  for (const auto& [name, value] : request.headers) listed = listed && add_header(name + ": " + value);
  // libcurl would otherwise wait for "100 Continue" before a larger body (and, unless asked not to, add an
  // Accept line of its own).
  listed = listed && add_header("Expect:");
  if (request.suppress_accept) listed = listed && add_header("Accept:");
  if (!listed) {
    result.error = "out of memory";
    return result;
  }

  CURL* c = curl.get();
  Sink sink;
  char error_buffer[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  // Keeps libcurl from using signals for its timeouts, which would disturb a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // A redirect comes back with its 3xx status, and the request's headers are not sent on to
  // another address.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, request.allow_http ? "http,https" : "https");
  // Covers the whole transfer, connecting included; libcurl takes 0 as no limit.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.time_limit.count()));
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &sink);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  if (request.body) {
    // libcurl keeps this pointer without copying, so the body must stay unchanged until the
    // transfer ends. The explicit size lets it contain zero bytes.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body->data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
  }
  // A body makes the request a POST; other verbs than GET and POST are sent as given.
  if (request.method == "POST" && !request.body) curl_easy_setopt(c, CURLOPT_POSTFIELDS, "");
  if (request.method != "GET" && request.method != "POST") {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  const CURLcode code = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  result.status = status;
  result.request_id = sink.request_id;
  if (code != CURLE_OK) {
    // libcurl may leave the buffer empty on some failures; the general text for the code stands in
    // then.
    result.error = error_buffer[0] != '\0' ? std::string(error_buffer) : std::string(curl_easy_strerror(code));
    // A timeout halfway through a 200 reply is BodyFailed, a refused connection NoResponse. The
    // partial body is not handed on.
    result.kind = status == 0 ? NetResponse::Kind::NoResponse : NetResponse::Kind::BodyFailed;
    return result;
  }
  result.kind = NetResponse::Kind::Ok;
  result.body = std::move(sink.body);
  return result;
}

}  // namespace tabulo
