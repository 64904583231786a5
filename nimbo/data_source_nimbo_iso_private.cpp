/*
 * Selects one private ISO image by filter and exposes its file name, size, digests and status. The
 * read passes the client's private image list to selectOne, then copies the one remaining record
 * into the attributes declared below. The error prefix tells a failure here from one in the public
 * ISO lookup.
 */
#include "nimbo/data_source_nimbo_iso_private.h"

#include <string>

#include "nimbo/data_source_nimbo_common_schema.h"
#include "nimbo/type_descriptions.h"

namespace nimbo {
namespace {

using tfsdk::schema::Meta;
using tfsdk::schema::ResourceData;
using tfsdk::schema::ValueType;

// The ID is written only after selectOne has returned exactly one record; no match and several
// matches both end as errors.
tfsdk::Error dataSourceNimboIsoPrivateRead(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  auto iso = selectOne(
      d,
      [&](const nimbokit::Context&) {
        // The context handed in is ignored and an equal one is built from the same stop token, so
        // a stop request from the host still reaches the listing.
        return (*client)->ISO->List(nimbokit::Context(d.StopToken()));
      },
      "Error getting private ISOs: ", TooMany::kPlain);
  if (!iso.ok()) return iso.error();
  // The record's ID is a number while the data source's ID is text, so 42 becomes "42".
  d.SetId(std::to_string(iso->ISOID));
  d.Set("date_created", iso->DateCreated);
  d.Set("filename", iso->FileName);
  d.Set("size", iso->Size);
  d.Set("md5sum", iso->MD5Sum);
  d.Set("sha512sum", iso->SHA512Sum);
  d.Set("status", iso->Status);
  return {};
}

}  // namespace

tfsdk::schema::Resource dataSourceNimboIsoPrivate() {
  tfsdk::schema::Resource r;
  r.Read = dataSourceNimboIsoPrivateRead;
  // Filters compare the JSON keys of the ISO record, which need not be spelled like the attributes
  // listed here.
  r.Schema = {
      {"filter", dataSourceFiltersSchemaOf<nimbokit::ISO>()},
      {"date_created", computedAttribute(ValueType::kString)},
      {"filename", computedAttribute(ValueType::kString)},
      {"size", computedAttribute(ValueType::kInt)},
      {"md5sum", computedAttribute(ValueType::kString)},
      {"sha512sum", computedAttribute(ValueType::kString)},
      {"status", computedAttribute(ValueType::kString)},
  };
  describeAttributes(
      r.Schema,
      {
          {"date_created", "Creation time, as the service reports it."},
          {"filename", "The image's file name."},
          {"size", "Image size, as the service counts it."},
          {"md5sum", "MD5 digest of the image, as text."},
          {"sha512sum", "SHA-512 digest of the image, as text."},
          {"status", "`pending` while the service fetches the image, then `complete`."},
      });
  return r;
}

}  // namespace nimbo
