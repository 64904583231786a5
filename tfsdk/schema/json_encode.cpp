// JSON state encoding: exact decimal numbers, every object attribute, keys
// sorted, dynamic values as {"value":...,"type":...}.
#include <exception>
#include <nlohmann/json.hpp>

#include "tfsdk/schema/codec.h"
#include "tfsdk/schema/value_path.h"

namespace tfsdk::schema {
namespace {

using internal::ValuePath;

void AppendString(std::string& out, const std::string& s) {
  // Invalid UTF-8 is replaced rather than refused: state must stay writable.
  out += nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Appends to one string while walking the value. After an error that string holds a partial
// document, which EncodeJSON discards.
class JSONEncoder {
 public:
  // slot is the type declared for this position. It differs from the value's own type when the
  // position is dynamic and the value is not, and that difference is what calls for the wrapper.
  Error Encode(std::string& out, const Value& v, const Type& slot) {
    if (v.IsUnknown()) return path_.Fail("an unknown value cannot be written as JSON");
    // A dynamic slot keeps its value's type, nulls of a known type included,
    // so that the value reads back as it was.
    if (slot.kind() == Type::Kind::kDynamic && v.type().kind() != Type::Kind::kDynamic) {
      out += "{\"value\":";
      // Passing the value's own type as the slot keeps the inner call from wrapping the same value
      // again.
      if (Error err = Encode(out, v, v.type())) return err;
      out += ",\"type\":" + v.type().ToJSON() + "}";
      return Error();
    }
    if (v.IsNull()) {
      out += "null";
      return Error();
    }
    const Type& t = v.type();
    switch (t.kind()) {
      case Type::Kind::kString:
        AppendString(out, v.AsString());
        return Error();
      case Type::Kind::kNumber: {
        const std::string text = v.AsNumber().Text();
        // These texts would go out bare, and JSON has no number literal for them.
        if (text == "+Inf" || text == "-Inf" || text == "NaN") {
          return path_.Fail("the number " + text + " cannot be written as JSON");
        }
        out += text;
        return Error();
      }
      case Type::Kind::kBool:
        out += v.AsBool() ? "true" : "false";
        return Error();
      case Type::Kind::kList:
      case Type::Kind::kSet:
      case Type::Kind::kTuple: {
        out += '[';
        for (size_t i = 0; i < v.Elements().size(); ++i) {
          if (i) out += ',';
          // The declared element type is passed on, not the element's own, so in a list of dynamic
          // each element gets its own wrapper.
          const Type& et = t.kind() == Type::Kind::kTuple ? t.elements()[i] : t.element();
          path_.PushIndex(i);
          Error err = Encode(out, v.Elements()[i], et);
          path_.Pop();
          if (err) return err;
        }
        out += ']';
        return Error();
      }
      case Type::Kind::kMap:
        return EncodeMembers(
            out, v.Attributes(), [&](const std::string&) { return t.element(); }, false);
      case Type::Kind::kObject:
        // at throws for a member that the type does not have; the catch in EncodeJSON turns that
        // into an error.
        return EncodeMembers(
            out, v.Attributes(), [&](const std::string& name) { return t.attributes().at(name); },
            true);
      case Type::Kind::kDynamic:
        out += "null";
        return Error();
    }
    return Error();
  }

 private:
  // Maps and objects are written alike; the attributes flag only chooses which kind of path step
  // an error will show.
  template <typename SlotOf>
  Error EncodeMembers(std::string& out, const std::map<std::string, Value>& members, SlotOf slot_of,
                      bool attributes) {
    out += '{';
    bool first = true;
    for (const auto& [name, e] : members) {  // std::map: sorted byte-wise
      if (!first) out += ',';
      first = false;
      AppendString(out, name);
      out += ':';
      if (attributes) {
        path_.PushAttribute(name);
      } else {
        path_.PushKey(name);
      }
      // slot_of returns a Type by value. The temporary lives until this full expression ends, so
      // the slot reference stays valid through the whole nested call.
      Error err = Encode(out, e, slot_of(name));
      path_.Pop();
      if (err) return err;
    }
    out += '}';
    return Error();
  }

  ValuePath path_;
};

}  // namespace

Result<std::string> EncodeJSON(const Value& value) {
  try {
    std::string out;
    // The value's own type is the slot here, so the outermost value is written without a wrapper.
    if (Error err = JSONEncoder().Encode(out, value, value.type())) return err;
    return out;
  } catch (const std::exception& ex) {
    return Error::New(std::string("JSON encoding failed: ") + ex.what());
  }
}

}  // namespace tfsdk::schema
