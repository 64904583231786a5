/*
 * Builds disk image records and works out their state from the clock. An image holds the values
 * shown from the start and those that replace them on completion; nothing is updated when the time
 * comes, because ImageRecord compares the caller's time with the creation time on each call. The
 * builders do not check their URL, so CheckFetchURL has to run before them. Saving keeps the
 * creation time and pace, so a pending image carries on after a reload.
 */
#include "sim/images.h"

#include <cstdio>

#include "sim/route_helpers.h"
#include "sim/store.h"

namespace nimbosim {
namespace {

using nlohmann::json;

// Steps of the pace an image takes to complete.
constexpr int64_t kImageSteps = 2;

bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

// FNV-1a, for stand-in sizes and digests that stay the same for one URL.
uint64_t Hash(std::string_view text, uint64_t seed) {
  // The seed changes the starting value, so one text gives a different hash for each seed.
  uint64_t h = 14695981039346656037ull ^ seed;
  for (char c : text) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  return h;
}

std::string HexDigest(std::string_view text, size_t hex_digits) {
  std::string out;
  // Each round adds 16 digits under its own seed: 32 digits take rounds 0 and 1, 128 digits take
  // rounds 0 to 7. Two digests of one URL therefore share their leading digits.
  for (uint64_t round = 0; out.size() < hex_digits; ++round) {
    char chunk[17];
    std::snprintf(chunk, sizeof chunk, "%016llx",
                  static_cast<unsigned long long>(Hash(text, round)));
    out += chunk;
  }
  out.resize(hex_digits);
  return out;
}

int64_t StandInSize(std::string_view url) {
  constexpr int64_t kMiB = 1 << 20;
  // The remainder is below 960 MiB, so sizes run from 64 MiB to one byte short of 1 GiB.
  return 64 * kMiB + static_cast<int64_t>(Hash(url, 99) % (960 * kMiB));
}

}  // namespace

bool ImageComplete(const SimImage& image, int64_t now_ms) {
  // A clock that went backwards never takes a completed image back.
  const int64_t elapsed = now_ms - image.created_ms;
  // With a pace of 1000, the image is still pending after 1999 ms and complete after 2000 ms.
  return image.pace_ms <= 0 || elapsed < 0 || elapsed >= kImageSteps * image.pace_ms;
}

json ImageRecord(const SimImage& image, int64_t now_ms) {
  json record = image.record;
  const bool complete = ImageComplete(image, now_ms);
  if (complete) {
    // These overwrite the placeholders under the same keys, such as the size "0" of a pending
    // snapshot.
    for (const auto& [key, value] : image.complete.items()) record[key] = value;
  }
  // The status is computed from the same flag as the values above and is not stored, so the two
  // cannot disagree.
  record["status"] = complete ? "complete" : "pending";
  return record;
}

std::string CheckFetchURL(const std::string* url) {
  const std::string refused = "Invalid URL: only well-formed http and https URLs can be fetched";
  // A null url gets the same refusal as a malformed one.
  if (url == nullptr) return refused;
  std::string_view rest = *url;
  if (StartsWithIgnoreCase(rest, "http://")) {
    rest.remove_prefix(7);
  } else if (StartsWithIgnoreCase(rest, "https://")) {
    rest.remove_prefix(8);
  } else {
    return refused;
  }
  // Spaces, control characters and DEL are refused anywhere in the URL, query included. The
  // unsigned cast lets bytes from 0x80 up pass; as negative chars they would compare below 0x20.
  for (char c : *url) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b == 0x7f) return refused;
  }
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  // A bracketed IPv6 host has colons of its own, so it is taken off before a port is looked for.
  // "[::1]:8080" leaves ":8080"; an empty "[]" or other text right after the bracket is refused.
  if (!host.empty() && host.front() == '[') {
    const size_t close = host.find(']');
    if (close == std::string_view::npos || close == 1) return refused;
    host = host.substr(close + 1);
    if (!host.empty() && host.front() != ':') return refused;
    host = host.empty() ? host : host.substr(1);
    if (!host.empty() && !IsDecimal(host)) return refused;
    return "";
  }
  const size_t colon = host.find(':');
  if (colon != std::string_view::npos) {
    const std::string_view port = host.substr(colon + 1);
    host = host.substr(0, colon);
    // An empty port, as in "host:", is accepted here just as it is after a bracket.
    if (!port.empty() && !IsDecimal(port)) return refused;
  }
  if (host.empty()) return refused;
  return "";
}

