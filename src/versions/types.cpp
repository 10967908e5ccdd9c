#include "versions/types.h"

#include <algorithm>

namespace json {

using versions::types::VersionSource;

namespace {

constexpr std::array<std::pair<VersionSource::Kind, std::string_view>, 3> kSourceKinds{
    std::pair{VersionSource::Kind::Human, std::string_view("human")},
    std::pair{VersionSource::Kind::Ai, std::string_view("ai")},
    std::pair{VersionSource::Kind::System, std::string_view("system")}};

std::string_view kind_name(VersionSource::Kind kind) {
  for (const auto& [candidate, name] : kSourceKinds) {
    if (candidate == kind) return name;
  }
  return {};
}

}  // namespace

// The variant is only known once "type" is found, which may come last, so
// the object is read whole first and then taken apart.
bool Codec<VersionSource>::read(TextReader& r, VersionSource& out) {
  int c = r.peek_ws();
  if (c < 0) return r.fail_peek("EOF while parsing a value");
  if (c != '{') return r.fail_invalid_type(expecting());
  Value value;
  if (!r.parse_value(value)) return false;
  std::string message;
  if (!read(value, out, message)) {
    r.fail_custom(std::move(message));
    r.fix_position();
    return false;
  }
  return true;
}

bool Codec<VersionSource>::read(const Value& v, VersionSource& out, std::string& message) {
  if (!v.is_object()) {
    message = invalid_type(unexpected_of(v), expecting());
    return false;
  }
  const Value* type = nullptr;
  const Value* id = nullptr;
  const Value* name = nullptr;
  for (const auto& [key, member] : v.as_object()) {
    const Value** slot = key == "type" ? &type : key == "id" ? &id : key == "name" ? &name : nullptr;
    if (!slot) continue;
    if (*slot) {
      message = duplicate_field(key);
      return false;
    }
    *slot = &member;
  }
  if (!type) {
    message = missing_field("type");
    return false;
  }
  if (!type->is_string()) {
    message = invalid_type(unexpected_of(*type), "variant identifier");
    return false;
  }
  const auto found = std::ranges::find(kSourceKinds, type->as_string(), [](const auto& kind) { return kind.second; });
  if (found == kSourceKinds.end()) {
    message = detail::unknown_variant(type->as_string(), {"human", "ai", "system"});
    return false;
  }
  out = VersionSource{found->first, {}, {}};
  if (out.type == VersionSource::Kind::System) return true;
  for (auto [key, member, target] : {std::tuple{"id", id, &out.id}, std::tuple{"name", name, &out.name}}) {
    if (!member) {
      message = missing_field(key);
      return false;
    }
    if (!Codec<std::string>::read(*member, *target, message)) return false;
  }
  return true;
}

void Codec<VersionSource>::write(Writer& w, const VersionSource& source) {
  w.begin_object();
  w.key("type");
  w.string(kind_name(source.type));
  if (source.type != VersionSource::Kind::System) {
    w.key("id");
    w.string(source.id);
    w.key("name");
    w.string(source.name);
  }
  w.end_object();
}

}  // namespace json

namespace versions::types {

std::optional<VersionTrigger> trigger_from_name(std::string_view text) {
  for (const auto& [value, name] : json::EnumNames<VersionTrigger>::values) {
    if (name == text) return value;
  }
  return std::nullopt;
}

}  // namespace versions::types
