/*
 * Renders a provider schema as Markdown and splices such a section into an existing page.
 * RenderSchema drives the rendering: RenderBlock writes one level of attributes by group, Entry
 * writes each bullet, and nested blocks met on the way join a shared list that RenderSchema walks
 * to its end. The links in the bullets work only while Anchor agrees with the headings written for
 * that list. SpliceSection works on plain text and knows nothing of schemas.
 */
#include "tools/docs/schema_markdown.h"

#include <vector>

#include "tfsdk/schema/resource.h"

namespace nimbo::docs {
namespace {

using tfsdk::schema::Schema;
using tfsdk::schema::SchemaMap;
using tfsdk::schema::ValueType;

// Declared ahead because TypeName and ElemName call each other: a plain list of lists of integers
// becomes "List of List of Number".
std::string TypeName(const Schema& s);

std::string ElemName(const Schema& s) {
  if (const auto* elem = std::get_if<std::shared_ptr<const Schema>>(&s.Elem)) {
    return TypeName(**elem);
  }
  if (std::holds_alternative<std::shared_ptr<const tfsdk::schema::Resource>>(s.Elem)) {
    return "Object";
  }
  // Elem holds neither a schema nor a resource here, so the element is shown as a string.
  return "String";
}

std::string TypeName(const Schema& s) {
  switch (s.Type) {
    case ValueType::kString:
      return "String";
    case ValueType::kInt:
    case ValueType::kFloat:
      return "Number";
    case ValueType::kBool:
      return "Bool";
    case ValueType::kList:
      return tfsdk::schema::IsBlock(s) ? "Block List" : "List of " + ElemName(s);
    case ValueType::kSet:
      return tfsdk::schema::IsBlock(s) ? "Block Set" : "Set of " + ElemName(s);
    case ValueType::kMap:
      return "Map of " + ElemName(s);
  }
  return "String";
}

// The anchor that page renderers give the heading "Nested Schema for `path`":
// lower case, spaces as "-", punctuation other than "-" and "_" dropped.
std::string Anchor(const std::string& path) {
  std::string anchor = "nested-schema-for-";
  for (char c : path) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_') anchor += c;
    if (c >= 'A' && c <= 'Z') anchor += static_cast<char>(c - 'A' + 'a');
  }
  return anchor;
}

// Builds one bullet. A block list "rule" at the top level with MaxItems 1 and no description gives
// "- `rule` (Block List, Max: 1)" followed by a link to #nested-schema-for-rule.
std::string Entry(const std::string& name, const std::string& path, const Schema& s,
                  bool replacement) {
  std::string kind = TypeName(s);
  if (s.Optional && s.Computed) kind += ", Computed";
  if (s.Sensitive) kind += ", Sensitive";
  if (s.WriteOnly) kind += ", Write-only";
  if (s.ForceNew && replacement) kind += ", Forces replacement";
  if (s.MaxItems > 0) kind += ", Max: " + std::to_string(s.MaxItems);
  std::string line = "- `" + name + "` (" + kind + ")";
  if (!s.Description.empty()) line += " " + s.Description;
  if (tfsdk::schema::NestedResource(s) != nullptr) {
    line += " See [below for nested schema](#" + Anchor(path) + ").";
  }
  return line + "\n";
}

enum class Group { kRequired, kOptional, kReadOnly };

// Required is tested before Optional and whatever has neither flag is read-only, so an entry lands
// in exactly one group.
Group GroupOf(const Schema& s) {
  if (s.Required) return Group::kRequired;
  if (s.Optional) return Group::kOptional;
  return Group::kReadOnly;
}

// A block still to be rendered. `schema` is borrowed, so the schema tree must outlive the list.
struct Nested {
  std::string path;
  const SchemaMap* schema;
};

// The grouped entries of one block: "### Required" headings at the top
// level, "Required:" lines inside nested blocks. Nested blocks found on the
// way are appended to `nested`.
std::string RenderBlock(const SchemaMap& schema, const std::string& prefix, bool top,
                        bool replacement, std::vector<Nested>& nested) {
  // The order here is the order of the groups on the page.
  static const std::pair<Group, const char*> kGroups[] = {{Group::kRequired, "Required"},
                                                          {Group::kOptional, "Optional"},
                                                          {Group::kReadOnly, "Read-Only"}};
  std::string out;
  for (const auto& [group, title] : kGroups) {
    std::string entries;
    for (const auto& [name, s] : schema) {
      if (GroupOf(s) != group) continue;
      const std::string path = prefix + name;
      entries += Entry(name, path, s, replacement);
      if (const auto* r = tfsdk::schema::NestedResource(s)) nested.push_back({path, &r->Schema});
    }
    if (entries.empty()) continue;
    out += top ? "### " + std::string(title) + "\n\n" : std::string(title) + ":\n\n";
    out += entries + "\n";
  }
  return out;
}

}  // namespace

std::string RenderSchema(const SchemaMap& schema, std::string_view id_description,
                         bool replacement) {
  // Works on a copy, so that adding "id" leaves the caller's schema alone.
  SchemaMap top = schema;
  // An "id" the schema declares itself wins over the implicit one.
  if (!id_description.empty() && !top.count("id")) {
    // The framework's implicit id, listed in its place among the others.
    Schema id;
    id.Type = ValueType::kString;
    id.Computed = true;
    id.Description = std::string(id_description);
    top.emplace("id", std::move(id));
  }
  std::vector<Nested> nested;
  std::string out = "## Schema\n\n" + RenderBlock(top, "", true, replacement, nested);
  // Nested blocks are listed after the top level, each after its parent.
  for (size_t i = 0; i < nested.size(); ++i) {
    // Copied rather than referenced: RenderBlock appends to `nested`, which may reallocate and
    // leave a reference dangling. Appending also makes the order breadth-first: with blocks a and
    // b at the top and c inside a, the sections are a, b, a.c.
    const Nested n = nested[i];
    out += "### Nested Schema for `" + n.path + "`\n\n";
    out += RenderBlock(*n.schema, n.path + ".", false, replacement, nested);
  }
  while (out.size() >= 2 && out.compare(out.size() - 2, 2, "\n\n") == 0) out.pop_back();
  return out;
}

// Replaces what lies between the markers and keeps the markers and all text around them. The same
// section spliced twice gives the same page, which lets the caller detect stale pages by plain
// comparison.
tfsdk::Result<std::string> SpliceSection(std::string_view page, std::string_view section) {
  const size_t begin = page.find(kBeginMarker);
  const size_t end = page.find(kEndMarker);
  if (begin == std::string_view::npos || end == std::string_view::npos) {
    return tfsdk::Error::New("the page has no " + std::string(kBeginMarker) + " ... " +
                             std::string(kEndMarker) + " section");
  }
  if (end < begin) return tfsdk::Error::New("the end marker comes before the begin marker");
  // Starting one past the first match finds a second marker; with several sections it would be
  // unclear which one to replace.
  if (page.find(kBeginMarker, begin + 1) != std::string_view::npos ||
      page.find(kEndMarker, end + 1) != std::string_view::npos) {
    return tfsdk::Error::New("the page has more than one generated section");
  }
  std::string out(page.substr(0, begin + kBeginMarker.size()));
  out += "\n";
  out += section;
  out += "\n";
  out += page.substr(end);
  return out;
}

}  // namespace nimbo::docs
