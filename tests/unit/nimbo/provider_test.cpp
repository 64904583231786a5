// The provider's tables of types: every resource and data-source type is
// registered, described, and has its page under docs/ and its row in the
// README's table; every attribute and block of the provider's configuration
// and of every type carries a description, so `terraform providers schema
// -json`, editors and the generated docs have something to show.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "nimbo/provider.h"
#include "tfsdk/schema/resource.h"

namespace nimbo {
namespace {

// The exact set expected in three places: the provider's map, the README row and the pages under
// docs/resources. A new resource type therefore needs its name here as well as in each of those.
const std::set<std::string> kResources = {
    "nimbo_bare_metal_server",
    "nimbo_block_storage",
    "nimbo_dns_domain",
    "nimbo_dns_record",
    "nimbo_firewall_group",
    "nimbo_firewall_rule",
    "nimbo_iso_private",
    "nimbo_network",
    "nimbo_reserved_ip",
    "nimbo_server",
    "nimbo_snapshot",
    "nimbo_snapshot_from_url",
    "nimbo_ssh_key",
    "nimbo_startup_script",
    "nimbo_user",
};

// Kept apart from the resources because a name may be in both sets, as `nimbo_server` is, and each
// kind has its own map, README row and docs folder.
const std::set<std::string> kDataSources = {
    "nimbo_account",
    "nimbo_api_key",
    "nimbo_application",
    "nimbo_backup",
    "nimbo_bare_metal_plan",
    "nimbo_bare_metal_server",
    "nimbo_block_storage",
    "nimbo_dns_domain",
    "nimbo_firewall_group",
    "nimbo_iso_private",
    "nimbo_iso_public",
    "nimbo_network",
    "nimbo_os",
    "nimbo_plan",
    "nimbo_region",
    "nimbo_reserved_ip",
    "nimbo_server",
    "nimbo_snapshot",
    "nimbo_ssh_key",
    "nimbo_startup_script",
    "nimbo_user",
};

// Reduces a map to its keys, so that a comparison ignores the map's order and a failure prints
// names only.
template <typename Map>
std::set<std::string> NamesOf(const Map& map) {
  std::set<std::string> names;
  for (const auto& [name, type] : map) names.insert(name);
  return names;
}

// A file that cannot be opened yields an empty string rather than an error, so a missing page
// shows up as a failed title or name check in the caller.
std::string ReadSource(const std::string& relative) {
  std::ifstream in(std::filesystem::path(NIMBO_SOURCE_DIR) / relative);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Comparing whole sets fails both ways: for an expected type that is not registered and for a
// registered type that is not listed above.
TEST(ProviderTypes, EveryTypeIsRegisteredAndDescribed) {
  const auto provider = Provider();
  EXPECT_EQ(NamesOf(provider.ResourcesMap), kResources);
  EXPECT_EQ(NamesOf(provider.DataSourcesMap), kDataSources);
  for (const auto& [name, r] : provider.ResourcesMap) {
    EXPECT_FALSE(r.Description.empty()) << name;
    EXPECT_FALSE(r.IdDescription.empty()) << name;
  }
  for (const auto& [name, r] : provider.DataSourcesMap) {
    EXPECT_FALSE(r.Description.empty()) << name;
    EXPECT_FALSE(r.IdDescription.empty()) << name;
  }
}

// The `nimbo_...` names quoted on the README's table row that starts with
// `row` ("| Resources |").
std::set<std::string> NamesInReadmeRow(const std::string& readme, const std::string& row) {
  std::set<std::string> names;
  std::istringstream lines(readme);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with(row)) continue;
    for (size_t open = line.find("`nimbo_"); open != std::string::npos;
         open = line.find("`nimbo_", open)) {
      // The search starts one past the opening backquote, which would otherwise be found again. In
      // "| Resources | `nimbo_user` |" open is 14 and close is 25, so the name is the 10
      // characters from 15.
      const size_t close = line.find('`', open + 1);
      if (close == std::string::npos) break;
      names.insert(line.substr(open + 1, close - open - 1));
      // Resumes after the closing backquote, so that it cannot be taken for the start of another
      // name.
      open = close + 1;
    }
  }
  return names;
}

// Whether `page` has a title line for `name`: "# nimbo_x", possibly followed
// by more words ("# nimbo_x (Resource)"), but not "# nimbo_x_y".
bool HasTitle(const std::string& page, const std::string& name) {
  // The leading newline ties the heading to the start of a line and keeps "## nimbo_x" from
  // matching; the title therefore needs a line before it.
  const std::string title = "\n# " + name;
  for (size_t at = page.find(title); at != std::string::npos; at = page.find(title, at + 1)) {
    const size_t end = at + title.size();
    // Looking for `nimbo_snapshot` also hits "# nimbo_snapshot_from_url"; the underscore after the
    // match rejects that one and the loop goes on to the next.
    if (end == page.size() || page[end] == '\n' || page[end] == ' ') return true;
  }
  return false;
}

TEST(ProviderTypes, TheReadmeTableListsEveryTypeInItsRow) {
  const std::string readme = ReadSource("README.md");
  EXPECT_EQ(NamesInReadmeRow(readme, "| Resources |"), kResources);
  EXPECT_EQ(NamesInReadmeRow(readme, "| Data sources |"), kDataSources);
}

TEST(ProviderTypes, EveryTypeHasItsDocsPageAndProviderPageEntry) {
  const std::string index = ReadSource("docs/index.md");
  // The pairs hold pointers so that the sets are not copied into the list.
  for (const auto& [names, folder] :
       {std::pair{&kResources, "resources"}, std::pair{&kDataSources, "data-sources"}}) {
    for (const std::string& name : *names) {
      // Dropping the 6 characters of "nimbo_" gives the file name: the resource `nimbo_server` is
      // expected at docs/resources/server.md.
      const std::string page = std::string("docs/") + folder + "/" + name.substr(6) + ".md";
      EXPECT_TRUE(HasTitle(ReadSource(page), name)) << page;
      // The backquotes on both sides make this a whole-name match. A name that is both a resource
      // and a data source is satisfied by a single mention.
      EXPECT_NE(index.find("`" + name + "`"), std::string::npos) << name;
    }
  }
}

using tfsdk::schema::SchemaMap;

// Appends "owner: path" for every undescribed attribute or block of `schema`.
void CollectMissing(const std::string& owner, const SchemaMap& schema, const std::string& prefix,
                    std::vector<std::string>& missing) {
  for (const auto& [name, s] : schema) {
    const std::string path = prefix + name;
    if (s.Description.empty()) missing.push_back(owner + ": " + path);
    // A block without a description is still descended into, so its own gap and those of its
    // children are all reported, the children with dotted paths such as "filter.name".
    if (const auto* nested = tfsdk::schema::NestedResource(s)) {
      CollectMissing(owner, nested->Schema, path + ".", missing);
    }
  }
}

std::string Lines(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) out += "  " + item + "\n";
  return out;
}

TEST(Descriptions, EveryAttributeAndBlockOfEveryTypeIsDescribed) {
  const tfsdk::schema::Provider provider = Provider();
  // Gaps are gathered from the provider and all its types before the single check at the end, so
  // one run lists them all.
  std::vector<std::string> missing;
  CollectMissing("provider", provider.Schema, "", missing);
  for (const auto& [name, r] : provider.ResourcesMap) {
    const std::string owner = "resource " + name;
    if (r.Description.empty()) missing.push_back(owner + ": (the type)");
    // The id's description is held beside the Schema map, not in it, so CollectMissing would not
    // see it.
    if (r.IdDescription.empty()) missing.push_back(owner + ": id");
    CollectMissing(owner, r.Schema, "", missing);
  }
  for (const auto& [name, r] : provider.DataSourcesMap) {
    const std::string owner = "data source " + name;
    if (r.Description.empty()) missing.push_back(owner + ": (the type)");
    if (r.IdDescription.empty()) missing.push_back(owner + ": id");
    CollectMissing(owner, r.Schema, "", missing);
  }
  EXPECT_TRUE(missing.empty()) << missing.size() << " without a description:\n" << Lines(missing);
}

}  // namespace
}  // namespace nimbo
