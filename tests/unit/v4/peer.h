// A raw protocol-4 peer for serving tests: a TCP connection to the plug-in
// that writes multiplexer frames itself and makes net/rpc calls on stream 1
// (Control, Dispenser) with its own gob encoder and decoder.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "tfsdk/serve/v4/gob.h"

namespace tfsdk::serve::v4::testing {

// Generous bound so a broken server fails the test instead of hanging it.
constexpr int kPeerReadLimitMs = 30000;

inline std::string Frame(uint8_t type, uint16_t flags, uint32_t id, uint32_t length,
                         const std::string& payload = "") {
  std::string f(12, '\0');
  f[1] = static_cast<char>(type);
  f[2] = static_cast<char>(flags >> 8);
  f[3] = static_cast<char>(flags);
  for (int i = 0; i < 4; ++i) {
    f[4 + i] = static_cast<char>(id >> (24 - 8 * i));
    f[8 + i] = static_cast<char>(length >> (24 - 8 * i));
  }
  return f + payload;
}

inline std::string Data(uint32_t id, const std::string& payload) {
  return Frame(0, 0, id, static_cast<uint32_t>(payload.size()), payload);
}
inline std::string Syn(uint32_t id) {
  return Frame(1, 1, id, 0);
}

inline int ConnectTo(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A value of /proc/<pid>/status ("Threads", "VmRSS"); -1 if absent.
inline long ProcStatus(const std::string& pid, const std::string& key) {
  std::ifstream f("/proc/" + pid + "/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  }
  return -1;
}

class Peer {
 public:
  explicit Peer(int port) : fd_(ConnectTo(port)) {}
  ~Peer() {
    if (fd_ >= 0) ::close(fd_);
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  bool connected() const { return fd_ >= 0; }
  bool Send(const std::string& bytes) {
    return fd_ >= 0 && ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
                           static_cast<ssize_t>(bytes.size());
  }

  // Reads frames until `stream` holds n bytes of data (window updates for
  // what it reads are sent back). False when the connection ends first.
  bool ReadStream(uint32_t stream, char* out, size_t n) {
    while (data_[stream].size() < n) {
      if (!ReadFrame()) return false;
    }
    std::memcpy(out, data_[stream].data(), n);
    data_[stream].erase(0, n);
    return true;
  }
  // True once the plug-in has closed the connection (nothing else comes).
  bool ReadUntilClosed() {
    while (ReadFrame()) {
    }
    return closed_;
  }
  // Reads frames until the plug-in resets `stream`; false if it never does.
  bool WaitForReset(uint32_t stream) {
    while (!resets_.count(stream)) {
      if (!ReadFrame()) return false;
    }
    return true;
  }

  // One call on the control stream: its reply's error text (empty: none)
  // and result value. False when no reply arrives.
  bool Call(const std::string& method, const gob::TypeRef& arg_type, const gob::Value& arg,
            std::string* error, gob::Value* result = nullptr) {
    if (!control_open_) {
      control_open_ = true;
      if (!Send(Syn(1) + Syn(3) + Syn(5))) return false;  // control, stdout, stderr
    }
    gob::Value header = gob::Value::Struct();
    header.Set("ServiceMethod", gob::Value::String(method));
    header.Set("Seq", gob::Value::Uint(seq_++));
    std::string call;
    if (encoder_.Encode(RequestType(), header, &call)) return false;
    if (encoder_.Encode(arg_type, arg, &call)) return false;
    if (!Send(Data(1, call))) return false;
    if (!decoder_) {
      decoder_ = std::make_unique<gob::Decoder>(
          [this](char* buf, size_t n) { return ReadStream(1, buf, n); });
    }
    auto reply_header = decoder_->Next();
    if (!reply_header) return false;
    auto body = decoder_->Next();
    if (!body) return false;
    const gob::Value* e = reply_header->Field("Error");
    *error = e ? e->s : "";
    if (result) *result = *body;
    return true;
  }
  bool Ping(std::string* error) {
    return Call("Control.Ping", gob::BoolType(), gob::Value::Bool(true), error);
  }

  // Dispenses a provider and dials it on `stream`: true once the plug-in
  // has echoed the broker id there.
  bool DispenseOn(uint32_t stream) {
    std::string error;
    gob::Value id;
    if (!Call("Dispenser.Dispense", gob::StringType(), gob::Value::String("provider"), &error,
              &id) ||
        !error.empty()) {
      return false;
    }
    const uint32_t n = static_cast<uint32_t>(id.Unwrapped().u);
    const std::string id_bytes{static_cast<char>(n), static_cast<char>(n >> 8),
                               static_cast<char>(n >> 16), static_cast<char>(n >> 24)};
    if (!Send(Syn(stream) + Data(stream, id_bytes))) return false;
    char echo[4];
    return ReadStream(stream, echo, 4) && std::string(echo, 4) == id_bytes;
  }

 private:
  static gob::TypeRef RequestType() {
    static const gob::TypeRef t = gob::StructType(
        "Request", {{"ServiceMethod", gob::StringType()}, {"Seq", gob::UintType()}});
    return t;
  }

  bool ReadN(char* out, size_t n) {
    while (n > 0) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, kPeerReadLimitMs) <= 0) return false;
      ssize_t r = ::recv(fd_, out, n, 0);
      if (r <= 0) {
        closed_ = true;
        return false;
      }
      out += r;
      n -= static_cast<size_t>(r);
    }
    return true;
  }

  bool ReadFrame() {
    if (fd_ < 0) return false;
    unsigned char h[12];
    if (!ReadN(reinterpret_cast<char*>(h), 12)) return false;
    const uint32_t id =
        (uint32_t{h[4]} << 24) | (uint32_t{h[5]} << 16) | (uint32_t{h[6]} << 8) | h[7];
    const uint32_t len =
        (uint32_t{h[8]} << 24) | (uint32_t{h[9]} << 16) | (uint32_t{h[10]} << 8) | h[11];
    const uint16_t flags = static_cast<uint16_t>((h[2] << 8) | h[3]);
    if (flags & 8) resets_.insert(id);
    if (h[1] == 2 && (flags & 1)) return Send(Frame(2, 2, 0, len));  // answer pings
    if (h[1] != 0 || len == 0) return true;
    std::string payload(len, '\0');
    if (!ReadN(payload.data(), len)) return false;
    data_[id] += payload;
    return Send(Frame(1, 0, id, len));  // we have taken it: the window comes back
  }

  int fd_;
  bool closed_ = false;
  bool control_open_ = false;
  uint64_t seq_ = 0;
  gob::Encoder encoder_;
  std::unique_ptr<gob::Decoder> decoder_;
  std::map<uint32_t, std::string> data_;
  std::set<uint32_t> resets_;
};

}  // namespace tfsdk::serve::v4::testing
