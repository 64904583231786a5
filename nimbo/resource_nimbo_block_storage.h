// The `nimbo_block_storage` resource: one block storage volume.
//
// Create asks for the volume (an unset label is sent empty), keeps its ID
// in state at once and reads it; with `attached_id` set it then attaches
// the volume and reads again, so one apply gives an attached volume. Read
// lists the volumes and records the one with this ID (a volume no longer
// listed is dropped from state). Update runs in partial-state mode: label,
// then size (a resize only grows), then the attachment (detach from the old
// server, unless the service no longer lists the volume attached because
// that server is gone, then attach to the new one); a failed step ends the
// update and only the steps before it are saved. Delete detaches an attached volume
// first, since the service refuses to delete it otherwise. Import takes the
// volume ID.
//
// Plans: a resize plans the monthly cost unknown; label and attachment
// changes plan nothing else.
//
// Thread safety: every callback may run in parallel with any other; each
// works on its own ResourceData and only reads the shared API client.
#pragma once

#include "nimbo/resource_support.h"

namespace nimbo {

Resource resourceNimboBlockStorage();

}  // namespace nimbo
