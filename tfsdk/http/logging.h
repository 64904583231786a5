// The debug-logging transport: wraps another transport and, when TF_LOG
// (read afresh for every request) is DEBUG or TRACE, writes the request and
// the response to the standard log. The API-key header value never reaches
// the log.
//
// Thread safety: as any Transport.
#pragma once

#include <memory>
#include <string>

#include "tfsdk/http/http.h"

namespace tfsdk::http {

std::shared_ptr<Transport> NewLoggingHttpTransport(std::string name,
                                                   std::shared_ptr<Transport> wrapped);

}  // namespace tfsdk::http