std::string FileNameOf(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  const size_t scheme = url.find("://");
  if (scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
  const size_t slash = url.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(url.substr(slash + 1));
}

SimImage SnapshotOfServer(const std::string& id, const json& server_record,
                          const std::string& description, int64_t now_ms, int64_t pace_ms) {
  SimImage image;
  image.created_ms = now_ms;
  image.pace_ms = pace_ms;
  image.record = {
      {"SNAPSHOTID", id},
      {"date_created", DateTime(now_ms)},
      {"description", description},
      {"size", "0"},
      {"OSID", server_record.value("OSID", "0")},
      {"APPID", server_record.value("APPID", "0")},
  };
  // The disk's size in bytes, from the plan's "Virtual N GB".
  std::string disk = server_record.value("disk", "");
  long long gb = 0;
  // Text that does not match counts as 0 GB. "Virtual 25 GB" gives 25 * 2^30 = 26843545600 bytes.
  if (std::sscanf(disk.c_str(), "Virtual %lld GB", &gb) != 1 || gb < 0) gb = 0;
  image.complete = {{"size", std::to_string(gb * (1LL << 30))}};
  return image;
}

SimImage SnapshotFromURL(const std::string& id, const std::string& url, int64_t now_ms,
                         int64_t pace_ms) {
  SimImage image;
  image.created_ms = now_ms;
  image.pace_ms = pace_ms;
  image.record = {
      {"SNAPSHOTID", id},
      {"date_created", DateTime(now_ms)},
      {"description", FileNameOf(url)},
      {"size", "0"},
      {"OSID", "0"},
      {"APPID", "0"},
  };
  // Snapshots carry their size as text and ISO images as a number; the pending and complete values
  // of each kind must keep the same type.
  image.complete = {{"size", std::to_string(StandInSize(url))}};
  return image;
}

SimImage IsoFromURL(int64_t id, const std::string& url, int64_t now_ms, int64_t pace_ms) {
  SimImage image;
  image.created_ms = now_ms;
  image.pace_ms = pace_ms;
  // Empty when the URL has no path or ends in a slash; the record then falls back to a fixed name.
  const std::string file = FileNameOf(url);
  image.record = {
      {"ISOID", id},
      {"date_created", DateTime(now_ms)},
      {"filename", file.empty() ? "image.iso" : file},
      {"size", 0},
      {"md5sum", ""},
      {"sha512sum", ""},
  };
  image.complete = {
      {"size", StandInSize(url)},
      {"md5sum", HexDigest(url, 32)},
      {"sha512sum", HexDigest(url, 128)},
  };
  return image;
}

std::string SnapshotIdFor(uint64_t number) {
  // An odd multiplier is a bijection modulo 2^52: distinct numbers give
  // distinct IDs of 13 hex digits.
  const uint64_t mixed = (number * 0x9E3779B97F4A7C15ull) & ((uint64_t{1} << 52) - 1);
  // Thirteen hex digits hold exactly the 52 bits kept above, and the zero padding gives small
  // values the same length.
  char id[16];
  std::snprintf(id, sizeof id, "%013llx", static_cast<unsigned long long>(mixed));
  return id;
}

const json& PublicIsos() {
  // The object is never deleted, so references to it stay valid even while other statics are
  // destroyed at exit. Each key must be the decimal text of its ISOID, because CheckInstallImage
  // looks images up by key.
  static const json* isos = new json{
      {"204515",
       {{"ISOID", 204515},
        {"name", "Debian 12 netinst x64"},
        {"description", "Network installer of Debian 12"}}},
      {"204518",
       {{"ISOID", 204518},
        {"name", "Rescue Toolkit 2.1 x64"},
        {"description", "Live system for repairing disks and file systems"}}},
      {"204520",
       {{"ISOID", 204520},
        {"name", "Memory Test 6 x64"},
        {"description", "Boots straight into a memory test"}}},
  };
  return *isos;
}

std::string CheckInstallImage(const State& state, const ApiRequest& r, int64_t now_ms) {
  // A request with both fields has to pass both checks; one with neither passes.
  if (const std::string* id = Field(r, "SNAPSHOTID")) {
    auto it = state.snapshots.find(*id);
    if (it == state.snapshots.end()) return "Invalid SNAPSHOTID";
    if (!ImageComplete(it->second, now_ms)) return "Snapshot " + *id + " is not complete yet";
  }
  if (const std::string* id = Field(r, "ISOID")) {
    // Public images have no pending time, so a match ends the check.
    if (PublicIsos().contains(*id)) return "";
    auto it = state.isos.find(*id);
    if (it == state.isos.end()) return "Invalid ISOID";
    if (!ImageComplete(it->second, now_ms)) return "ISO " + *id + " is not complete yet";
  }
  return "";
}

json ImagesToJson(const Images& images) {
  json out = json::object();
  for (const auto& [id, image] : images) {
    out[id] = {{"record", image.record},
               {"complete", image.complete},
               {"created_ms", image.created_ms},
               {"pace_ms", image.pace_ms}};
  }
  return out;
}

tfsdk::Result<Images> ImagesFromJson(const json& j, const char* name) {
  Images images;
  // Null means that there are no images and is not an error.
  if (j.is_null()) return images;
  if (!j.is_object()) return tfsdk::Error::New(std::string(name) + " must be an object");
  for (const auto& [id, entry] : j.items()) {
    const std::string where = std::string(name) + " entry " + id;
    // A missing "record" falls back to null and is refused, while a missing "complete" falls back
    // to an empty object and passes.
    if (!entry.is_object() || !entry.value("record", json()).is_object() ||
        !entry.value("complete", json::object()).is_object()) {
      return tfsdk::Error::New(where + " needs a \"record\" object");
    }
    SimImage image;
    image.record = entry["record"];
    image.complete = entry.value("complete", json::object());
    // Missing times count as 0, and a pace of 0 makes the image complete at once.
    const json created = entry.value("created_ms", json(0));
    const json pace = entry.value("pace_ms", json(0));
    if (!created.is_number_integer() || !pace.is_number_integer()) {
      return tfsdk::Error::New(where + ": created_ms and pace_ms must be whole numbers");
    }
    image.created_ms = created.get<int64_t>();
    image.pace_ms = pace.get<int64_t>();
    images[id] = std::move(image);
  }
  return images;
}

}  // namespace nimbosim
