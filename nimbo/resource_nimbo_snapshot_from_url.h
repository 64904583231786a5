// The `nimbo_snapshot_from_url` resource: a snapshot that the service
// fetches from a URL. Create does not wait: the stored `status` is what the
// service lists right after the create ("pending" as a rule) and refreshes
// bring it up to date. A snapshot the service does not list yet right after
// the create keeps its ID and the values of the create reply. Read and
// delete are those of nimbo_snapshot; `url` is adopted after an import.
//
// Thread safety: as nimbo_snapshot.
#pragma once

#include "nimbo/resource_support.h"

namespace nimbo {

Resource resourceNimboSnapshotFromURL();

}  // namespace nimbo
