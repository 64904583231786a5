// How the debug log shows an exchange: the request as it goes on the wire
// and the response as it came back, each in HTTP/1.1 message form with CRLF
// line ends. Not part of the module's public interface.
#pragma once

#include <string>
#include <string_view>

#include "tfsdk/http/http.h"

namespace tfsdk::http::internal {

// Request line, Host, the request's headers in order and canonical form (the
// API-key value replaced by "****"), Content-Length where a body is sent,
// blank line, body. Fails on a URL that cannot be parsed.
Result<std::string> RenderRequest(const Request& request);

// Status line, headers, blank line, body.
std::string RenderResponse(const Response& response);

// Every "\n"-separated line that on its own is a valid JSON text, re-indented
// with one space per level; all other lines unchanged. Tokens (key order,
// number literals, escapes) are kept exactly as written.
std::string IndentJsonLines(std::string_view text);

}  // namespace tfsdk::http::internal
