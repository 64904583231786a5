/*
 * Builds the connection line for the host and writes it out, going on after partial writes and
 * interrupted calls.
 */
#include "tfsdk/serve/handshake.h"

#include <unistd.h>

#include <cerrno>

#include "tfsdk/serve/certificate.h"

namespace tfsdk::serve {

std::string HandshakeLine(int app_version, std::string_view address, std::string_view cert_der) {
  std::string line = std::to_string(kCoreProtocolVersion) + "|" + std::to_string(app_version) +
                     "|tcp|" + std::string(address) + "|grpc|";
  // With an empty cert_der the line still ends in "|grpc|" and the newline, so the number of
  // fields stays the same.
  if (!cert_der.empty()) line += Base64NoPadding(cert_der);
  line.push_back('\n');
  return line;
}

bool WriteHandshake(int fd, std::string_view line) {
  while (!line.empty()) {
    ssize_t n = ::write(fd, line.data(), line.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    line.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace tfsdk::serve
