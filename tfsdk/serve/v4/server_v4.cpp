/*
 * Accepts connections in one poll loop and gives each its own thread, which takes the streams the
 * peer dials and starts further threads for the control stream and for each provider stream. A
 * dispense call on the control stream reserves an id in the connection's Broker; a later stream
 * that opens with that id claims it and gets a provider of its own. mu_ guards the connection list
 * and the flags that end the server, and a byte in the wake_ pipe makes the blocked poll look at
 * them again. Leaving the loop closes the sessions, and the destructor then waits for
 * live_threads_ to reach zero.
 */
#include "tfsdk/serve/v4/server_v4.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>

#include "tfsdk/log.h"
#include "tfsdk/serve/platform/sockets.h"
#include "tfsdk/serve/start_thread.h"
#include "tfsdk/serve/v4/provider_rpc.h"

namespace tfsdk::serve::v4 {
namespace {

// Broker ids a connection reserved by dispensing and its peer has not
// dialled yet. Like the host's own broker, a reservation lapses after the
// broker timeout; and only so many are held at once.
class Broker {
 public:
  Broker(std::chrono::milliseconds timeout, size_t max) : timeout_(timeout), max_(max) {}

  // 0 when too many are waiting.
  uint32_t Reserve() {
    std::lock_guard<std::mutex> lock(mu_);
    const auto now = Clock::now();
    // Lapsed ids go before the count is taken, so 64 dispenses that were never dialled block new
    // ones only until their timeout passes.
    std::erase_if(pending_, [&](const auto& p) { return p.second <= now; });
    if (pending_.size() >= max_) return 0;
    const uint32_t id = next_++;
    pending_.emplace(id, now + timeout_);
    return id;
  }
  bool Claim(uint32_t id) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = pending_.find(id);
    // Only Reserve sweeps, so a lapsed id can still be in the map and its time is checked here
    // too. Erasing a claimed id makes it good for one stream only.
    if (it == pending_.end() || it->second <= Clock::now()) return false;
    pending_.erase(it);
    return true;
  }

 private:
  const std::chrono::milliseconds timeout_;
  const size_t max_;
  std::mutex mu_;
  uint32_t next_ = 1;
  std::map<uint32_t, Clock::time_point> pending_;
};

// Answers the calls of the first stream. An unmatched name is split at its last dot to choose the
// error: "Foo" is ill-formed, "Foo.Bar" names an unknown service and "Control.Foo" an unknown
// method.
RpcHandler ControlHandler(Broker* broker, Server* server) {
  return [broker, server](const std::string& method, const gob::Value& arg) -> RpcReply {
    if (method == "Control.Quit") {
      RpcReply r;
      // Stopping closes every session, so it waits until the reply is out; otherwise the peer
      // could lose the answer to its own Quit.
      r.after_sent = [server] { server->Stop(); };
      return r;
    }
    if (method == "Control.Ping") return {};
    if (method == "Dispenser.Dispense") {
      const std::string& name = arg.Unwrapped().s;
      if (name != kDispenseName) return {"unknown plugin type: " + name};
      const uint32_t id = broker->Reserve();
      if (id == 0) return {"too many provider instances are waiting to be connected"};
      RpcReply r;
      r.type = gob::UintType();
      r.value = gob::Value::Uint(id);
      return r;
    }
    const size_t dot = method.rfind('.');
    if (dot == std::string::npos) return {"rpc: service/method request ill-formed: " + method};
    const std::string service = method.substr(0, dot);
    if (service != "Control" && service != "Dispenser")
      return {"rpc: can't find service " + method};
    return {"rpc: can't find method " + method};
  };
}

}  // namespace

// One accepted connection, shared by the server's list and the threads that serve it, so it
// outlives its removal from the list. The two flags are atomic because some threads touch them
// without a lock; mu guards only unannounced. The broker is per connection, so an id reserved on
// one cannot be claimed on another.
struct Server::Connection {
  Connection(std::shared_ptr<Session> s, const ServerOptions& o)
      : session(std::move(s)), opened(Clock::now()), broker(o.broker_timeout, o.max_reserved_ids) {}

