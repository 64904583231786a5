// Meta: the provider's shared value, made once by the provider's configure
// function and handed to every callback.
//
// It holds one object of the provider's own type, or nothing (before
// configure, or when the provider has no configure function). Reading it
// back is a checked cast: As<T>() gives the object only when it is a T.
//
//   Result<Meta> configure(ResourceData& d) { return Meta::Of(std::make_shared<Client>(...)); }
//   auto client = meta.As<Client>();   // Result<Client*>
//   if (!client.ok()) return client.error();
//
// Thread safety: a Meta is set once and then only read; As() may be called
// from several threads at once. The object it holds must be safe to share.
#pragma once

#include <memory>
#include <string>
#include <typeinfo>

#include "tfsdk/result.h"

namespace tfsdk::schema {

class Meta {
 public:
  Meta() = default;  // holds nothing

  template <typename T>
  static Meta Of(std::shared_ptr<T> object) {
    Meta m;
    if (object) {
      m.type_ = &typeid(T);
      m.object_ = std::move(object);
    }
    return m;
  }

  bool empty() const { return object_ == nullptr; }

  // The object when it is a T. Fails with "the provider is not configured"
  // when the Meta holds nothing, and names both types when it holds another.
  template <typename T>
  Result<T*> As() const {
    if (!object_) return Error::New("the provider is not configured");
    if (*type_ != typeid(T)) return WrongType(*type_, typeid(T));
    return static_cast<T*>(object_.get());
  }

 private:
  static Error WrongType(const std::type_info& held, const std::type_info& wanted);

  const std::type_info* type_ = nullptr;
  std::shared_ptr<void> object_;
};

}  // namespace tfsdk::schema
