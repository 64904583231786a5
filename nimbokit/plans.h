// The plan catalogue: virtual server plans and bare-metal plans.
//
// Thread safety: the handler holds only its Client; operations may run concurrently.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "nimbokit/context.h"
#include "nimbokit/json_decode.h"
#include "tfsdk/result.h"

namespace nimbokit {

// A declaration is enough for the pointer kept below; nimbokit.h includes this header, so
// including it here would make a circle.
class Client;

// A plan of "/v1/plans/list". The service sends "VPSPLANID" and "vcpu_count"
// as integers inside JSON strings ("201"); a bare number fails the decoding.
struct Plan {
  // A number here but text in VCPlan, so comparing the two needs a conversion: 201 against "201".
  int64_t PlanID = 0;
  std::string Name;
  int64_t VCPUs = 0;
  std::string RAM;
  std::string Disk;
  std::string Bandwidth;
  std::string BandwidthGB;
  // Text, as in VCPlan; BareMetalPlan holds its price as an integer.
  std::string Price;
  bool Windows = false;
  std::string PlanType;
  std::vector<int64_t> Regions;
  bool Deprecated = false;

  // Ties JSON member names to struct members. A tuple is used because each Field's type depends on
  // the member it points to. A member added to the struct also needs an entry here, or no JSON
  // name leads to it.
  static constexpr auto JSONFields() {
    return std::tuple{
        json::Field{"VPSPLANID", &Plan::PlanID, json::Carried::InString},
        json::Field{"name", &Plan::Name},
        json::Field{"vcpu_count", &Plan::VCPUs, json::Carried::InString},
        json::Field{"ram", &Plan::RAM},
        json::Field{"disk", &Plan::Disk},
        json::Field{"bandwidth", &Plan::Bandwidth},
        json::Field{"bandwidth_gb", &Plan::BandwidthGB},
        json::Field{"price_per_month", &Plan::Price},
        json::Field{"windows", &Plan::Windows},
        json::Field{"plan_type", &Plan::PlanType},
        json::Field{"available_locations", &Plan::Regions},
        json::Field{"deprecated", &Plan::Deprecated},
    };
  }
};

// A plan of the per-kind lists; every field is text.
struct VCPlan {
  std::string PlanID;
  std::string Name;
  std::string VCPUs;
  std::string RAM;
  std::string Disk;
  std::string Bandwidth;
  std::string BandwidthGB;
  std::string Price;
  std::string PlanType;

  // No entry needs the InString mark: "vcpu_count" stays the text it arrives as, while Plan turns
  // the same member into a number.
  static constexpr auto JSONFields() {
    return std::tuple{
        json::Field{"VPSPLANID", &VCPlan::PlanID},
        json::Field{"name", &VCPlan::Name},
        json::Field{"vcpu_count", &VCPlan::VCPUs},
        json::Field{"ram", &VCPlan::RAM},
        json::Field{"disk", &VCPlan::Disk},
        json::Field{"bandwidth", &VCPlan::Bandwidth},
        json::Field{"bandwidth_gb", &VCPlan::BandwidthGB},
        json::Field{"price_per_month", &VCPlan::Price},
        json::Field{"plan_type", &VCPlan::PlanType},
    };
  }
};

// A plan of the bare-metal list, identified by "METALPLANID" instead of "VPSPLANID". Its counts,
// memory and price are integers without the InString mark that Plan uses, so the two structs
// expect different JSON forms and their field tables cannot be swapped.
struct BareMetalPlan {
  std::string PlanID;
  std::string Name;
  int64_t CPUs = 0;
  std::string CPUModel;
  int64_t RAM = 0;
  std::string Disk;
  // Taken from "bandwidth_tb", whereas Plan and VCPlan read "bandwidth_gb" as text; convert before
  // comparing them.
  int64_t BandwidthTB = 0;
  int64_t Price = 0;
  std::string PlanType;
  bool Deprecated = false;
  std::vector<int64_t> Regions;

  static constexpr auto JSONFields() {
    return std::tuple{
        json::Field{"METALPLANID", &BareMetalPlan::PlanID},
        json::Field{"name", &BareMetalPlan::Name},
        json::Field{"cpu_count", &BareMetalPlan::CPUs},
        json::Field{"cpu_model", &BareMetalPlan::CPUModel},
        json::Field{"ram", &BareMetalPlan::RAM},
        json::Field{"disk", &BareMetalPlan::Disk},
        json::Field{"bandwidth_tb", &BareMetalPlan::BandwidthTB},
        json::Field{"price_per_month", &BareMetalPlan::Price},
        json::Field{"plan_type", &BareMetalPlan::PlanType},
        json::Field{"deprecated", &BareMetalPlan::Deprecated},
        json::Field{"available_locations", &BareMetalPlan::Regions},
    };
  }
};

// The plan operations as callers see them. Client holds its handler by this base type, so another
// implementation can take its place.
class PlanService {
 public:
  // Virtual because the Client's unique_ptr deletes the handler through this base class.
  virtual ~PlanService() = default;
  // GET "/v1/plans/list_baremetal" (public).
  virtual tfsdk::Result<std::vector<BareMetalPlan>> GetBareMetalList(const Context& ctx) const = 0;
  // GET "/v1/plans/list_vc2" (public).
  virtual tfsdk::Result<std::vector<VCPlan>> GetVc2List(const Context& ctx) const = 0;
  // GET "/v1/plans/list_vc2z" (public).
  virtual tfsdk::Result<std::vector<VCPlan>> GetVc2zList(const Context& ctx) const = 0;
  // GET "/v1/plans/list_vdc2" (public).
  virtual tfsdk::Result<std::vector<VCPlan>> GetVdc2List(const Context& ctx) const = 0;
  // GET "/v1/plans/list" (public), with "type" only when `plan_type` is not empty.
  virtual tfsdk::Result<std::vector<Plan>> List(const Context& ctx,
                                                const std::string& plan_type) const = 0;
};

// Turns each operation into a request on the Client it was built with and keeps no other state.
struct PlanServiceHandler final : PlanService {
  explicit PlanServiceHandler(nimbokit::Client* c) : Client(c) {}
  tfsdk::Result<std::vector<BareMetalPlan>> GetBareMetalList(const Context& ctx) const override;
  tfsdk::Result<std::vector<VCPlan>> GetVc2List(const Context& ctx) const override;
  tfsdk::Result<std::vector<VCPlan>> GetVc2zList(const Context& ctx) const override;
  tfsdk::Result<std::vector<VCPlan>> GetVdc2List(const Context& ctx) const override;
  tfsdk::Result<std::vector<Plan>> List(const Context& ctx,
                                        const std::string& plan_type) const override;

  // Not owned: the Client owns this handler, and deleting it from here would be circular. The
  // member hides the class of the same name in this scope, which is why the type is written with
  // its namespace.
  nimbokit::Client* Client;
};

}  // namespace nimbokit
