// The read that ends a create (or comes between its steps).
//
// Once the service has answered a create with the new object's ID, the
// object exists. The service's listings, where most reads look for it, may
// show it only a while later. A read that misses it then would clear the ID
// and leave the object at the service with nothing in state. These keep the
// ID instead, log a "[WARN]" line, and leave the planned values standing (an
// attribute the read did not write keeps what the plan holds; the host
// stores its unknowns as null); the next refresh records what the service
// lists. A plain read (refresh, import) still drops an object it misses.
//
// Usage, at the end of a create:
//   d.SetId(created->SSHKeyID);
//   return readAfterCreate(d, meta, resourceNimboSSHKeyRead, "SSH key");
//
// Thread safety: as the read they run; `d` belongs to one callback.
#pragma once

#include <string>

#include "nimbo/resource_support.h"

namespace nimbo {

// Runs `read` on the object whose ID the create set. Returns the read's
// error, else whether the read found the object (false: not listed yet, the
// ID kept). `what` names the kind in the log line ("block storage").
Result<bool> readCreated(ResourceData& d, const Meta& meta, const tfsdk::schema::CrudFunc& read,
                         const std::string& what);

// readCreated for the read that ends a create: its error, or success.
Error readAfterCreate(ResourceData& d, const Meta& meta, const tfsdk::schema::CrudFunc& read,
                      const std::string& what);

}  // namespace nimbo
