// The `nimbo_ssh_key` resource: one stored public key, which servers can be
// given at creation (`ssh_key_ids`).
//
// Create stores the key and reads it back; read lists every key and picks
// the one with the resource ID (a key gone from the list is dropped from
// state); update sends the configured name and key text; delete destroys
// it; import takes the key ID. An update changes nothing but what it sends.
//
// Thread safety: every callback may run in parallel with any other; each
// works on its own ResourceData and only reads the shared API client.
#pragma once

#include "nimbo/resource_support.h"

namespace nimbo {

Resource resourceNimboSSHKey();

}  // namespace nimbo
