// Step 5 of serving: the one line on standard output that tells the host
// where to connect.
#pragma once

#include <string>
#include <string_view>

namespace tfsdk::serve {

inline constexpr int kCoreProtocolVersion = 1;

// "1|<version>|tcp|<address>|grpc|<certificate>\n". `cert_der` is our own
// certificate (empty without mutual TLS). The host decodes this field as
// base64 WITHOUT padding ("=" makes it reject the certificate), whatever
// other descriptions of the line say.
std::string HandshakeLine(int app_version, std::string_view address, std::string_view cert_der);

// Writes the whole line to descriptor `fd` (standard output is a pipe, so no
// stdio buffering is involved). Returns false if it could not be written.
bool WriteHandshake(int fd, std::string_view line);

}  // namespace tfsdk::serve
