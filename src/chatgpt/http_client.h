#pragma once
// One outbound HTTP request per client, as the account's calls make them: libcurl, no redirects followed,
// https only (plain http only while a test points the settings at a loopback server), the configured overall
// time limit covering the whole body.

#include "net/http.h"
#include "util/url.h"

namespace tabulo {

// Sends with the shared client; the time limit and the allowed protocols come from the account's settings.
NetResponse http_send(const NetRequest& call);

}  // namespace tabulo
