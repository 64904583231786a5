#include "tfsdk/schema/meta.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace tfsdk::schema {
namespace {

// The readable name of a type, as the compiler's runtime spells it.
std::string TypeName(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> name(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

}  // namespace

Error Meta::WrongType(const std::type_info& held, const std::type_info& wanted) {
  return Error::New("internal error in the provider: its shared value is a " + TypeName(held) +
                    ", not a " + TypeName(wanted));
}

}  // namespace tfsdk::schema
