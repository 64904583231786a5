// The application catalogue: applications that can be installed on a server.
//
// Thread safety: the handler holds only its Client; operations may run concurrently.
#pragma once

#include <string>
#include <vector>

#include "nimbokit/context.h"
#include "nimbokit/json_decode.h"
#include "tfsdk/result.h"

namespace nimbokit {

class Client;

struct Application {
  std::string AppID;
  std::string Name;
  std::string ShortName;
  std::string DeployName;
  double Surcharge = 0;

  static constexpr auto JSONFields() {
    return std::tuple{
        json::Field{"APPID", &Application::AppID},
        json::Field{"name", &Application::Name},
        json::Field{"short_name", &Application::ShortName},
        json::Field{"deploy_name", &Application::DeployName},
        json::Field{"surcharge", &Application::Surcharge},
    };
  }
};

class ApplicationService {
 public:
  virtual ~ApplicationService() = default;
  // GET "/v1/app/list" (public); the reply's records, keys dropped.
  virtual tfsdk::Result<std::vector<Application>> List(const Context& ctx) const = 0;
};

struct ApplicationServiceHandler final : ApplicationService {
  explicit ApplicationServiceHandler(Client* c) : client(c) {}
  tfsdk::Result<std::vector<Application>> List(const Context& ctx) const override;

  Client* client;
};

}  // namespace nimbokit