  std::shared_ptr<Session> session;
  const Clock::time_point opened;
  Broker broker;
  std::atomic<bool> proven{false};  // its first request has been read whole
  std::atomic<bool> ours{false};    // we closed it (displaced, timed out, stopping)
  std::mutex mu;
  size_t unannounced = 0;  // dialled streams that have not given their id yet
};

// calls_ and request_memory_ read the member options_, not the moved-from parameter, so options_
// must stay declared before them.
Server::Server(ProviderFactory factory, ServerOptions options)
    : factory_(std::move(factory)),
      options_(std::move(options)),
      calls_(options_.max_calls),
      request_memory_(options_.max_request_memory) {}

Server::~Server() {
  Stop();
  std::unique_lock<std::mutex> lock(mu_);
  for (auto& conn : connections_) {
    conn->ours = true;
    conn->session->Close();
  }
  // The threads use this object until they count themselves out. The wake_ descriptors are closed
  // only after that, because Finished may still write to them.
  cv_.wait(lock, [&] { return live_threads_ == 0; });
  lock.unlock();
  for (int fd : wake_) {
    if (fd >= 0) ::close(fd);
  }
}

// Runs body on a new thread that the destructor waits for. It takes mu_, so callers must not hold
// it. The count goes up before the start, so the destructor cannot see zero while a thread is on
// its way, and a failed start takes it back.
Error Server::Spawn(std::function<void()> body) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    ++live_threads_;
  }
  auto counted = [this, body = std::move(body)] {
    body();
    std::lock_guard<std::mutex> lock(mu_);
    --live_threads_;
    // Notified with mu_ held: the destructor cannot get past its wait and destroy cv_ while this
    // call is still using it.
    cv_.notify_all();
  };
  Error err = options_.start_thread ? options_.start_thread(counted) : StartDetached(counted);
  if (err) {
    std::lock_guard<std::mutex> lock(mu_);
    --live_threads_;
    cv_.notify_all();
  }
  return err;
}

void Server::Stop() {
  std::lock_guard<std::mutex> lock(mu_);
  if (stopping_) return;
  stopping_ = true;
  cv_.notify_all();
  // Before Run the pipe is not open yet; Run then finds stopping_ set and returns at once. A
  // failed write to a full pipe loses nothing, as the bytes in it already wake the poll.
  if (wake_[1] >= 0) {
    const char c = 0;
    (void)!::write(wake_[1], &c, 1);
  }
}

bool Server::Run(int listen_fd) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Non-blocking: a wake-up is never waited for under the lock.
    if (platform::OpenPipe(wake_, /*nonblocking=*/true) != 0) {
      Log(std::string("[ERROR] cannot serve connections: ") + std::strerror(errno));
      return false;
    }
    if (stopping_) return true;
  }
  while (true) {
    int wait_ms = -1;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (end_after_ != Clock::time_point::max()) {
        const auto left = end_after_ - Clock::now();
        if (left <= Clock::duration::zero()) break;
        // Rounded up: with 0.4 ms left, rounding down would give a wait of 0 and spin until the
        // time is reached.
        wait_ms = static_cast<int>(
            std::chrono::ceil<std::chrono::milliseconds>(left).count());
      }
    }
    pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    const int ready = ::poll(fds, 2, wait_ms);
    // Timed out: the top of the loop checks end_after_ again and decides whether to end.
    if (ready == 0) continue;
    if (ready < 0) {
      if (errno == EINTR) continue;
      Log(std::string("[ERROR] waiting for connections: ") + std::strerror(errno));
      break;
    }
    if (fds[1].revents != 0) {
      // Woken to stop, or to start counting a hang-up's grace.
      char drained[64];
      (void)!::read(wake_[0], drained, sizeof drained);
      std::lock_guard<std::mutex> lock(mu_);
      if (stopping_) break;
      continue;
    }
    if (fds[0].revents == 0) continue;
    int fd = platform::AcceptCloexec(listen_fd, /*nonblocking=*/false);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
      // Out of descriptors or memory: that connection waits in the backlog.
      Log(std::string("[WARN] accepting a connection: ") + std::strerror(errno));
      std::unique_lock<std::mutex> lock(mu_);
      // The refused connection keeps the listener readable, so polling again at once would spin.
      // Stop cuts the pause short; other notifications leave it running.
      cv_.wait_for(lock, std::chrono::milliseconds(100), [&] { return stopping_; });
      if (stopping_) break;
      continue;
    }
    Admit(fd);
  }
  std::lock_guard<std::mutex> lock(mu_);
  for (auto& conn : connections_) {
    // Marked as ours so that Finished does not take these closes for the host hanging up.
    conn->ours = true;
    conn->session->Close();
  }
  return true;
}

