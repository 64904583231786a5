// A local HTTP server for the client tests: it records every request it
// receives (with the time it arrived) and answers with a reply chosen per
// path, or a default one.
#pragma once

#include <httplib.h>

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace nimbokit::testing {

struct Received {
  std::string method;
  std::string path;   // without the query
  std::string query;  // raw, without "?"
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent
  std::chrono::steady_clock::time_point at;

  // The value of the header named exactly `name` (case matters), or nullptr.
  const std::string* Header(const std::string& name) const {
    for (const auto& [n, v] : headers) {
      if (n == name) return &v;
    }
    return nullptr;
  }
  // True when a header of this name is present in any letter case.
  bool HasHeaderAnyCase(const std::string& name) const {
    for (const auto& [n, v] : headers) {
      if (n.size() == name.size() &&
          std::equal(n.begin(), n.end(), name.begin(),
                     [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
        return true;
      }
    }
    return false;
  }
};

struct Reply {
  int status = 200;
  std::string body = "{}";
};

class RecordingServer {
 public:
  RecordingServer() {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      Received r;
      r.at = std::chrono::steady_clock::now();
      r.method = req.method;
      r.path = req.path;
      const size_t q = req.target.find('?');
      if (q != std::string::npos) r.query = req.target.substr(q + 1);
      r.body = req.body;
      for (const auto& [n, v] : req.headers) r.headers.emplace_back(n, v);
      Reply reply;
      {
        std::lock_guard<std::mutex> lock(mu_);
        received_.push_back(std::move(r));
        auto queued = queued_.find(req.path);
        if (queued != queued_.end() && !queued->second.empty()) {
          reply = queued->second.front();
          queued->second.pop_front();
        } else {
          auto it = replies_.find(req.path);
          reply = it != replies_.end() ? it->second : default_reply_;
        }
      }
      res.status = reply.status;
      res.set_content(reply.body, reply.status == 200 ? "application/json" : "text/plain");
    };
    // One request per connection: a kept-alive connection would hold up
    // the server's shutdown until its idle time-out.
    server_.set_keep_alive_max_count(1);
    server_.Get(".*", handler);
    server_.Post(".*", handler);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // Stopping a server that has not started listening yet would leave the
    // listening thread running for ever.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~RecordingServer() {
    server_.stop();
    thread_.join();
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  void SetReply(Reply reply) {
    std::lock_guard<std::mutex> lock(mu_);
    default_reply_ = std::move(reply);
  }
  void SetReply(const std::string& path, Reply reply) {
    std::lock_guard<std::mutex> lock(mu_);
    replies_[path] = std::move(reply);
  }
  // Replies for the next requests to `path`, one each in order; then the
  // path's usual reply again.
  void QueueReplies(const std::string& path, std::vector<Reply> replies) {
    std::lock_guard<std::mutex> lock(mu_);
    for (Reply& r : replies) queued_[path].push_back(std::move(r));
  }
  std::vector<Received> received() const {
    std::lock_guard<std::mutex> lock(mu_);
    return received_;
  }
  Received last() const {
    std::lock_guard<std::mutex> lock(mu_);
    return received_.empty() ? Received{} : received_.back();
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  Reply default_reply_;
  std::map<std::string, Reply> replies_;
  std::map<std::string, std::deque<Reply>> queued_;
  std::vector<Received> received_;
};

}  // namespace nimbokit::testing
