/*
 * Turns the host's two port settings into a listening loopback TCP socket. ParsePortRange checks
 * both texts and their order, ListenInRange walks the resulting range and binds the first free
 * port, and a move-only Listener then owns the descriptor and closes it once. With both settings
 * unset the range is 0 to 0, so the system picks the port.
 */
#include "tfsdk/serve/listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <string_view>

#include "tfsdk/serve/platform/sockets.h"

namespace tfsdk::serve {
namespace {

Result<int64_t> ParsePort(const char* name, const char* value) {
  std::string_view text = value == nullptr ? "" : value;
  if (text.empty()) return int64_t{0};
  // from_chars rejects a leading '+', so one is stripped here. The check below then refuses "+-5",
  // which would otherwise parse as -5, and a lone "+".
  std::string_view digits = text;
  if (digits.front() == '+') digits.remove_prefix(1);
  int64_t parsed = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), parsed);
  if (digits.empty() || (digits.front() == '-' && text.front() == '+') || ec != std::errc() ||
      end != digits.data() + digits.size() || parsed < INT32_MIN || parsed > INT32_MAX) {
    return Error::New(std::string("couldn't get value from ") + name + ": invalid value \"" +
                      std::string(text) + "\"");
  }
  return parsed;
}

int TryBind(int port) {
  int fd = platform::StreamSocket(AF_INET);
  if (fd < 0) return -1;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The cast loses nothing because ListenInRange only passes ports from 0 to 65535.
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, SOMAXCONN) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Asks the socket for its real port, since after binding port 0 the requested number says nothing.
int BoundPort(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return -1;
  return ntohs(addr.sin_port);
}

}  // namespace

Result<PortRange> ParsePortRange(const char* min_port, const char* max_port) {
  auto min = ParsePort("PLUGIN_MIN_PORT", min_port);
  if (!min) return min.error();
  auto max = ParsePort("PLUGIN_MAX_PORT", max_port);
  if (!max) return max.error();
  if (*min > *max) {
    return Error::New("PLUGIN_MIN_PORT value of " + std::to_string(*min) +
                      " is greater than PLUGIN_MAX_PORT value of " + std::to_string(*max));
  }
  return PortRange{*min, *max};
}

Listener::Listener(Listener&& other) noexcept : fd_(other.fd_), port_(other.port_) {
  other.fd_ = -1;
}

Listener& Listener::operator=(Listener&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    port_ = other.port_;
    // Leaves the source empty so that its destructor does not close the descriptor now owned here.
    other.fd_ = -1;
  }
  return *this;
}

Listener::~Listener() {
  Close();
}

void Listener::Close() {
  if (fd_ < 0) return;
  ::shutdown(fd_, SHUT_RDWR);
  ::close(fd_);
  fd_ = -1;
}

Result<Listener> ListenInRange(const PortRange& range) {
  // Ports outside 0..65535 can never bind; skipping them keeps a wide range cheap.
  int64_t first = std::max<int64_t>(range.min, 0);
  // A range of 70000 to 80000 becomes 70000 to 65535, so the loop never runs and the error is
  // returned.
  int64_t last = std::min<int64_t>(range.max, 65535);
  for (int64_t port = first; port <= last; ++port) {
    int fd = TryBind(static_cast<int>(port));
    if (fd >= 0) return Listener(fd, BoundPort(fd));
  }
  return Error::New("Couldn't bind plugin TCP listener");
}

}  // namespace tfsdk::serve
