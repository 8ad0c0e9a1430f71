#include "ai/http.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "ai/endpoints.h"

namespace tabulo {
namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

bool is_loopback_http(const std::string& url) {
  if (!url.starts_with("http://")) return false;
  const std::string host = url_host(url);
  return host == "127.0.0.1" || host == "localhost" || host == "::1";
}

}  // namespace

bool is_safe_header_value(std::string_view value) {
  for (char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

std::variant<HttpReply, HttpFailure> http_post(const HttpPost& request) {
  for (const HttpHeader& h : request.headers) {
    if (!is_safe_header_value(h.value)) {
      return HttpFailure{true, "the value of the header `" + h.name + "` holds a control character"};
    }
  }
  global_init();
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return HttpFailure{true, "could not start an HTTP request"};
  CURL* h = easy.get();

  std::unique_ptr<curl_slist, ListDeleter> headers;
  for (const HttpHeader& header : request.headers) {
    const std::string line = header.name + ": " + header.value;
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (next == nullptr) return HttpFailure{true, "out of memory"};
    (void)headers.release();
    headers.reset(next);
  }
  // libcurl would otherwise add its own Accept line and, for larger bodies, wait for "100 Continue".
  for (const char* suppressed : {"Accept:", "Expect:"}) {
    curl_slist* next = curl_slist_append(headers.get(), suppressed);
    if (next == nullptr) return HttpFailure{true, "out of memory"};
    (void)headers.release();
    headers.reset(next);
  }

  const bool plain_allowed = request.allow_loopback_http && is_loopback_http(request.url);
  char error_text[CURL_ERROR_SIZE] = {0};
  std::string body;
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, plain_allowed ? "http" : "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.time_limit.count()));
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);

  const CURLcode code = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (code != CURLE_OK) {
    std::string message = error_text[0] != '\0' ? std::string(error_text) : std::string(curl_easy_strerror(code));
    return HttpFailure{status == 0, std::move(message)};
  }
  return HttpReply{status, std::move(body)};
}

}  // namespace tabulo
