/*
 * Wraps a resource's read so that a miss right after a create is reported as false instead of
 * losing the object.
 */
#include "nimbo/created_read.h"

namespace nimbo {

Result<bool> readCreated(ResourceData& d, const Meta& meta, const tfsdk::schema::CrudFunc& read,
                         const std::string& what) {
  // Copied before the read, because a read that misses the object clears the ID.
  const std::string id = d.Id();
  if (Error err = read(d, meta)) return err;
  if (!d.Id().empty()) return true;
  tfsdk::Log("[WARN] Nimbo " + what + " (" + id +
             ") is not listed yet after its create; keeping its ID and the planned values");
  d.SetId(id);
  return false;
}

Error readAfterCreate(ResourceData& d, const Meta& meta, const tfsdk::schema::CrudFunc& read,
                      const std::string& what) {
  return readCreated(d, meta, read, what).error();
}

}  // namespace nimbo
