/*
 * Creates, reads and deletes a private ISO image through the service's API and supplies the poll
 * function that the create's wait runs. Create stores the new ID before it waits, because the
 * poll, the read and the delete all identify the image by it. Poll and read both fetch the listing
 * and pick the image out with the same helper. Create ends in the same read as a refresh, but
 * hands it a fallback image, so a listing that lags behind does not drop the new resource from
 * state.
 */
#include "nimbo/resource_nimbo_iso_private.h"

#include <any>
#include <charconv>
#include <optional>
#include <utility>
#include <vector>

#include "nimbo/image_waits.h"
#include "nimbokit/iso.h"
#include "tfsdk/quote.h"

namespace nimbo {
namespace {

using tfsdk::schema::RefreshResult;

// The whole text as a decimal integer (an optional leading minus sign).
Result<int64_t> parseISOID(const std::string& text) {
  int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // Overflow is tested first because it also sets `ec`, and the next test would report it as a
  // syntax error.
  if (ec == std::errc::result_out_of_range) {
    return Error::InvalidInput("parsing " + tfsdk::Quote(text) + ": value out of range");
  }
  // `from_chars` stops at the first character it cannot use and still succeeds, so "12x" gives 12
  // with `ptr` at the "x"; comparing with `end` refuses it. Leading white space and a plus sign
  // are refused as well.
  if (text.empty() || ec != std::errc() || ptr != end) {
    return Error::InvalidInput("parsing " + tfsdk::Quote(text) + ": invalid syntax");
  }
  return value;
}

// The listed image whose ISOID, in decimal, is `id`.
std::optional<nimbokit::ISO> find(std::vector<nimbokit::ISO>& images, const std::string& id) {
  for (auto& image : images) {
    // IDs are compared as text, so "007" matches no image although parseISOID reads it as 7. The
    // match is moved out of the caller's vector, which leaves that element unusable for a second
    // search.
    if (std::to_string(image.ISOID) == id) return std::move(image);
  }
  return std::nullopt;
}

// Writes just the computed attributes; `url` keeps the value it already has in the resource data.
Error setIso(ResourceData& d, const nimbokit::ISO& iso) {
  return d.SetAll({
      {"date_created", iso.DateCreated},
      {"filename", iso.FileName},
      {"size", iso.Size},
      {"md5sum", iso.MD5Sum},
      {"sha512sum", iso.SHA512Sum},
      {"status", iso.Status},
  });
}

// Lists the images and records the one with the resource's ID. A missing
// image is gone (the ID is cleared) unless `created` is given: then the
// create's own values are kept for the next refresh to complete.
Error readIso(ResourceData& d, const Meta& meta, const nimbokit::ISO* created) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  auto images = (*client)->ISO->List(callContext(d));
  // A failed listing returns here with the ID untouched, so that an API error is not taken for a
  // deleted image.
  if (!images.ok()) return images.error().Prefixed("Error getting ISO " + d.Id() + " : ");
  auto iso = find(*images, d.Id());
  if (iso) return setIso(d, *iso);
  // Create passes an image here and a plain refresh passes null, so the same miss keeps a new
  // resource but drops an old one.
  if (created != nullptr) {
    tfsdk::Log("[WARN] ISO (" + d.Id() + ") is not listed yet; keeping what the create returned");
    return setIso(d, *created);
  }
  forgetGone(d, "Removing ISO (" + d.Id() + ") because it is gone");
  return {};
}

// Waits until the image's status is `target`, passing through `pending`;
// `attribute` only names the status in the log. The waiter's result.
Result<std::any> waitForIsoAvailable(ResourceData& d, const std::string& target,
                                     const std::vector<std::string>& pending,
                                     const std::string& attribute, const Meta& meta) {
  tfsdk::Log("[INFO] Waiting for ISO (" + d.Id() + ") to have " + attribute + " of " + target);
  // The refresh copies the ID when it is built, so the ID must be set before this call.
  return imageWait(d, target, pending, newIsoStateRefresh(d, meta)).WaitForState();
}

Error resourceNimboIsoPrivateRead(ResourceData& d, const Meta& meta) {
  return readIso(d, meta, nullptr);
}

Error resourceNimboIsoPrivateCreate(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  tfsdk::Log("[INFO] Creating new ISO");
  auto created = (*client)->ISO->CreateFromURL(callContext(d), d.GetString("url"));
  if (!created.ok()) return created.error().Prefixed("Error creating ISO : ");
  // Setting the ID ahead of the wait also means that a failed or interrupted wait returns with the
  // image still identified, so that a later delete can find it.
  d.SetId(std::to_string(created->ISOID));

  auto done = waitForIsoAvailable(d, "complete", {"pending"}, "status", meta);
  if (!done.ok()) {
    return done.error().Prefixed("Error while waiting for ISO " + d.Id() + " to be completed: ");
  }
  // The pointer form of `any_cast` gives null instead of throwing when the wait's result holds no
  // image. `seen` points into `done`, which therefore has to outlive the read below.
  const auto* seen = std::any_cast<nimbokit::ISO>(&*done);
  // The image from the wait is preferred as the fallback because it was fetched later than the
  // create's answer, whose status may still be "pending".
  return readIso(d, meta, seen != nullptr ? seen : &*created);
}

Error resourceNimboIsoPrivateDelete(ResourceData& d, const Meta& meta) {
  tfsdk::Log("[INFO] Deleting iso : " + d.Id());
  // The delete call takes the ID as an integer while the state holds text. Parsing comes first, so
  // an ID that is no number, such as a mistyped import, fails before a request is made.
  auto id = parseISOID(d.Id());
  if (!id.ok()) return id.error().Prefixed("Error occuring while retreiving ISO id : ");
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  if (auto err = (*client)->ISO->Delete(callContext(d), *id)) {
    return err.Prefixed("Error destroying ISO " + std::to_string(*id) + " : ");
  }
  return {};
}

}  // namespace

