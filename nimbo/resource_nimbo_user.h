// The `nimbo_user` resource: one user of the account with its access rights.
//
// Create sends the whole user and keeps the API key the create reply holds
// (the only time the service shows it); read lists every user and picks the
// one with the resource ID (a user gone from the list is dropped from
// state); every update sends the whole configured user, password included;
// delete removes it; import takes the user ID (the password and API key are
// then empty, so the next plan sends the configured password).
//
// Access rights (`acl`):
//   - left out of the configuration, the rights are not managed: nothing is
//     sent, and the state holds whatever the service lists, so a change
//     made elsewhere never shows as a difference;
//   - configured (the empty list included), they are sent and read back.
//     The read keeps the configured order when the service lists the same
//     rights in another order, and a right configured twice that the
//     service grants once; rights that differ still show.
//   - an update cannot take every right away: an update that names no
//     rights leaves them as they are at the service. A configured empty
//     list against a user that holds rights fails the update before any
//     request. It is not refused at plan time: a replacement
//     (`-replace`, taint) is planned as an update first, and a new user
//     may well start without rights.
//
// An update that would empty `name` or `email` fails before any request
// too (the service keeps the old text when an update leaves it out); the
// create sends whatever is configured and the service judges it.
//
// The password: exactly one of `password` (stored in state) and
// `password_wo` (write-only: read from the configuration, never stored) is
// configured, checked at validation and again before any request. The
// write-only one is sent where the stored one would be (create, every
// update); since nothing of it is stored, a new value alone plans nothing,
// and `password_wo_version` is the input whose change plans the update
// that sends it.
//
// Secrets: `password`, `password_wo` and `api_key` are sensitive, never
// logged here, and masked in error messages that carry a reply of the
// service.
//
// Thread safety: every callback may run in parallel with any other; each
// works on its own ResourceData and only reads the shared API client.
#pragma once

#include <string>
#include <vector>

#include "nimbo/resource_support.h"

namespace nimbo {

Resource resourceNimboUser();

// The rights as the state records them: the entries of `known` (the
// configured or stored list) that the service lists, in the order of
// `known` and as often as `known` names them, then the service's other
// rights in the service's order.
std::vector<std::string> orderRights(const std::vector<std::string>& listed,
                                     const std::vector<std::string>& known);

}  // namespace nimbo
