#include "nimbo/created_read.h"

#include "tfsdk/log.h"

namespace nimbo {

tfsdk::Result<bool> readCreated(tfsdk::schema::ResourceData& d, const tfsdk::schema::Meta& meta,
                                const tfsdk::schema::CrudFunc& read, const std::string& what) {
  const std::string id = d.Id();
  if (tfsdk::Error err = read(d, meta)) return err;
  if (!d.Id().empty()) return true;
  tfsdk::Log("[WARN] Nimbo " + what + " (" + id +
             ") is not listed yet after its create; keeping its ID and the planned values");
  d.SetId(id);
  return false;
}

tfsdk::Error readAfterCreate(tfsdk::schema::ResourceData& d, const tfsdk::schema::Meta& meta,
                             const tfsdk::schema::CrudFunc& read, const std::string& what) {
  return readCreated(d, meta, read, what).error();
}

}  // namespace nimbo
