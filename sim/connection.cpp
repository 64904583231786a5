/*
 * Ends one TCP connection of this process, found by walking the open descriptors in /proc/self/fd
 * and comparing each socket's local and peer end points with the wanted pair. It depends on
 * Linux's /proc; if the directory cannot be opened, the walk is empty and the result is false.
 */
#include "sim/connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace nimbosim {
namespace {

// The address is compared as text, so the wanted one must be spelled as inet_ntop writes it: "::1"
// matches, "0:0:0:0:0:0:0:1" does not.
bool Matches(const sockaddr_storage& addr, const Endpoint& want) {
  char text[INET6_ADDRSTRLEN] = {};
  int port = 0;
  if (addr.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(addr);
    inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
    port = ntohs(in.sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(addr);
    inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
    port = ntohs(in6.sin6_port);
  } else {
    return false;
  }
  return port == want.port && want.address == text;
}

}  // namespace

bool ShutdownConnection(const Endpoint& local, const Endpoint& peer) {
  // The HTTP server does not hand its socket to handlers, so find it among
  // the process's descriptors by its two end points, which are unique.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    char* end = nullptr;
    const std::string name = entry.path().filename().string();
    long fd = std::strtol(name.c_str(), &end, 10);
    if (end == name.c_str() || *end != '\0') continue;
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    // This fails for files and pipes, which drops them from the search.
    if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        !Matches(addr, local)) {
      continue;
    }
    // The call above overwrote len with the size of the local address, so it must be set back to
    // the full buffer.
    len = sizeof addr;
    if (getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        !Matches(addr, peer)) {
      continue;
    }
    return shutdown(static_cast<int>(fd), SHUT_RDWR) == 0;
  }
  return false;
}

}  // namespace nimbosim
