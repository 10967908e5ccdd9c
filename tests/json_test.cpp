/*
 * Pins down a JSON codec by its exact results: the values read, the bytes written and the full
 * text of each error. Small records and an enum describe themselves through static members, and
 * the codec works from those descriptions in both directions. Text becomes a record either
 * directly with from_text or by way of a parsed json::Value and from_value; both routes fill in
 * the same defaults, but their errors differ, since a Value no longer knows lines and columns. The
 * tests share the record types and no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "json/codec.h"
#include "json/number_text.h"
#include "json/value.h"

namespace {

// The defaults stand twice, as member initialisers and as functions given to json::field, and must
// agree: the tests expect enabled true and size 50 for an empty object.
struct Inner {
  bool enabled = true;
  std::uint32_t size = 50;
  static constexpr std::string_view json_name = "Inner";
  // The order here matters: it is the order of elements when a record is read from an array, so
  // [true, 3] means enabled, then size, and the order of members on writing.
  static constexpr auto json_fields() {
    return std::tuple{json::field("enabled", &Inner::enabled, [] { return true; }),
                      json::field("size", &Inner::size, [] { return std::uint32_t{50}; })};
  }
  friend bool operator==(const Inner&, const Inner&) = default;
};

// Neither field has a default, so both are required: an object without one fails with "missing
// field", and a shorter array fails with "invalid length".
struct Pair {
  std::string a;
  std::vector<double> b;
  static constexpr std::string_view json_name = "Pair";
  static constexpr auto json_fields() { return std::tuple{json::field("a", &Pair::a), json::field("b", &Pair::b)}; }
};

struct Outer {
  // Empty in a newly made Outer, but "automatic" when read from text that lacks the member,
  // because json_fields gives its own default.
  std::string theme;
  std::optional<std::string> path;
  Inner inner;
  std::uint32_t count = 0;
  std::vector<Pair> pairs;
  static constexpr std::string_view json_name = "Outer";
  static constexpr auto json_fields() {
    return std::tuple{json::field("theme", &Outer::theme, [] { return std::string("automatic"); }),
                      json::field("path", &Outer::path, [] { return std::optional<std::string>(); }),
                      json::field("inner", &Outer::inner, json::DefaultValue<Inner>{}),
                      json::field("count", &Outer::count, json::DefaultValue<std::uint32_t>{}),
                      json::field("pairs", &Outer::pairs, json::DefaultValue<std::vector<Pair>>{})};
  }
};

enum class Kind { WikiLink, ImageRef };

}  // namespace

// A specialization has to be declared in a namespace that encloses json, which is why the unnamed
// namespace is closed before it and opened again after it.
template <>
struct json::EnumNames<Kind> {
  static constexpr std::string_view name = "Kind";
  // The names are the exact strings read and written, and the unknown variant error in EnumsByName
  // lists them in this same order.
  static constexpr std::array values{std::pair{Kind::WikiLink, std::string_view("wiki_link")},
                                     std::pair{Kind::ImageRef, std::string_view("image_ref")}};
};

namespace {

// Accepted text gives "ok", so a case that wrongly succeeds shows up as a plain mismatch and
// error() is not called on a success.
std::string text_error(std::string_view text) {
  auto result = json::from_text<Outer>(text);
  return result ? std::string("ok") : result.error();
}

TEST(JsonReader, ErrorTextsAndPositions) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"null", "invalid type: null, expected struct Outer at line 1 column 4"},
      {"true", "invalid type: boolean `true`, expected struct Outer at line 1 column 4"},
      {"\"x\"", "invalid type: string \"x\", expected struct Outer at line 1 column 3"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{\"theme\":\"a\",\"theme\":\"b\"}", "duplicate field `theme` at line 1 column 20"},
      {"{\"theme\": \"a\",\n \"theme\" : \"b\"}", "duplicate field `theme` at line 2 column 9"},
      {"{\"theme\": null}", "invalid type: null, expected a string at line 1 column 14"},
      {"{\"count\": -1}", "invalid value: integer `-1`, expected u32 at line 1 column 12"},
      {"{\"count\": 4294967296}", "invalid value: integer `4294967296`, expected u32 at line 1 column 20"},
      {"{\"count\": 4.5}", "invalid type: floating point `4.5`, expected u32 at line 1 column 13"},
      {"{\"count\": 1e3}", "invalid type: floating point `1000.0`, expected u32 at line 1 column 13"},
      {"{\"count\": 50.5}", "invalid type: floating point `50.5`, expected u32 at line 1 column 14"},
      {"{\"count\": true}", "invalid type: boolean `true`, expected u32 at line 1 column 14"},
      {"{\"count\": []}", "invalid type: sequence, expected u32 at line 1 column 10"},
      {"{\"count\": {}}", "invalid type: map, expected u32 at line 1 column 10"},
      {"{\"pairs\": [{\"a\": \"x\"}]}", "missing field `b` at line 1 column 21"},
      {"{\"pairs\": [[\"x\"]]}", "invalid length 1, expected struct Pair with 2 elements at line 1 column 16"},
      {"{\"inner\": [false, 1, 2]}", "trailing characters at line 1 column 22"},
      {"{\"inner\": null}", "invalid type: null, expected struct Inner at line 1 column 14"},
      // A type error early wins over a syntax error later in the text.
      {"{\"count\": \"x\", oops", "invalid type: string \"x\", expected u32 at line 1 column 13"},
      // Unknown members are skipped but must be well-formed.
      {"{\"other\": [1, {\"a\": nul}]}", "expected ident at line 1 column 24"},
      {"{\"theme\": \"a\",}", "trailing comma at line 1 column 15"},
      {"{\"theme\" \"a\"}", "expected `:` at line 1 column 10"},
      {"{\"theme\": \"a\" \"b\"}", "expected `,` or `}` at line 1 column 15"},
      {"{\"theme\": \"a", "EOF while parsing a string at line 1 column 12"},
      {"{\"theme\": \"a\"", "EOF while parsing an object at line 1 column 13"},
      {"{1: 2}", "key must be a string at line 1 column 2"},
      {"{\"count\": 01}", "invalid number at line 1 column 12"},
      {"{\"count\": -}", "invalid number at line 1 column 12"},
      {"{\"count\": 1e999}", "number out of range at line 1 column 15"},
      {"{\"theme\": \"\\q\"}", "invalid escape at line 1 column 13"},
      {"{\"theme\": \"a\tb\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 13"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_error(c.text), c.error) << c.text;
  }
}

TEST(JsonReader, RecordsFromTextAndFromValueShareDefaults) {
  // The unknown member "extra" is passed over with all its nesting, and the empty "inner" takes
  // both of its defaults.
  auto read = json::from_text<Outer>(R"({"extra": [{"deep": [1, 2]}], "inner": {}, "count": 7})");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->theme, "automatic");
  EXPECT_FALSE(read->path);
  EXPECT_EQ(read->inner, (Inner{true, 50}));
  EXPECT_EQ(read->count, 7u);

  // An array may stop early when the remaining fields have defaults: theme, path and inner are
  // given, count and pairs are not, and the inner array leaves out size, which stays 50.
  auto positional = json::from_text<Outer>("[\"dark\", null, [false]]");
  ASSERT_TRUE(positional) << positional.error();
  EXPECT_EQ(positional->theme, "dark");
  EXPECT_EQ(positional->inner, (Inner{false, 50}));

  auto value = json::parse(R"({"theme": "light", "inner": [true, 3]})");
  ASSERT_TRUE(value);
  auto from_value = json::from_value<Outer>(*value);
  ASSERT_TRUE(from_value) << from_value.error();
  EXPECT_EQ(from_value->theme, "light");
  EXPECT_EQ(from_value->inner, (Inner{true, 3}));
}

TEST(JsonReader, FromValueErrors) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  // The extra element that from_text reports as trailing characters is reported here by the
  // array's length, 3. The text [1] fails on theme, the first field, which wants a string.
  const Case cases[] = {
      // Members are checked in ascending key order: "count" before "theme".
      {R"({"theme": 1, "count": -1})", "invalid value: integer `-1`, expected u32"},
      {R"({"inner": [true, 1, 2]})", "invalid length 3, expected fewer elements in array"},
      {R"({"pairs": [["x"]]})", "invalid length 1, expected struct Pair with 2 elements"},
      {R"({"pairs": [{"b": []}]})", "missing field `a`"},
      {R"({"path": 5})", "invalid type: integer `5`, expected a string"},
      {"[1]", "invalid type: integer `1`, expected a string"},
      {"\"x\"", "invalid type: string \"x\", expected struct Outer"},
  };
  for (const auto& c : cases) {
    auto value = json::parse(c.text);
    // The text itself must parse, so that the error compared below comes from from_value.
    ASSERT_TRUE(value) << c.text;
    auto result = json::from_value<Outer>(*value);
    ASSERT_FALSE(result) << c.text;
    EXPECT_EQ(result.error(), c.error) << c.text;
  }
}

TEST(JsonReader, EnumsByName) {
  EXPECT_EQ(json::from_text<Kind>("\"image_ref\"").value(), Kind::ImageRef);
  EXPECT_EQ(json::from_text<Kind>("\"x\"").error(),
            "unknown variant `x`, expected `wiki_link` or `image_ref` at line 1 column 3");
  EXPECT_EQ(json::to_compact(std::vector<Kind>{Kind::WikiLink}), R"(["wiki_link"])");
}

TEST(JsonValue, NumbersStayExact) {
  struct Case {
    std::string_view text;
    json::Value::Kind kind;
    std::string_view written;
  };
  using K = json::Value::Kind;
  // Integers keep their kind up to the limits of 64 bits; one step beyond, they become doubles and
  // are rounded. "-0" is a Float because an integer would lose the sign. Written floats keep a
  // point or an exponent, so they read back as floats. Too small a number becomes 0.0, while the
  // too large 1e999 is an error in the reader's cases.
  const Case cases[] = {
      {"18446744073709551615", K::PosInt, "18446744073709551615"},
      {"-9223372036854775808", K::NegInt, "-9223372036854775808"},
      {"-9223372036854775809", K::Float, "-9.223372036854776e18"},
      {"18446744073709551616", K::Float, "1.8446744073709552e19"},
      {"-0", K::Float, "-0.0"},
      {"0", K::PosInt, "0"},
      {"1.0", K::Float, "1.0"},
      {"1e3", K::Float, "1000.0"},
      {"1.7", K::Float, "1.7"},
      {"1e16", K::Float, "1e16"},
      {"1e15", K::Float, "1000000000000000.0"},
      {"0.0001", K::Float, "0.0001"},
      {"1e-7", K::Float, "1e-7"},
      {"1.5e-9", K::Float, "1.5e-9"},
      {"1e-400", K::Float, "0.0"},
  };
  for (const auto& c : cases) {
    auto value = json::parse(c.text);
    ASSERT_TRUE(value) << c.text << ": " << value.error();
    EXPECT_EQ(value->kind(), c.kind) << c.text;
    EXPECT_EQ(json::to_compact_text(*value), c.written) << c.text;
  }
  // A detour through double would round this value up to 18446744073709551616, so equality shows
  // that the integer was kept.
  EXPECT_EQ(json::parse("18446744073709551615")->as_u64(), std::numeric_limits<std::uint64_t>::max());
}

// Unlike the writer, which gives 1e-7, display_double uses no exponent. The last case is 2 to the
// power 64: its shortest digits, 18446744073709552, are filled up with zeros.
TEST(JsonValue, ErrorMessagesShowNumbersInFull) {
  EXPECT_EQ(json::display_double(1e21), "1000000000000000000000.0");
  EXPECT_EQ(json::display_double(1e-7), "0.0000001");
  EXPECT_EQ(json::display_double(-0.0), "-0.0");
  EXPECT_EQ(json::display_double(18446744073709551616.0), "18446744073709552000.0");
}

TEST(JsonWriter, PrettyAndCompactBytes) {
  // In the raw literal the backslashes reach the parser. On writing, é and the slash stay as they
  // are, while the quote, line feed and control character are escaped again.
  auto value = json::parse(R"({"a": [], "b": {}, "c": [1, {"d": "é/\"\n\u0001"}], "e": null})");
  ASSERT_TRUE(value);
  EXPECT_EQ(json::to_compact_text(*value), "{\"a\":[],\"b\":{},\"c\":[1,{\"d\":\"é/\\\"\\n\\u0001\"}],\"e\":null}");
  // Empty arrays and objects stay on one line, and no line feed follows the last brace.
  EXPECT_EQ(json::to_pretty_text(*value),
            "{\n  \"a\": [],\n  \"b\": {},\n  \"c\": [\n    1,\n    {\n      \"d\": \"é/\\\"\\n\\u0001\"\n    }\n  ],\n"
            "  \"e\": null\n}");
  // Member order is kept; a repeated key keeps its first place and last value.
  EXPECT_EQ(json::to_compact_text(json::parse(R"({"z": 1, "a": 2, "z": 3})").value()), R"({"z":3,"a":2})");
}

TEST(JsonWriter, InvalidUtf8NeverAbortsAWrite) {
  // Each bad byte becomes one U+FFFD: one for FF, two for the cut-off sequence E2 82. The literals
  // are split because a hex escape would otherwise take the following b as another digit.
  EXPECT_EQ(json::to_compact(std::string("a\xff" "b\xe2\x82")), "\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD\"");
}

// Long runs of plain text are passed over in blocks; whatever stands at any
// place of such a run is still escaped, kept or replaced on writing, and
// read back, or refused, on reading.
TEST(JsonWriter, EveryPlaceInALongTextIsEscapedAndReadBack) {
  // Each pair holds the raw text and its written form. The zero byte needs the counted
  // constructor, as a literal would end before it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\"", "\\\""},  {"\\", "\\\\"}, {"\n", "\\n"},           {std::string(1, '\0'), "\\u0000"},
      {"\x1f", "\\u001f"}, {"\x7f", "\x7f"},  {"\xC3\xA9", "\xC3\xA9"}, {"\xFF", "\xEF\xBF\xBD"}};
  for (const auto& [special, written] : cases) {
    // The filler is 24 characters in total, so the special text stands at the very start, at the
    // very end and at each place between.
    for (std::size_t at = 0; at <= 24; ++at) {
      const std::string before(at, 'a'), after(24 - at, 'b');
      const std::string text = before + special + after;
      EXPECT_EQ(json::to_compact(text), "\"" + before + written + after + "\"") << "at " << at << ": " << written;
      // FF is left out because writing replaces it, so the original byte cannot come back.
      if (special != "\xFF") EXPECT_EQ(json::from_text<std::string>(json::to_compact(text)).value_or("?"), text);
      // Placed between quotes without escaping, a raw line feed and a byte that is not UTF-8 must
      // both be refused.
      if (special == "\n" || special == "\xFF") {
        EXPECT_FALSE(json::from_text<std::string>("\"" + text + "\"")) << "at " << at;
      }
    }
  }
}

TEST(JsonWriter, RecordsInFieldOrder) {
  Outer outer;
  outer.theme = "dark";
  outer.pairs = {Pair{"x", {50.0, 33.5}}};
  // Empty and default members are written too: path as null, count as 0. Whole doubles keep their
  // ".0".
  EXPECT_EQ(json::to_compact(outer),
            R"({"theme":"dark","path":null,"inner":{"enabled":true,"size":50},"count":0,"pairs":[{"a":"x","b":[50.0,33.5]}]})");
  auto back = json::from_text<Outer>(json::to_pretty(outer));
  ASSERT_TRUE(back) << back.error();
  // Outer has no equality operator, so the two records are compared by their compact text.
  EXPECT_EQ(json::to_compact(*back), json::to_compact(outer));
}

TEST(JsonReader, StringEscapesAndSurrogates) {
  // The two halves combine as 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which is the four bytes F0
  // 9F 98 80 in UTF-8.
  EXPECT_EQ(json::parse(R"("\ud83d\ude00 \u00e9 \/")")->as_string(), "\xF0\x9F\x98\x80 \xC3\xA9 /");
  // Column 8 is the blank, where the backslash of the second half would have to stand.
  EXPECT_EQ(json::parse(R"("\ud83d x")").error(), "unexpected end of hex escape at line 1 column 8");
  EXPECT_EQ(json::parse(R"("\ude00")").error(), "lone leading surrogate in hex escape at line 1 column 7");
  EXPECT_EQ(json::parse("\"\xff\"").error(), "invalid unicode code point at line 1 column 2");
  // The brackets are never closed, yet the error is the depth limit at the 128th one and not the
  // end of the text.
  std::string deep(200, '[');
  EXPECT_EQ(json::parse(deep).error(), "recursion limit exceeded at line 1 column 128");
}

}  // namespace
