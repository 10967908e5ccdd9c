/*
 * Reads and writes a version's author as JSON, and looks up a version trigger by its name. Both
 * readers, one over streamed text and one over a parsed value, first gather the keys "type", "id"
 * and "name" into slots in whatever order they come. They then share one step that checks the
 * slots and fills the author, so both judge a field alike. Writing uses the same table of kind
 * names that reading searches.
 */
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
  // Reached only by a kind the table lacks; it would be written with an empty "type", which
  // reading then refuses.
  return {};
}

// One of the three keys an author can have, as found: a string (the only
// form that is ever valid) or any other value, kept to name it in an error.
struct SourceKey {
  bool seen = false;
  bool is_string = false;
  std::string text;
  Value other;
};

// The author from its keys, once the object has been read whole: the
// variant is only known when "type" is found, which may come last.
bool assemble(const SourceKey& type, const SourceKey& id, const SourceKey& name, VersionSource& out,
              std::string& message) {
  // The type is judged before the other keys, so {"id": 5} is reported as a missing "type", not as
  // a wrong id.
  if (!type.seen) {
    message = missing_field("type");
    return false;
  }
  if (!type.is_string) {
    message = invalid_type(unexpected_of(type.other), "variant identifier");
    return false;
  }
  const auto found = std::ranges::find(kSourceKinds, type.text, [](const auto& kind) { return kind.second; });
  if (found == kSourceKinds.end()) {
    // This list is separate from the table and must be kept in step with it when a kind is added.
    message = detail::unknown_variant(type.text, {"human", "ai", "system"});
    return false;
  }
  // Clears any earlier id and name. A system author is done here, so {"type": "system", "id": 5}
  // is accepted and its id dropped.
  out = VersionSource{found->first, {}, {}};
  if (out.type == VersionSource::Kind::System) return true;
  for (auto [key, found_key, target] : {std::tuple{"id", &id, &out.id}, std::tuple{"name", &name, &out.name}}) {
    if (!found_key->seen) {
      message = missing_field(key);
      return false;
    }
    if (!found_key->is_string) {
      message = invalid_type(unexpected_of(found_key->other), Codec<std::string>::expecting());
      return false;
    }
    *target = found_key->text;
  }
  return true;
}

}  // namespace

bool Codec<VersionSource>::read(TextReader& r, VersionSource& out) {
  int c = r.peek_ws();
  if (c < 0) return r.fail_peek("EOF while parsing a value");
  if (c != '{') return r.fail_invalid_type(expecting());
  SourceKey type, id, name;
  bool ok = detail::read_container(r, true, [&] {
    bool first = true;
    std::string key;
    for (;;) {
      int more = r.next_key(first, key);
      // Zero is the end of the object and a success; a negative result is a failure.
      if (more <= 0) return more == 0;
      if (!r.object_colon()) return false;
      SourceKey* slot = key == "type" ? &type : key == "id" ? &id : key == "name" ? &name : nullptr;
      if (!slot) {
        if (!r.skip_value()) return false;
        continue;
      }
      // Refused even when both values are equal; a repeated unknown key is merely skipped.
      if (slot->seen) return r.fail_custom(duplicate_field(key));
      slot->seen = true;
      if (r.peek_ws() == '"') {
        r.eat();
        slot->is_string = true;
        if (!r.parse_string(slot->text)) return false;
      } else if (!r.parse_value(slot->other)) {
        return false;
      }
    }
  });
  if (!ok) return false;
  std::string message;
  if (!assemble(type, id, name, out, message)) {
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
  SourceKey type, id, name;
  for (const auto& [key, member] : v.as_object()) {
    SourceKey* slot = key == "type" ? &type : key == "id" ? &id : key == "name" ? &name : nullptr;
    if (!slot) continue;
    if (slot->seen) {
      message = duplicate_field(key);
      return false;
    }
    slot->seen = true;
    slot->is_string = member.is_string();
    if (slot->is_string) {
      slot->text = member.as_string();
    } else {
      slot->other = member;
    }
  }
  return assemble(type, id, name, out, message);
}

void Codec<VersionSource>::write(Writer& w, const VersionSource& source) {
  w.begin_object();
  w.key("type");
  w.string(kind_name(source.type));
  // Both keys are written even when empty, because reading requires them for human and AI authors.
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

// Searches the table that also names the triggers in JSON; "Restore" or an empty text finds
// nothing.
std::optional<VersionTrigger> trigger_from_name(std::string_view text) {
  for (const auto& [value, name] : json::EnumNames<VersionTrigger>::values) {
    if (name == text) return value;
  }
  return std::nullopt;
}

}  // namespace versions::types
