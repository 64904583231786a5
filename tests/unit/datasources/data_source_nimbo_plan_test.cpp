// The nimbo_plan lookup: one listing of every plan type.
#include <gtest/gtest.h>

#include <string>

#include "simulated_provider.h"

namespace nimbo {
namespace {

using testing::DataSources;
using testing::json;

TEST_F(DataSources, PlanLookupSearchesEveryPlanType) {
  ASSERT_EQ(Read("nimbo_plan", {{"VPSPLANID", {"401"}}}).state["plan_type"], "HIGHFREQUENCY");
  json requests = Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["path"], "/v1/plans/list");
  EXPECT_TRUE(requests[0]["query"].empty()) << requests[0]["query"].dump();
}

}  // namespace
}  // namespace nimbo