void Server::Admit(int fd) {
  {
    // Room first: the oldest connection that has not proven itself gives
    // way; when every one has, the newcomer is refused.
    std::lock_guard<std::mutex> lock(mu_);
    size_t counted = 0;
    std::shared_ptr<Connection> oldest_silent;
    for (auto& conn : connections_) {
      // A connection we closed stays in the list until its thread reaches Finished, but no longer
      // takes up room.
      if (conn->ours) continue;
      ++counted;
      if (!conn->proven && (!oldest_silent || conn->opened < oldest_silent->opened)) {
        oldest_silent = conn;
      }
    }
    // With a limit of 4 and four open connections, one of them silent, the silent one is closed
    // and the newcomer served; if all four have sent a request, the newcomer's descriptor is
    // closed.
    if (counted >= options_.max_connections) {
      if (!oldest_silent) {
        Log("[WARN] a connection was refused: " + std::to_string(counted) +
            " connections are served already");
        ::close(fd);
        return;
      }
      Log("[WARN] a connection that sent no request gave way to a new one");
      oldest_silent->ours = true;
      oldest_silent->session->Close();
    }
  }
  auto session = Session::Start(fd, options_.session);
  if (!session) {
    Log("[ERROR] " + session.error().message());
    return;
  }
  auto conn = std::make_shared<Connection>(*session, options_);
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Listed before its thread starts, so that Finished finds it there. A new connection also
    // cancels a running grace period.
    connections_.push_back(conn);
    end_after_ = Clock::time_point::max();
  }
  if (Error err = Spawn([this, conn] { ServeConnection(conn); })) {
    Log("[ERROR] the connection cannot be served: " + err.message());
    conn->ours = true;
    conn->session->Close();
    std::lock_guard<std::mutex> lock(mu_);
    // No thread will run Finished for this connection, so it is taken off the list here.
    connections_.remove(conn);
  }
}

void Server::ServeConnection(const std::shared_ptr<Connection>& conn) {
  Session& session = *conn->session;
  const Clock::time_point deadline = conn->opened + options_.first_request_timeout;
  // Streams are told apart only by the order they arrive in: control, stdout, stderr, then
  // provider streams.
  int order = 0;
  while (true) {
    auto s = session.Accept(conn->proven ? Clock::time_point::max() : deadline);
    if (!s) {
      if (session.closed()) break;
      // The first request can complete while Accept still waits on the old deadline; the next
      // round then waits without one.
      if (conn->proven) continue;
      Log("[WARN] a connection sent no request in time; closing it");
      conn->ours = true;
      session.Close();
      break;
    }
    switch (order++) {
      case 0:  // control
        if (Error err = Spawn([this, conn, s] { ServeControl(conn, s); })) {
          Log("[ERROR] the control stream cannot be served: " + err.message());
          conn->ours = true;
          session.Close();
        }
        break;
      case 1:  // our stdout
      case 2:  // our stderr
        s->DiscardIncoming();
        break;
      default: {
        bool room = false;
        {
          std::lock_guard<std::mutex> lock(conn->mu);
          room = conn->unannounced < options_.max_unannounced_streams;
          // Counted before the thread starts. ServeDispensed gives the place back once the id is
          // read or fails to come; if the thread cannot start, that is done below.
          if (room) ++conn->unannounced;
        }
        if (!room) {
          Log("[WARN] a stream was refused: too many streams have not given their broker id");
          s->Reset();
          break;
        }
        if (Error err = Spawn([this, conn, s] { ServeDispensed(conn, s); })) {
          Log("[ERROR] a provider stream cannot be served: " + err.message());
          s->Reset();
          std::lock_guard<std::mutex> lock(conn->mu);
          --conn->unannounced;
        }
      }
    }
  }
  Finished(conn);
}

