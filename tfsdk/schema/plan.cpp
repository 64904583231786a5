/*
 * Computes the planned value of a managed object from its prior value and its configuration, and
 * finds the top-level attributes whose change replaces it. PlanChange drives the work: PlanObject
 * walks the schema and hands nested blocks to PlanBlock, which pairs config elements with prior
 * ones and calls PlanObject again for each pair. When an update differs from the prior object,
 * ApplyUpdateRules then makes computed attributes unknown, and replacement is judged only after
 * that, on the final plan. No state is kept between calls. CheckUpdateRules stands apart and
 * checks a resource's declarations against its schema.
 */
#include "tfsdk/schema/plan.h"

#include <vector>

#include "tfsdk/schema/lowering.h"
#include "tfsdk/schema/object_util.h"
#include "tfsdk/schema/plan_diff.h"
#include "tfsdk/schema/resource.h"

namespace tfsdk::schema {

// DefaultFunc runs only when Default is unset. An error and an empty optional mean different
// things here: the first is a failing function or a value that does not fit the type, the second
// is no default at all.
Result<std::optional<Value>> DefaultOf(const Schema& s) {
  std::optional<Value> d;
  if (s.Default) {
    d = *s.Default;
  } else if (s.DefaultFunc) {
    auto r = s.DefaultFunc();
    if (!r.ok()) return r.error();
    d = *r;
  }
  // A null default counts as none, so PlanObject goes on to its computed or plain null case.
  if (!d || d->IsNull()) return std::optional<Value>();
  auto c = Conform(*d, AttributeType(s));
  if (!c.ok()) return Error::New("invalid default value: " + c.error().message());
  return std::optional<Value>(*c);
}

namespace {

// Declared ahead because PlanBlock and PlanObject call each other.
Result<Value> PlanObject(const SchemaMap& schema, const Value& prior, const Value& config);

// A null from AttrOf can stand for a missing attribute, so it is rebuilt with the type the schema
// gives.
Value TypedAttr(const Value& object, const std::string& name, const Schema& s) {
  const Value& v = AttrOf(object, name);
  if (v.IsNull()) return Value::Null(AttributeType(s));
  return v;
}

// Whether a config element and a prior element of a set block describe the
// same element: equal in every attribute the user writes.
bool SameSetElement(const SchemaMap& schema, const Value& prior, const Value& config) {
  for (const auto& [name, s] : schema) {
    // Nested blocks are not compared. Elements that differ only there still pair up, and
    // PlanObject plans the difference as a change of the paired element.
    if (IsBlock(s) || WireComputed(s)) continue;
    const Value& c = AttrOf(config, name);
    // An unknown config value cannot be shown to equal the stored one, so the element counts as
    // new.
    if (!c.IsWhollyKnown() || !(c == AttrOf(prior, name))) return false;
  }
  return true;
}

// List elements pair by index, set elements by SameSetElement. An element without a partner gets a
// null prior and is planned like a create: with 2 prior and 3 configured list elements, the third
// has its computed attributes unknown.
Result<Value> PlanBlock(const Schema& s, const Value& prior, const Value& config) {
  if (config.IsUnknown()) return config;  // a dynamic block with unknown for_each
  const SchemaMap& nested = NestedResource(s)->Schema;
  const Type& type = config.type();
  const bool have_prior = !prior.IsNull() && !prior.IsUnknown();
  std::vector<Value> elems;
  if (!config.IsNull()) {
    // Each prior element may be taken once. If two config elements match a single prior one, the
    // first gets it and the second is planned as new.
    std::vector<bool> used(have_prior ? prior.Length() : 0, false);
    const auto& cfg = config.Elements();
    for (size_t i = 0; i < cfg.size(); ++i) {
      Value p = Value::Null(type.element());
      if (have_prior && s.Type == ValueType::kList) {
        if (i < prior.Length()) p = prior.Elements()[i];
      } else if (have_prior) {
        for (size_t j = 0; j < prior.Length(); ++j) {
          if (!used[j] && SameSetElement(nested, prior.Elements()[j], cfg[i])) {
            used[j] = true;
            p = prior.Elements()[j];
            break;
          }
        }
      }
      auto e = PlanObject(nested, p, cfg[i]);
      if (!e.ok()) return e.error();
      elems.push_back(std::move(*e));
    }
  }
  // A null config leaves elems empty, so the block is planned as an empty collection rather than
  // null.
  Value planned = s.Type == ValueType::kSet ? Value::Set(type.element(), std::move(elems))
                                            : Value::List(type.element(), std::move(elems));
  if (have_prior && planned == prior) return prior;
  return planned;
}

// The first pass settles what configuration and defaults decide and records whether anything
// differs. Computed attributes wait for a second pass, which only a create or a changed object
// reaches.
Result<Value> PlanObject(const SchemaMap& schema, const Value& prior, const Value& config) {
  const Type type = ObjectType(schema);
  const bool create = prior.IsNull() || prior.IsUnknown();
  std::map<std::string, Value> attrs;
  std::vector<std::string> deferred;  // computed, left null in config
  bool changed = false;
  for (const auto& [name, s] : schema) {
    const Value& c = AttrOf(config, name);
    const Value& r = create ? Value::Null(AttributeType(s)) : AttrOf(prior, name);
    Value p;
    if (IsBlock(s)) {
      auto b = PlanBlock(s, r, c);
      if (!b.ok()) return b.error();
      p = std::move(*b);
    } else if (c.IsUnknown()) {
      p = c;
    } else if (!c.IsNull()) {
      p = (!create && c == r) ? r : c;
    } else {
      auto d = DefaultOf(s);
      if (!d.ok()) return d.error();
      if (d->has_value()) {
        // A default is compared like a configured value: with 30 stored and a default of 60, an
        // attribute left out of the configuration is planned as 60 and counts as a change.
        p = (!create && **d == r) ? r : **d;
      } else if (WireComputed(s)) {
        deferred.push_back(name);
        continue;
      } else {
        p = Value::Null(AttributeType(s));
      }
    }
    // Deferred attributes have already left the loop, so a computed value alone cannot mark the
    // object as changed.
    if (!create && !(p == r)) changed = true;
    attrs.emplace(name, std::move(p));
  }
  // Handing back prior itself also makes PlanChange skip the update rules.
  if (!create && !changed) return prior;
  for (const auto& name : deferred) {
    // A new object learns its computed values at apply; an update keeps
    // them unless the resource declares otherwise (ApplyUpdateRules).
    attrs.emplace(name, create ? Value::Unknown(AttributeType(schema.at(name)))
                               : TypedAttr(prior, name, schema.at(name)));
  }
  return Value::Object(type, std::move(attrs));
}

// The declared effects of an update on its computed attributes.
Result<Value> ApplyUpdateRules(const SchemaMap& schema, const Resource& resource,
                               const Value& prior, Value planned, const Value& config) {
  // Effects write to this copy while the lambda below keeps reading planned. An attribute made
  // unknown by one effect therefore does not fire another effect that lists it in When.
  std::map<std::string, Value> attrs = planned.Attributes();
  auto changes = [&](const std::string& name) {
    const Value& p = AttrOf(planned, name);
    return !p.IsWhollyKnown() || !(p == AttrOf(prior, name));
  };
  for (const UpdateEffect& effect : resource.UpdateEffects) {
    bool fires = false;
    for (const auto& when : effect.When) fires = fires || changes(when);
    if (!fires) continue;
    for (const auto& name : effect.Alters) {
      auto s = schema.find(name);
      if (s == schema.end() || !WireComputed(s->second)) continue;
      // A value set in the configuration stands, even when an effect names the attribute.
      if (!AttrOf(config, name).IsNull()) continue;
      attrs[name] = Value::Unknown(AttributeType(s->second));
    }
  }
  planned = Value::Object(planned.type(), std::move(attrs));
  if (!resource.CustomizeDiff) return planned;
  // The effects are already in planned, so CustomizeDiff sees the attributes they made unknown.
  PlanDiff diff(schema, prior, planned, config);
  if (Error err = resource.CustomizeDiff(diff)) return err;
  return diff.Planned();
}

// The values of a block's replacing attributes, element by element, so that
// a block change only replaces when one of them differs.
Type ProjectionType(const SchemaMap& schema) {
  // Blocks are kept at every level and other attributes only with ForceNew: for a block with a
  // replacing size and a plain label, the element type holds just size.
  std::map<std::string, Type> types;
  for (const auto& [name, s] : schema) {
    if (IsBlock(s)) {
      Type et = ProjectionType(NestedResource(s)->Schema);
      types.emplace(name, s.Type == ValueType::kSet ? Type::Set(et) : Type::List(et));
    } else if (s.ForceNew) {
      types.emplace(name, AttributeType(s));
    }
  }
  return Type::Object(std::move(types));
}

// Must produce exactly the shape ProjectionType describes. A null block becomes an empty
// collection, so null and empty blocks compare equal.
Value ReplacingProjection(const SchemaMap& schema, const Value& object) {
  const Type type = ProjectionType(schema);
  if (object.IsNull()) return Value::Null(type);
  if (object.IsUnknown()) return Value::Unknown(type);
  std::map<std::string, Value> attrs;
  for (const auto& [name, s] : schema) {
    if (IsBlock(s)) {
      const Value& v = AttrOf(object, name);
      const Type& ct = type.attributes().at(name);
      if (v.IsUnknown()) {
        attrs.emplace(name, Value::Unknown(ct));
        continue;
      }
      std::vector<Value> elems;
      if (!v.IsNull()) {
        for (const auto& e : v.Elements()) {
          elems.push_back(ReplacingProjection(NestedResource(s)->Schema, e));
        }
      }
      attrs.emplace(name, s.Type == ValueType::kSet ? Value::Set(ct.element(), std::move(elems))
                                                    : Value::List(ct.element(), std::move(elems)));
    } else if (s.ForceNew) {
      attrs.emplace(name, AttrOf(object, name));
    }
  }
  return Value::Object(type, std::move(attrs));
}

bool HasReplacing(const SchemaMap& schema) {
  for (const auto& [name, s] : schema) {
    if (s.ForceNew) return true;
    if (IsBlock(s) && HasReplacing(NestedResource(s)->Schema)) return true;
  }
  return false;
}

}  // namespace

// Stops at the first broken rule. Names are looked up in the resource's schema as declared,
// without the implicit id added.
Error CheckUpdateRules(const Resource& resource) {
  const SchemaMap& schema = resource.Schema;
  auto computed = [&](const std::string& name, const char* role) -> Error {
    auto s = schema.find(name);
    if (s == schema.end()) {
      return Error::New(std::string(role) + " \"" + name + "\" is not an attribute");
    }
    if (!WireComputed(s->second)) {
      return Error::New(std::string(role) + " \"" + name + "\" is not computed");
    }
    return {};
  };
  for (const UpdateEffect& effect : resource.UpdateEffects) {
    for (const auto& name : effect.When) {
      if (!schema.count(name)) {
        return Error::New("changed attribute \"" + name + "\" is not an attribute");
      }
    }
    for (const auto& name : effect.Alters) {
      if (Error err = computed(name, "altered attribute")) return err;
    }
  }
  for (const auto& name : resource.Drifting) {
    if (Error err = computed(name, "drifting attribute")) return err;
  }
  for (const auto& name : resource.UnreadInputs) {
    auto s = schema.find(name);
    // Being Optional or Required is enough, so an optional attribute that is also computed passes.
    if (s == schema.end() || !(s->second.Optional || s->second.Required)) {
      return Error::New("unread input \"" + name + "\" is not an input attribute");
    }
  }
  for (const auto& input : resource.ImportEquivalents) {
    auto s = schema.find(input.Attribute);
    if (s == schema.end() || !(s->second.Optional || s->second.Required) || !input.Same) {
      return Error::New("equivalent input \"" + input.Attribute +
                        "\" is not an input attribute with a comparison");
    }
  }
  // A write-only value is planned null: computed or defaulted it would
  // promise a value no object may hold, and as a replacement trigger it
  // would replace the object on every plan (the host counts write-only
  // paths as always changed).
  for (const auto& [name, s] : schema) {
    if (s.WriteOnly && (WireComputed(s) || s.ForceNew || !(s.Optional || s.Required))) {
      return Error::New("write-only attribute \"" + name +
                        "\" must be an input without default that does not force replacement");
    }
  }
  return {};
}

Result<PlannedChange> PlanChange(const SchemaMap& schema, const Value& prior, const Value& config,
                                 const Resource* resource) {
  auto planned = PlanObject(schema, prior, config);
  if (!planned.ok()) return planned.error();
  // The rules run only on a real change. Otherwise an effect could turn an unchanged object's
  // computed values unknown and every plan would show a change.
  if (resource && !prior.IsNull() && !(*planned == prior)) {
    planned = ApplyUpdateRules(schema, *resource, prior, std::move(*planned), config);
    if (!planned.ok()) return planned.error();
  }
  PlannedChange out;
  out.planned = std::move(*planned);
  // A create has no object to replace.
  if (prior.IsNull()) return out;
  for (const auto& [name, s] : schema) {
    const Value& p = AttrOf(out.planned, name);
    const Value& r = AttrOf(prior, name);
    bool replace = false;
    if (IsBlock(s)) {
      const SchemaMap& nested = NestedResource(s)->Schema;
      if (s.ForceNew) {
        // ForceNew on the block itself makes any difference inside it replace the object.
        replace = !(p == r);
      } else if (HasReplacing(nested) && !(p == r)) {
        // An unknown block cannot be shown to keep its replacing attributes, so it replaces.
        replace = p.IsUnknown();
        if (!replace) {
          // Compare the replacing attributes of the elements only.
          std::vector<Value> pe, re;
          // With a replacing size and a plain label, going from size 1, label a to size 1, label b
          // gives equal projections and updates in place, while size 2 replaces.
          for (const auto& e : p.Elements()) pe.push_back(ReplacingProjection(nested, e));
          if (!r.IsNull()) {
            for (const auto& e : r.Elements()) re.push_back(ReplacingProjection(nested, e));
          }
          const Type et = ProjectionType(nested);
          if (s.Type == ValueType::kSet) {
            replace = !(Value::Set(et, pe) == Value::Set(et, re));
          } else {
            replace = !(Value::List(et, pe) == Value::List(et, re));
          }
        }
      }
    } else if (s.ForceNew) {
      // A replacing attribute that is still unknown counts as changed, including one that the
      // update rules have just made unknown.
      replace = !p.IsWhollyKnown() || !(p == r);
    }
    if (replace) {
      // The path names the top-level attribute, even when the difference lies deeper in a block.
      AttributePathStep step;
      step.kind = AttributePathStep::Kind::kAttributeName;
      step.name = name;
      out.requires_replace.push_back({step});
    }
  }
  return out;
}

}  // namespace tfsdk::schema
