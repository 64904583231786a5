// A local stand-in for the API in the resource tests: it records every
// request and answers with a reply chosen per path, or a default one. Unlike
// a bare httplib server it is listening before the constructor returns, so
// a test that sends nothing can still shut it down.
#pragma once

#include <httplib.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nimbo::testing {

struct Received {
  std::string method;
  std::string path;   // without the query
  std::string query;  // raw, without "?"
  std::string body;
};

struct Reply {
  int status = 200;
  std::string body;
};

class FakeAPI {
 public:
  FakeAPI() {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      Received r{req.method, req.path, "", req.body};
      const size_t q = req.target.find('?');
      if (q != std::string::npos) r.query = req.target.substr(q + 1);
      Reply reply;
      {
        std::lock_guard<std::mutex> lock(mu_);
        received_.push_back(std::move(r));
        auto it = replies_.find(req.path);
        reply = it != replies_.end() ? it->second : default_reply_;
      }
      res.status = reply.status;
      res.set_content(reply.body, reply.status == 200 ? "application/json" : "text/plain");
    };
    server_.set_keep_alive_max_count(1);
    server_.Get(".*", handler);
    server_.Post(".*", handler);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FakeAPI() {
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
  std::vector<Received> received() const {
    std::lock_guard<std::mutex> lock(mu_);
    return received_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  Reply default_reply_;
  std::map<std::string, Reply> replies_;
  std::vector<Received> received_;
};

}  // namespace nimbo::testing
