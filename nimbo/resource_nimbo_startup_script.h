// The `nimbo_startup_script` resource: one stored script that servers can
// run (`script_id`).
//
// Create stores the script (with the configured type, or none so the
// service picks one) and reads it back; read lists every script and picks
// the one with the resource ID (a script gone from the list is dropped from
// state); update sends the configured name and text (the type forces a new
// script instead); delete destroys it; import takes the script ID.
//
// Plans: an update changes `date_modified` besides what it sends; a `type`
// left out of the configuration keeps the type the service chose.
//
// The script text is never written to the log by this resource: at debug
// levels the transport logs each exchange once, and that is all.
//
// Thread safety: every callback may run in parallel with any other; each
// works on its own ResourceData and only reads the shared API client.
#pragma once

#include "nimbo/resource_support.h"

namespace nimbo {

Resource resourceNimboStartupScript();

}  // namespace nimbo
