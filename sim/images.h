// Disk images of the simulated account: snapshots (taken from a server or
// fetched from a URL) and private ISO images (fetched from a URL), plus the
// fixed catalogue of public ISO images.
//
// An image is "pending" from its creation for two steps of the pace that
// server installs use (see server_lifecycle.h) and "complete" from then on;
// with pace 0 it is complete at once. Nothing is downloaded: a URL only has
// to be a well-formed http or https URL. The size and digests of a fetched
// image are stand-ins derived from its URL, filled in once it is complete.
//
// Thread safety: plain values and pure functions.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "tfsdk/result.h"

namespace nimbosim {

struct ApiRequest;
struct State;

struct SimImage {
  // The record as listed while pending (without "status").
  nlohmann::json record = nlohmann::json::object();
  // Keys that take these values once the image is complete.
  nlohmann::json complete = nlohmann::json::object();
  int64_t created_ms = 0;
  int64_t pace_ms = 0;
};

using Images = std::map<std::string, SimImage>;

bool ImageComplete(const SimImage& image, int64_t now_ms);
// The record as the listings send it at `now_ms`, with its "status".
nlohmann::json ImageRecord(const SimImage& image, int64_t now_ms);

// "" for a well-formed http(s) URL, else the plain-text reason to refuse it.
std::string CheckFetchURL(const std::string* url);
// The last path segment of a URL (no query or fragment); may be empty.
std::string FileNameOf(std::string_view url);

// A new snapshot of `server_record` (a server's wire record), and one
// fetched from `url`. `id` is the snapshot ID.
SimImage SnapshotOfServer(const std::string& id, const nlohmann::json& server_record,
                          const std::string& description, int64_t now_ms, int64_t pace_ms);
SimImage SnapshotFromURL(const std::string& id, const std::string& url, int64_t now_ms,
                         int64_t pace_ms);
SimImage IsoFromURL(int64_t id, const std::string& url, int64_t now_ms, int64_t pace_ms);

// A snapshot ID (13 lower-case hex digits) for a fresh numeric ID.
std::string SnapshotIdFor(uint64_t number);

// The public ISO images, keyed by "ISOID" (decimal text).
const nlohmann::json& PublicIsos();

// The image checks of "/v1/server/create": a "SNAPSHOTID" must name a
// complete snapshot, an "ISOID" a complete private ISO or a public one.
// Returns "" or the reason for refusing.
std::string CheckInstallImage(const State& state, const ApiRequest& request, int64_t now_ms);

nlohmann::json ImagesToJson(const Images& images);
tfsdk::Result<Images> ImagesFromJson(const nlohmann::json& json, const char* name);

}  // namespace nimbosim
