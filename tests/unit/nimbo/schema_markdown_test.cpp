/*
 * Pins down the two steps that put a schema into a docs page: RenderSchema turns attributes and
 * blocks into Markdown, and SpliceSection puts text between a page's begin and end markers. Both
 * are compared with complete expected strings, so a change in spacing or order fails too.
 */
#include "tools/docs/schema_markdown.h"

#include <gtest/gtest.h>

#include "tfsdk/schema/resource.h"

namespace nimbo::docs {
namespace {

using tfsdk::schema::Schema;
using tfsdk::schema::ValueType;

// Leaves the flags and Elem at their defaults; each test sets only what its entry needs.
Schema Attr(ValueType type, std::string description) {
  Schema s;
  s.Type = type;
  s.Description = std::move(description);
  return s;
}

TEST(RenderSchema, GroupsEntriesAndListsNestedBlocksAfterTheTopLevel) {
  Schema region = Attr(ValueType::kInt, "Region ID.");
  region.Required = true;
  region.ForceNew = true;
  // Both optional and computed: it must be listed under Optional, not Read-Only, and still be
  // marked Computed.
  Schema label = Attr(ValueType::kString, "Label.");
  label.Optional = true;
  label.Computed = true;
  Schema password = Attr(ValueType::kString, "Password.");
  password.Computed = true;
  password.Sensitive = true;
  Schema ips = Attr(ValueType::kList, "Addresses.");
  ips.Computed = true;
  // The element is a map with no element type of its own, which has to come out as "List of Map of
  // String"; its empty description is not printed.
  ips.Elem = tfsdk::schema::ElemSchema(Attr(ValueType::kMap, ""));
  Schema name = Attr(ValueType::kString, "Key.");
  name.Required = true;
  Schema values = Attr(ValueType::kList, "Values.");
  values.Optional = true;
  tfsdk::schema::Resource block;
  block.Schema = {{"name", name}, {"values", values}};
  Schema filter = Attr(ValueType::kSet, "Filters.");
  filter.Optional = true;
  filter.ForceNew = true;
  filter.Elem = tfsdk::schema::ElemResource(block);

  // Passed out of alphabetical order on purpose of the check below: `filter` must precede `label`,
  // and `id`, which comes from the separate second argument, must fall between `default_password`
  // and `ips`.
  const std::string out = RenderSchema({{"region_id", region},
                                        {"label", label},
                                        {"default_password", password},
                                        {"ips", ips},
                                        {"filter", filter}},
                                       "The ID.");
  EXPECT_EQ(out,
            "## Schema\n\n"
            "### Required\n\n"
            "- `region_id` (Number, Forces replacement) Region ID.\n\n"
            "### Optional\n\n"
            "- `filter` (Block Set, Forces replacement) Filters. See [below for nested "
            "schema](#nested-schema-for-filter).\n"
            "- `label` (String, Computed) Label.\n\n"
            "### Read-Only\n\n"
            "- `default_password` (String, Sensitive) Password.\n"
            "- `id` (String) The ID.\n"
            "- `ips` (List of Map of String) Addresses.\n\n"
            "### Nested Schema for `filter`\n\n"
            "Required:\n\n"
            "- `name` (String) Key.\n\n"
            "Optional:\n\n"
            "- `values` (List of String) Values.\n");
}

// A page needs exactly one begin marker followed by one end marker. Missing, reversed or repeated
// markers must fail, while two adjacent markers are accepted and gain the line breaks around the
// new text.
TEST(SpliceSection, ReplacesOnlyTheMarkedSection) {
  const std::string begin(kBeginMarker), end(kEndMarker);
  struct Case {
    std::string page;
    std::string want;  // "" when the splice must fail
  } cases[] = {
      {"intro\n" + begin + "\nold\nlines\n" + end + "\n## Import\n",
       "intro\n" + begin + "\nNEW\n" + end + "\n## Import\n"},
      {"intro\n" + begin + end, "intro\n" + begin + "\nNEW\n" + end},
      {"no markers at all\n", ""},
      {"intro\n" + begin + "\nold\n", ""},
      {end + "\n" + begin + "\n", ""},
      {begin + "\n" + end + "\n" + begin + "\n" + end + "\n", ""},
  };
  for (const Case& c : cases) {
    auto got = SpliceSection(c.page, "NEW");
    if (c.want.empty()) {
      EXPECT_FALSE(got.ok()) << c.page;
    } else {
      // ASSERT rather than EXPECT, because the next line dereferences the result.
      ASSERT_TRUE(got.ok()) << c.page << ": " << got.error().message();
      EXPECT_EQ(*got, c.want);
    }
  }
}

}  // namespace
}  // namespace nimbo::docs
