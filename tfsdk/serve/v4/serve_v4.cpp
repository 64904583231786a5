/*
 * Runs one plugin session: it announces the address, captures the output descriptors, accepts a
 * single host connection and splits it into multiplexed streams. The order in which streams arrive
 * decides their role: the first carries control and dispenser calls, the next two are drained, and
 * later ones serve providers. A dispense call reserves an id in the shared Broker, and a later
 * stream must open with that id to claim it. Detached threads do this work while Serve waits on
 * Done, then closes the session and ends the process.
 */
#include "tfsdk/serve/v4/serve_v4.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "tfsdk/log.h"
#include "tfsdk/serve/handshake.h"
#include "tfsdk/serve/signals.h"
#include "tfsdk/serve/stdio.h"
#include "tfsdk/serve/v4/netrpc.h"
#include "tfsdk/serve/v4/provider_rpc.h"
#include "tfsdk/serve/v4/yamux.h"

namespace tfsdk::serve::v4 {
namespace {

// Broker ids this process reserved by dispensing and the host has not
// dialled yet.
class Broker {
 public:
  uint32_t Reserve() {
    std::lock_guard<std::mutex> lock(mu_);
    uint32_t id = next_++;
    pending_.insert(id);
    return id;
  }
  // True only for the first claim of a reserved id: the erase happens under the lock, so two
  // streams naming the same id cannot both get a provider.
  bool Claim(uint32_t id) {
    std::lock_guard<std::mutex> lock(mu_);
    return pending_.erase(id) > 0;
  }

 private:
  std::mutex mu_;
  uint32_t next_ = 1;
  std::set<uint32_t> pending_;
};

// A latch that stays set, so Signal may come before Wait, or several times from different threads.
class Done {
 public:
  void Signal() {
    std::lock_guard<std::mutex> lock(mu_);
    done_ = true;
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return done_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
};

RpcHandler ControlHandler(Broker* broker, Done* done) {
  return [broker, done](const std::string& method, const gob::Value& arg) -> RpcReply {
    if (method == "Control.Quit") {
      RpcReply r;
      // Handed over as a callback because Serve ends the process once signalled; signalling here
      // could cut off the reply to Quit.
      r.after_sent = [done] { done->Signal(); };
      return r;
    }
    if (method == "Control.Ping") return {};
    if (method == "Dispenser.Dispense") {
      const std::string& name = arg.Unwrapped().s;
      if (name != kDispenseName) return {"unknown plugin type: " + name};
      RpcReply r;
      r.type = gob::UintType();
      r.value = gob::Value::Uint(broker->Reserve());
      return r;
    }
    // "Control.Foo" ends as an unknown method, "Foo.Bar" as an unknown service, and "Foo", having
    // no dot, as ill-formed.
    const size_t dot = method.rfind('.');
    if (dot == std::string::npos) return {"rpc: service/method request ill-formed: " + method};
    const std::string service = method.substr(0, dot);
    if (service != "Control" && service != "Dispenser") return {"rpc: can't find service " + method};
    return {"rpc: can't find method " + method};
  };
}

// What arrives on the host's output streams is never meant for us.
void Discard(const std::shared_ptr<Stream>& s) {
  char buf[4096];
  // Reading is what gives window back to the host; left unread, the stream would stall the host's
  // writes once its window was used up.
  while (s->Read(buf, sizeof buf) > 0) {
  }
  s->Close();
}

void ServeDispensed(const std::shared_ptr<Stream>& s, Broker* broker, const ServeOpts& opts) {
  unsigned char id_bytes[4];
  if (!s->ReadFull(reinterpret_cast<char*>(id_bytes), 4)) {
    s->Close();
    return;
  }
  // Little-endian, unlike the frame headers: bytes 1, 2, 0, 0 give 1 + 512 = 513.
  const uint32_t id = uint32_t{id_bytes[0]} | (uint32_t{id_bytes[1]} << 8) |
                      (uint32_t{id_bytes[2]} << 16) | (uint32_t{id_bytes[3]} << 24);
  if (!broker->Claim(id)) {
    Log("[WARN] a stream announced broker id " + std::to_string(id) + ", which nobody waits for");
    s->Close();
    return;
  }
  if (!s->Write(std::string_view(reinterpret_cast<char*>(id_bytes), 4))) return;
  std::shared_ptr<schema::ProviderServer> server =
      opts.ProviderServerFunc ? opts.ProviderServerFunc() : nullptr;
  if (!server) {
    Log("[ERROR] no provider server");
    s->Close();
    return;
  }
  auto provider = std::make_shared<ProviderV4>(std::move(server));
  ServeRpc(s, ProviderHandler(provider));
}

int AcceptConnection(int listen_fd) {
  while (true) {
    int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return fd;
    if (errno != EINTR && errno != ECONNABORTED) return -1;
  }
}

}  // namespace

std::string HandshakeLine(const std::string& address) {
  return std::to_string(kCoreProtocolVersion) + "|4|tcp|" + address + "|netrpc|\n";
}

int Serve(const ServeOpts& opts, Listener& listener, int real_stderr) {
  InterruptCounter interrupts;
  interrupts.Start();

  Log("[DEBUG] plugin address: tcp " + listener.address());
  // Must precede the capture below, which takes over the descriptor this line is written to.
  if (!WriteHandshake(1, HandshakeLine(listener.address()))) {
    Log("[ERROR] could not write the handshake line");
    return 0;
  }
  StdioCapture capture;
  if (Error err = capture.Start(real_stderr)) {
    Log("[WARN] standard output is not captured: " + err.message());
  }

  // The host dials once and runs everything over that one connection.
  int fd = AcceptConnection(listener.fd());
  listener.Close();
  if (fd < 0) {
    Log(std::string("[ERROR] accepting the host's connection: ") + std::strerror(errno));
    return 0;
  }
  auto session = Session::Start(fd);
  // Detached threads borrow these locals by reference, which holds because Serve leaves through
  // _exit from here on and never unwinds its frame.
  Broker broker;
  Done done;
  std::thread accepting([&] {
    int order = 0;
    while (auto s = session->Accept()) {
      switch (order++) {
        case 0:  // control
          std::thread([s, &broker, &done] {
            ServeRpc(s, ControlHandler(&broker, &done));
            done.Signal();  // the host is gone once the control stream ends
          }).detach();
          break;
        case 1:  // our stdout
        case 2:  // our stderr
          std::thread([s] { Discard(s); }).detach();
          break;
        default:
          std::thread([s, &broker, &opts] { ServeDispensed(s, &broker, opts); }).detach();
      }
    }
    // Accept yields null once the session is closed and its queue empty, so Serve wakes even if no
    // control stream was ever opened.
    done.Signal();
  });
  done.Wait();
  Log("[DEBUG] plugin shutting down");
  capture.Stop();
  interrupts.Stop();
  // Calls still running must not outlive the process's own teardown: end
  // here, without running destructors under their feet.
  session->Close();
  // Returns only because the session was closed first, which ends the accept loop.
  accepting.join();
  std::fflush(nullptr);
  ::_exit(0);
}

}  // namespace tfsdk::serve::v4