// Decides whether the loss of this connection ends the server. A proven peer hanging up sets
// host_gone_ for good, so if others are still open, the last of them to go ends the server,
// whoever closed it.
void Server::Finished(const std::shared_ptr<Connection>& conn) {
  std::lock_guard<std::mutex> lock(mu_);
  connections_.remove(conn);
  if (!conn->ours) {
    if (conn->proven) {
      host_gone_ = true;
    } else if (connections_.empty() && !host_gone_) {
      // Perhaps the host, perhaps a stranger that connected first: the
      // host's own connection, if it comes, comes at once.
      end_after_ = Clock::now() + options_.hangup_grace;
      // Run may be in a poll without a timeout; the byte makes it work out its wait from the new
      // end_after_.
      if (wake_[1] >= 0) {
        const char c = 0;
        (void)!::write(wake_[1], &c, 1);
      }
    }
  }
  if (host_gone_ && connections_.empty() && !stopping_) {
    // Repeats what Stop does, because mu_ is already held and Stop would lock it again.
    stopping_ = true;
    cv_.notify_all();
    if (wake_[1] >= 0) {
      const char c = 0;
      (void)!::write(wake_[1], &c, 1);
    }
  }
}

void Server::ServeControl(const std::shared_ptr<Connection>& conn,
                          const std::shared_ptr<Stream>& s) {
  RpcOptions rpc;
  rpc.slots = &calls_;
  rpc.budget = &request_memory_;
  rpc.start_thread = options_.start_thread;
  // Only the control stream proves a connection; opening streams without a complete request does
  // not lift the deadline.
  rpc.on_first_request = [conn] { conn->proven = true; };
  ServeRpc(s, ControlHandler(&conn->broker, this), std::move(rpc));
}

// Takes a dialled stream from its 4-byte id to its calls; the id must be claimed before a provider
// is made.
void Server::ServeDispensed(const std::shared_ptr<Connection>& conn,
                            const std::shared_ptr<Stream>& s) {
  unsigned char id_bytes[4];
  const bool announced =
      s->ReadFull(reinterpret_cast<char*>(id_bytes), 4, Clock::now() + options_.broker_timeout);
  {
    std::lock_guard<std::mutex> lock(conn->mu);
    --conn->unannounced;
  }
  if (!announced) {
    s->Reset();
    return;
  }
  // Lowest byte first: 44, 1, 0, 0 is 44 + 256 = 300.
  const uint32_t id = uint32_t{id_bytes[0]} | (uint32_t{id_bytes[1]} << 8) |
                      (uint32_t{id_bytes[2]} << 16) | (uint32_t{id_bytes[3]} << 24);
  if (!conn->broker.Claim(id)) {
    Log("[WARN] a stream announced broker id " + std::to_string(id) + ", which nobody waits for");
    s->Reset();
    return;
  }
  // The id is echoed as the acknowledgement, ahead of any reply on this stream.
  if (!s->Write(std::string_view(reinterpret_cast<char*>(id_bytes), 4))) return;
  // Each stream has its own thread, so factory_ may be called from several at once.
  std::shared_ptr<schema::ProviderServer> server = factory_ ? factory_() : nullptr;
  if (!server) {
    Log("[ERROR] no provider server");
    s->Close();
    return;
  }
  auto provider = std::make_shared<ProviderV4>(std::move(server));
  RpcOptions rpc;
  rpc.slots = &calls_;
  rpc.budget = &request_memory_;
  rpc.start_thread = options_.start_thread;
  ServeRpc(s, ProviderHandler(provider), std::move(rpc));
}

}  // namespace tfsdk::serve::v4
