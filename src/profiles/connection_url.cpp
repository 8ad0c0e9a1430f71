/*
 * Looks up a saved profile, fetches its password if one is wanted, and joins the parts from left
 * to right into a URL. User, password and database pass through percent_encode, so a "@" or "/"
 * inside them cannot be taken for a separator; the host is not encoded.
 */
#include "profiles/connection_url.h"

#include "profiles/credentials.h"
#include "profiles/driver.h"
#include "profiles/profile_store.h"

namespace tabulo {

std::string percent_encode(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // Shifting a negative char would give a negative index into `hex`; as unsigned, the byte 0xC3
    // gives 12 and 3, thus "%C3".
    const auto b = static_cast<unsigned char>(ch);
    const bool unreserved = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                            b == '-' || b == '.' || b == '_' || b == '~';
    if (unreserved) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(hex[b >> 4]);
      out.push_back(hex[b & 0x0f]);
    }
  }
  return out;
}

Result<std::string> connection_url(const std::filesystem::path& connections_file, const std::string& id,
                                   bool with_password) {
  const auto saved = find_connection(connections_file, id);
  if (!saved) return fail("Unknown connection");

  std::optional<std::string> password;
  // A profile set to "ask", or a store without the secret, yields a URL with the user alone.
  if (with_password && saved->password_mode == PasswordMode::Keychain) password = keychain_get(id);

  std::string url = std::string(driver_info(saved->driver).url_scheme) + "://";
  if (!saved->user.empty()) {
    url += percent_encode(saved->user);
    if (password) url += ":" + percent_encode(*password);
    url += "@";
  }
  // A literal IPv6 address needs brackets, or its colons would read as the port separator.
  const bool ipv6 = saved->host.find(':') != std::string::npos && saved->host.front() != '[';
  url += ipv6 ? "[" + saved->host + "]" : saved->host;
  if (saved->port != 0) url += ":" + std::to_string(saved->port);
  url += "/" + percent_encode(saved->database);
  return url;
}

}  // namespace tabulo
