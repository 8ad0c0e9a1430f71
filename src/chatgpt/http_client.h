#pragma once
// One outbound HTTP request per client, as the account's calls make them: libcurl, no redirects followed,
// https only (plain http only while a test points the settings at a loopback server), the configured overall
// time limit covering the whole body.

#include "net/http.h"
#include "util/url.h"

namespace tabulo {

// The request and reply of the shared client; http_send sets the time limit and the allowed protocols from
// the account's settings.
using HttpCall = NetRequest;
using HttpResult = NetResponse;

HttpResult http_send(const HttpCall& call);

}  // namespace tabulo
