// Regions and the plans available in each.
//
// Thread safety: the handler holds only its Client; operations may run concurrently.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "nimbokit/context.h"
#include "nimbokit/json_decode.h"
#include "tfsdk/result.h"

namespace nimbokit {

class Client;

struct Region {
  std::string RegionID;
  std::string Name;
  std::string Country;
  std::string Continent;
  std::string State;
  bool Ddos = false;
  bool BlockStorage = false;
  std::string RegionCode;

  static constexpr auto JSONFields() {
    return std::tuple{
        json::Field{"DCID", &Region::RegionID},
        json::Field{"name", &Region::Name},
        json::Field{"country", &Region::Country},
        json::Field{"continent", &Region::Continent},
        json::Field{"state", &Region::State},
        json::Field{"ddos_protection", &Region::Ddos},
        json::Field{"block_storage", &Region::BlockStorage},
        json::Field{"regioncode", &Region::RegionCode},
    };
  }
};

class RegionService {
 public:
  virtual ~RegionService() = default;
  // GET "/v1/regions/availability" (public) with "DCID" and, when not
  // empty, "type": the IDs of the plans available there, in reply order.
  virtual tfsdk::Result<std::vector<int64_t>> Availability(const Context& ctx, int64_t region_id,
                                                           const std::string& plan_type) const = 0;
  // GET "/v1/regions/availability_baremetal" (public) with "DCID".
  virtual tfsdk::Result<std::vector<int64_t>> BareMetalAvailability(const Context& ctx,
                                                                    int64_t region_id) const = 0;
  // GET "/v1/regions/list" (public).
  virtual tfsdk::Result<std::vector<Region>> List(const Context& ctx) const = 0;
  // GET "/v1/regions/availability_vc2" (public) with "DCID".
  virtual tfsdk::Result<std::vector<int64_t>> Vc2Availability(const Context& ctx,
                                                              int64_t region_id) const = 0;
  // GET "/v1/regions/availability_vdc2" (public) with "DCID".
  virtual tfsdk::Result<std::vector<int64_t>> Vdc2Availability(const Context& ctx,
                                                               int64_t region_id) const = 0;
};

struct RegionServiceHandler final : RegionService {
  explicit RegionServiceHandler(nimbokit::Client* c) : Client(c) {}
  tfsdk::Result<std::vector<int64_t>> Availability(const Context& ctx, int64_t region_id,
                                                   const std::string& plan_type) const override;
  tfsdk::Result<std::vector<int64_t>> BareMetalAvailability(const Context& ctx,
                                                            int64_t region_id) const override;
  tfsdk::Result<std::vector<Region>> List(const Context& ctx) const override;
  tfsdk::Result<std::vector<int64_t>> Vc2Availability(const Context& ctx,
                                                      int64_t region_id) const override;
  tfsdk::Result<std::vector<int64_t>> Vdc2Availability(const Context& ctx,
                                                       int64_t region_id) const override;

  nimbokit::Client* Client;

 private:
  // The per-kind availability lists share this request.
  tfsdk::Result<std::vector<int64_t>> instanceAvailability(const Context& ctx,
                                                           std::string_view path,
                                                           int64_t region_id) const;
};

}  // namespace nimbokit
