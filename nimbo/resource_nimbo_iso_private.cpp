/*
 * Manages an ISO image through its create, read and delete callbacks, with the service's image
 * listing as the source of what state records. Create stores the new ISOID as the resource ID,
 * polls through waitForIsoAvailable until the image is complete, and hands the last image seen to
 * readIso. The read and the refresh behind the wait both list the images and pick theirs with
 * find, while delete turns the ID back into an integer. The ID has to be set before the wait or
 * the read, as both take it from the ResourceData.
 */
#include "nimbo/resource_nimbo_iso_private.h"

#include <charconv>
#include <optional>
#include <utility>

#include "nimbo/data_source_nimbo_common_schema.h"
#include "nimbo/image_waits.h"
#include "nimbo/type_descriptions.h"
#include "nimbokit/iso.h"
#include "tfsdk/log.h"
#include "tfsdk/quote.h"

namespace nimbo {
namespace {

using tfsdk::Error;
using tfsdk::schema::Meta;
using tfsdk::schema::RefreshResult;
using tfsdk::schema::ResourceData;
using tfsdk::schema::ValueType;

// The whole text as a decimal integer (an optional leading minus sign).
tfsdk::Result<int64_t> parseISOID(const std::string& text) {
  int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // Overflow is tested first, so 9223372036854775808, one past the largest int64_t, is reported as
  // out of range and not as bad syntax.
  if (ec == std::errc::result_out_of_range) {
    return Error::New("parsing " + tfsdk::Quote(text) + ": value out of range");
  }
  // from_chars stops at the first character that does not fit, so ptr must have reached the end:
  // "12a" yields 12 but leaves ptr at the "a" and fails. A leading space or plus sign fails
  // through ec.
  if (text.empty() || ec != std::errc() || ptr != end) {
    return Error::New("parsing " + tfsdk::Quote(text) + ": invalid syntax");
  }
  return value;
}

// The listed image whose ISOID, in decimal, is `id`.
std::optional<nimbokit::ISO> find(std::vector<nimbokit::ISO>& images, const std::string& id) {
  for (auto& image : images) {
    // The comparison is between texts, so an ID such as "007" does not match ISOID 7. The match is
    // moved out of the vector, and the caller must not use that element again.
    if (std::to_string(image.ISOID) == id) return std::move(image);
  }
  return std::nullopt;
}

// Serves both outcomes of readIso, the listed image and the one kept from the create, so the two
// fill the same attributes. The url is left untouched.
void setIso(ResourceData& d, const nimbokit::ISO& iso) {
  d.Set("date_created", iso.DateCreated);
  d.Set("filename", iso.FileName);
  d.Set("size", iso.Size);
  d.Set("md5sum", iso.MD5Sum);
  d.Set("sha512sum", iso.SHA512Sum);
  d.Set("status", iso.Status);
}

// Lists the images and records the one with the resource's ID. A missing
// image is gone (the ID is cleared) unless `created` is given: then the
// create's own values are kept for the next refresh to complete.
Error readIso(ResourceData& d, const Meta& meta, const nimbokit::ISO* created) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  auto images = (*client)->ISO->List(requestContext(d));
  // A failed listing returns before the ID is touched, so only a listing that succeeded can drop
  // the image from state.
  if (!images.ok()) {
    return Error::New("Error getting ISO " + d.Id() + " : " + images.error().message());
  }
  auto iso = find(*images, d.Id());
  if (iso) {
    setIso(d, *iso);
  } else if (created != nullptr) {
    tfsdk::Log("[WARN] ISO (" + d.Id() + ") is not listed yet; keeping what the create returned");
    setIso(d, *created);
  } else {
    tfsdk::Log("[WARN] Removing ISO (" + d.Id() + ") because it is gone");
    d.SetId("");
  }
  return {};
}

Error resourceNimboIsoPrivateRead(ResourceData& d, const Meta& meta) {
  return readIso(d, meta, nullptr);
}

Error resourceNimboIsoPrivateCreate(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  tfsdk::Log("[INFO] Creating new ISO");
  auto created = (*client)->ISO->CreateFromURL(requestContext(d), d.GetString("url"));
  if (!created.ok()) return Error::New("Error creating ISO : " + created.error().message());
  // The refresh used by the wait copies d.Id() when it is built, so the ID must be in place by
  // now.
  d.SetId(std::to_string(created->ISOID));

  auto done = waitForIsoAvailable(d, "complete", {"pending"}, "status", meta);
  if (!done.ok()) {
    return Error::New("Error while waiting for ISO " + d.Id() +
                      " to be completed: " + done.error().message());
  }
  // any_cast on a pointer gives null instead of throwing when the result holds no ISO, and the
  // create's reply is used then. The image seen by the wait is preferred because it is newer. Both
  // objects live until readIso returns, which only borrows the pointer.
  const auto* seen = std::any_cast<nimbokit::ISO>(&*done);
  return readIso(d, meta, seen != nullptr ? seen : &*created);
}

Error resourceNimboIsoPrivateDelete(ResourceData& d, const Meta& meta) {
  tfsdk::Log("[INFO] Deleting iso : " + d.Id());
  // The ID is parsed before the client is fetched, so a malformed one fails without any request.
  auto id = parseISOID(d.Id());
  if (!id.ok()) {
    return Error::New("Error occuring while retreiving ISO id : " + id.error().message());
  }
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  if (auto err = (*client)->ISO->Delete(requestContext(d), *id)) {
    return Error::New("Error destroying ISO " + std::to_string(*id) + " : " + err.message());
  }
  return {};
}

}  // namespace

