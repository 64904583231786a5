// Form fields and query fields: a mapping from field name to a list of values.
//
// Encode() writes the fields as name=value pairs joined by "&", sorted by name
// in byte order; several values under one name give one pair each, in the
// order they were added. Names and values are escaped as in query strings:
// letters, digits and "-", "_", ".", "~" stay, a space becomes "+", every
// other byte becomes "%XX" with upper-case hexadecimal digits.
//
// Thread safety: a plain value; const methods may run concurrently.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace nimbokit {

class Values {
 public:
  // Appends a value under `name`.
  void Add(std::string name, std::string value);
  // Replaces every value under `name` by the one value.
  void Set(std::string name, std::string value);
  void Del(const std::string& name);
  // The first value under `name`, or "" when there is none.
  std::string Get(const std::string& name) const;
  bool Has(const std::string& name) const;
  bool empty() const { return fields_.empty(); }
  const std::map<std::string, std::vector<std::string>>& fields() const { return fields_; }

  std::string Encode() const;

 private:
  // std::string orders by unsigned byte values, which is the order Encode needs.
  std::map<std::string, std::vector<std::string>> fields_;
};

// Escapes one name or value for a form body or query string.
std::string QueryEscape(std::string_view text);

// Reads an encoded query string back into fields. Pairs whose escapes are
// malformed are skipped, the way a lenient server would.
Values ParseQuery(std::string_view query);

}  // namespace nimbokit
