// The debug-logging transport: wraps another transport and, when TF_LOG
// (read afresh for every request) is DEBUG or TRACE, writes the request and
// the response to the standard log. The API-key header value never reaches
// the log, nor do the values of the secret fields named in LoggingOptions.
//
// Thread safety: as any Transport.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tfsdk/http/http.h"

namespace tfsdk::http {

struct LoggingOptions {
  // Form fields and JSON object keys whose values are secrets (a password in
  // a request form, one the service sends back in a reply): their values are
  // masked wherever they appear in the log, like the API key.
  std::vector<std::string> secret_fields;
};

std::shared_ptr<Transport> NewLoggingHttpTransport(std::string name,
                                                   std::shared_ptr<Transport> wrapped,
                                                   LoggingOptions options = {});

}  // namespace tfsdk::http
