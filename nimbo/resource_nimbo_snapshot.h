// The `nimbo_snapshot` resource: a snapshot taken from a server instance.
//
// Create asks for the snapshot, keeps its ID in state at once and waits
// until the service reports it "complete" (the waits of nimbo_server: 10 s
// before the first look, at least 3 s between looks, 60 minutes at most;
// Stop ends the wait with an "interrupted" error and the ID kept). A
// snapshot that vanishes during the wait fails it at once. Every input
// forces replacement: there is no update. Import takes the snapshot ID;
// `vps_id`, which the service does not report, is adopted from the
// configuration after an import.
//
// The read and delete here are shared with nimbo_snapshot_from_url.
//
// Thread safety: every callback may run in parallel with any other; each
// works on its own ResourceData and only reads the shared API client.
#pragma once

#include "nimbo/resource_support.h"
#include "nimbokit/snapshot.h"
#include "tfsdk/schema/waiter.h"

namespace nimbo {

Resource resourceNimboSnapshot();

// Lists the snapshots and records the one with the resource's ID; a
// snapshot that is not listed is gone (the ID is cleared).
Error resourceNimboSnapshotRead(ResourceData& d, const Meta& meta);
// The closing read of a create: as the read, except that a snapshot not
// listed yet keeps its ID and the values of `created`, for the next
// refresh to fill in.
Error readCreatedSnapshot(ResourceData& d, const Meta& meta, const nimbokit::Snapshot& created);
Error resourceNimboSnapshotDelete(ResourceData& d, const Meta& meta);

// The refresh the create's wait calls: the snapshot (a nimbokit::Snapshot)
// and its status. A snapshot that the service no longer lists reports an
// empty snapshot with the empty status, which ends the wait at once.
tfsdk::schema::StateRefreshFunc newSnapStateRefresh(ResourceData& d, const Meta& meta);

}  // namespace nimbo
