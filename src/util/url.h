#pragma once
// Parts of a URL that messages name.

#include <string>
#include <string_view>

namespace tabulo {

// The host of a URL, without user information, port or the brackets of an IPv6 address: "api.openai.com" for
// "https://api.openai.com/v1".
std::string url_host(std::string_view url);

}  // namespace tabulo
