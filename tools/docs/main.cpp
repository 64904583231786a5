// nimbo-docs: writes the schema section of every page under docs/ from the
// provider definition, or with --check reports the pages that differ from
// what it would write.
//
//   nimbo-docs DOCS_DIR           rewrite the generated sections
//   nimbo-docs --check DOCS_DIR   exit 1 when a page is out of date
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "nimbo/provider.h"
#include "tools/docs/schema_markdown.h"

namespace {

namespace fs = std::filesystem;

// One page to refresh: `relative` is joined to the docs directory, and `section` is the text that
// goes between the page's markers.
struct Page {
  std::string relative;  // "resources/server.md"
  std::string section;
};

// "nimbo_server" -> "server".
std::string ShortName(const std::string& type_name) {
  const std::string prefix = "nimbo_";
  // Searching backwards from position 0 can match only at the very start, so a name without the
  // prefix comes back whole.
  return type_name.rfind(prefix, 0) == 0 ? type_name.substr(prefix.size()) : type_name;
}

// Builds every section in memory from a single provider definition; no page is read or written
// here.
std::vector<Page> Pages() {
  const tfsdk::schema::Provider provider = nimbo::Provider();
  std::vector<Page> pages;
  // The empty id description keeps RenderSchema from adding an "id" entry to the provider's own
  // page.
  pages.push_back({"index.md", nimbo::docs::RenderSchema(provider.Schema, "")});
  for (const auto& [name, r] : provider.ResourcesMap) {
    pages.push_back({"resources/" + ShortName(name) + ".md",
                     nimbo::docs::RenderSchema(r.Schema, r.IdDescription)});
  }
  for (const auto& [name, r] : provider.DataSourcesMap) {
    // The last argument drops the "Forces replacement" note for data sources.
    pages.push_back({"data-sources/" + ShortName(name) + ".md",
                     nimbo::docs::RenderSchema(r.Schema, r.IdDescription, false)});
  }
  return pages;
}

// Binary mode keeps line endings as they are, since main compares the whole text to decide whether
// a page changed.
bool ReadFile(const fs::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  out = text.str();
  return true;
}

bool WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

int Usage() {
  std::cerr << "usage: nimbo-docs [--check] DOCS_DIR\n";
  return 2;
}

}  // namespace

// Returns 0 when no page failed, 1 when at least one did and 2 for bad arguments. A failing page
// is counted and skipped, so one run reports them all.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  bool check = false;
  // The flag is recognised only in first place: "DOCS_DIR --check" leaves two arguments and ends
  // in the usage text.
  if (!args.empty() && args.front() == "--check") {
    check = true;
    args.erase(args.begin());
  }
  if (args.size() != 1) return Usage();
  const fs::path docs = args.front();

  int failures = 0;
  for (const Page& page : Pages()) {
    const fs::path path = docs / page.relative;
    // Messages say "docs/" whatever directory was passed in.
    const std::string shown = "docs/" + page.relative;
    std::string text;
    if (!ReadFile(path, text)) {
      std::cerr << shown << ": missing; write the page with a schema section between "
                << nimbo::docs::kBeginMarker << " and " << nimbo::docs::kEndMarker << "\n";
      ++failures;
      continue;
    }
    auto updated = nimbo::docs::SpliceSection(text, page.section);
    if (!updated.ok()) {
      std::cerr << shown << ": " << updated.error().message() << "\n";
      ++failures;
      continue;
    }
    // A page that is already current is not rewritten, so a second run changes nothing.
    if (*updated == text) continue;
    if (check) {
      std::cerr << shown << " is out of date with the provider's schema: run scripts/docs\n";
      ++failures;
    } else if (!WriteFile(path, *updated)) {
      std::cerr << shown << ": cannot write\n";
      ++failures;
    } else {
      std::cout << "updated " << shown << "\n";
    }
  }
  return failures == 0 ? 0 : 1;
}