// The returned function holds the ID, meta and the request context by value and no reference to d,
// so a later SetId does not change which image it looks for. Each call lists the images afresh.
tfsdk::schema::StateRefreshFunc newIsoStateRefresh(ResourceData& d, const Meta& meta) {
  return [id = d.Id(), meta, context = requestContext(d)]() -> RefreshResult {
    tfsdk::Log("[INFO] Creating Private ISO");
    auto client = apiClient(meta);
    if (!client.ok()) return {{}, "", client.error()};
    auto images = (*client)->ISO->List(context);
    if (!images.ok()) {
      return {{}, "", Error::New("Error retrieving ISO " + id + " : " + images.error().message())};
    }
    auto iso = find(*images, id);
    if (!iso) return {};  // not listed (yet): the wait counts a miss
    tfsdk::Log("[INFO] The ISO Status is " + iso->Status);
    // The status is copied before the image is moved into the any; the initializers below run left
    // to right, so reading iso->Status there would read a moved-from string.
    std::string state = iso->Status;
    return {std::any(std::move(*iso)), std::move(state), {}};
  };
}

tfsdk::Result<std::any> waitForIsoAvailable(ResourceData& d, const std::string& target,
                                            const std::vector<std::string>& pending,
                                            const std::string& attribute, const Meta& meta) {
  tfsdk::Log("[INFO] Waiting for ISO (" + d.Id() + ") to have " + attribute + " of " + target);
  return imageWait(d, target, pending, newIsoStateRefresh(d, meta)).WaitForState();
}

tfsdk::schema::Resource resourceNimboIsoPrivate() {
  using K = ImageAttr;
  const auto S = ValueType::kString;
  tfsdk::schema::Resource r;
  r.Schema = {
      {"url", imageAttribute(S, K::kRequiredNew)},
      {"date_created", imageAttribute(S, K::kComputed)},
      {"filename", imageAttribute(S, K::kComputed)},
      {"size", imageAttribute(ValueType::kInt, K::kComputed)},
      {"md5sum", imageAttribute(S, K::kComputed)},
      {"sha512sum", imageAttribute(S, K::kComputed)},
      {"status", imageAttribute(S, K::kComputed)},
  };
  describeAttributes(
      r.Schema,
      {
          {"url",
           "Where the service fetches the image from. A change replaces the image; not read back, "
           "so an import takes the configured value."},
          {"date_created", "Creation time, as the service reports it."},
          {"filename", "The image's file name."},
          {"size", "Image size, as the service counts it."},
          {"md5sum", "MD5 digest of the image, as text."},
          {"sha512sum", "SHA-512 digest of the image, as text."},
          {"status", "`pending` while the service fetches the image, then `complete`."},
      });
  r.Create = resourceNimboIsoPrivateCreate;
  r.Read = resourceNimboIsoPrivateRead;
  r.Delete = resourceNimboIsoPrivateDelete;
  r.Importer = true;
  // The service does not say where an image was fetched from.
  r.UnreadInputs = {"url"};
  return r;
}

}  // namespace nimbo