tfsdk::schema::StateRefreshFunc newIsoStateRefresh(ResourceData& d, const Meta& meta) {
  // The ID, the meta and the call context are captured by value, so the poll function holds no
  // reference to `d` and does not notice later changes to it.
  return [id = d.Id(), meta, context = callContext(d)]() -> RefreshResult {
    tfsdk::Log("[INFO] Creating Private ISO");
    auto client = apiClient(meta);
    if (!client.ok()) return {{}, "", client.error()};
    auto images = (*client)->ISO->List(context);
    if (!images.ok()) {
      return {{}, "", images.error().Prefixed("Error retrieving ISO " + id + " : ")};
    }
    auto iso = find(*images, id);
    if (!iso) return {};  // not listed (yet): the wait counts a miss
    tfsdk::Log("[INFO] The ISO Status is " + iso->Status);
    // The status is copied before the image is moved into the result. Read inside the return, it
    // would come from a moved-from object, since braced initialisers are evaluated left to right.
    std::string state = iso->Status;
    return {std::any(std::move(*iso)), std::move(state), {}};
  };
}

// `url` is the one attribute a user sets and it forces replacement, hence no Update callback.
// Import needs no parsing step: the read compares the ID with the decimal ISOID, so importing "42"
// finds image 42.
Resource resourceNimboIsoPrivate() {
  return Resource{
      .Schema =
          {
              {"url",
               {.Type = ValueType::kString,
                .Required = true,
                .ForceNew = true,
                .Description = "Where the service fetches the image from. A change replaces the "
                               "image; not read back, so an import takes the configured value."}},
              {"date_created",
               {.Type = ValueType::kString,
                .Computed = true,
                .Description = "Creation time, as the service reports it."}},
              {"filename",
               {.Type = ValueType::kString,
                .Computed = true,
                .Description = "The image's file name."}},
              {"size",
               {.Type = ValueType::kInt,
                .Computed = true,
                .Description = "Image size, as the service counts it."}},
              {"md5sum",
               {.Type = ValueType::kString,
                .Computed = true,
                .Description = "MD5 digest of the image, as text."}},
              {"sha512sum",
               {.Type = ValueType::kString,
                .Computed = true,
                .Description = "SHA-512 digest of the image, as text."}},
              {"status",
               {.Type = ValueType::kString,
                .Computed = true,
                .Description = "`pending` while the service fetches the image, then `complete`."}},
          },
      .Create = resourceNimboIsoPrivateCreate,
      .Read = resourceNimboIsoPrivateRead,
      .Delete = resourceNimboIsoPrivateDelete,
      .Importer = true,
      // The service does not say where an image was fetched from.
      .UnreadInputs = {"url"},
      .Description = "A private ISO image, fetched from a URL",
      .IdDescription = "The image's `ISOID`, in decimal.",
  };
}

}  // namespace nimbo
