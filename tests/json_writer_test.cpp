/*
 * Checks the JSON writer from the outside: a test opens a StringSink over a string, drives a
 * JsonWriter through it, and compares the collected text or the exception thrown. Calls follow the
 * nesting of the document, with a key before each member's value and finish() once the outermost
 * value is complete. Misuse of that order is expected as std::logic_error, a non-finite number as
 * std::domain_error. The number tests go through two helpers that write a single top-level value,
 * so their results can be parsed back with strtod.
 */
#include "json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>

namespace facepose {
namespace {

std::string jsonQuoted(std::string_view text) {
  std::string out;
  appendJsonString(out, text);
  return out;
}

// Nested containers indent by two spaces a level, but empty ones stay closed on their line as {}
// and [], and the finished text ends in a newline.
TEST(JsonWriter, PrettyPrintsNestedContainers) {
  std::string out;
  StringSink sink(out);
  JsonWriter json(sink);
  json.beginObject();
  json.key("a");
  json.beginArray();
  json.integer(1);
  json.beginObject();
  json.endObject();
  json.beginArray();
  json.endArray();
  json.endArray();
  json.key("b");
  json.string("x");
  json.endObject();
  json.finish();
  EXPECT_EQ(out, "{\n  \"a\": [\n    1,\n    {},\n    []\n  ],\n  \"b\": \"x\"\n}\n");
}

// A flat object written in one call is the same text as written member by
// member, in an array and as a member; its keys are checked all the same.
TEST(JsonWriter, FlatObjectsAreTheLongFormInOneCall) {
  using Kind = JsonWriter::Member::Kind;
  auto write = [](bool flat) {
    std::string out;
    StringSink sink(out);
    JsonWriter json(sink);
    json.beginObject();
    json.key("list");
    json.beginArray();
    for (int i = 0; i < 2; ++i) {
      if (flat) {
        // The slots after the kind are double, float, integer and string; the kind selects which
        // one is written, and the others are fillers. The key d" needs escaping, so the flat path
        // must escape keys as well as values.
        json.flatObject({{"a", Kind::Number, 0.1 * i, 0, 0, {}},
                         {"b", Kind::Number32, 0, 0.25f, 0, {}},
                         {"c", Kind::Integer, 0, 0, -7, {}},
                         {"d\"", Kind::String, 0, 0, 0, "t\u00e9xt\n"}});
        json.flatObject({});
      } else {
        json.beginObject();
        json.key("a");
        json.number(0.1 * i);
        json.key("b");
        json.number32(0.25f);
        json.key("c");
        json.integer(-7);
        json.key("d\"");
        json.string("t\u00e9xt\n");
        json.endObject();
        json.beginObject();
        json.endObject();
      }
    }
    json.endArray();
    json.key("one");
    if (flat)
      json.flatObject({{"x", Kind::Integer, 0, 0, 1, {}}});
    else {
      json.beginObject();
      json.key("x");
      json.integer(1);
      json.endObject();
    }
    json.endObject();
    json.finish();
    return out;
  };
  EXPECT_EQ(write(true), write(false));

  std::string out;
  StringSink sink(out);
  JsonWriter json(sink);
  json.beginArray();
  EXPECT_THROW(json.flatObject({{"b", Kind::Integer, 0, 0, 1, {}}, {"a", Kind::Integer, 0, 0, 1, {}}}),
               std::logic_error);
  // The writer is used again after the refusal above, and this call must report the NaN.
  // std::domain_error derives from std::logic_error, so a plain ordering error would not satisfy
  // this check.
  EXPECT_THROW(json.flatObject({{"a", Kind::Number, NAN, 0, 0, {}}}), std::domain_error);
}

TEST(JsonWriter, RejectsKeysOutOfOrderOrRepeated) {
  std::string out;
  StringSink sink(out);
  JsonWriter json(sink);
  json.beginObject();
  json.key("b");
  json.integer(1);
  EXPECT_THROW(json.key("a"), std::logic_error);
  // The refused "a" must not count as the last key, or "b" would appear to be in order after it.
  EXPECT_THROW(json.key("b"), std::logic_error);
  // Byte order: "10" sorts before "2".
  JsonWriter other(sink);
  other.beginObject();
  other.key("10");
  other.integer(1);
  EXPECT_NO_THROW(other.key("2"));
}

TEST(JsonWriter, RejectsMisuse) {
  std::string out;
  StringSink sink(out);
  JsonWriter json(sink);
  json.beginObject();
  EXPECT_THROW(json.integer(1), std::logic_error);  // value without key
  EXPECT_THROW(json.endArray(), std::logic_error);
  EXPECT_THROW(json.finish(), std::logic_error);
}

TEST(JsonWriter, NonFiniteNumbersAreRefused) {
  std::string out;
  StringSink sink(out);
  JsonWriter json(sink);
  // Inside an array a value needs no key, so only the number itself can be the reason for a
  // refusal.
  json.beginArray();
  EXPECT_THROW(json.number(std::numeric_limits<double>::infinity()), std::domain_error);
  EXPECT_THROW(json.number(std::nan("")), std::domain_error);
  EXPECT_THROW(json.number32(-std::numeric_limits<float>::infinity()), std::domain_error);
}

TEST(JsonWriter, EscapesStrings) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\n\r\t\b\f", "\"\\n\\r\\t\\b\\f\""},
      {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
      {std::string("nul\0x", 5), "\"nul\\u0000x\""},
      {"caf\xc3\xa9 \xe2\x86\x94 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x86\x94 \xf0\x9f\x98\x80\""},
      {"bad \xff end", "\"bad \\ufffd end\""},
      {"cut \xe2\x86", "\"cut \\ufffd\\ufffd\""},
      {"overlong \xc0\xaf", "\"overlong \\ufffd\\ufffd\""},
      {"surrogate \xed\xa0\x80", "\"surrogate \\ufffd\\ufffd\\ufffd\""},
  };
  for (const auto& c : cases) EXPECT_EQ(jsonQuoted(c.in), c.out) << c.in;
}

std::string numberText(double v) {
  std::string out;
  StringSink sink(out);
  JsonWriter json(sink);
  json.number(v);
  json.finish();
  // Drops the newline that ends the finished text, leaving the bare number.
  out.pop_back();
  return out;
}

std::string floatText(float v) {
  std::string out;
  StringSink sink(out);
  JsonWriter json(sink);
  json.number32(v);
  json.finish();
  out.pop_back();
  return out;
}

TEST(JsonWriter, NumberForms) {
  EXPECT_EQ(numberText(12.0), "12.0");
  EXPECT_EQ(numberText(0.1), "0.1");
  EXPECT_EQ(numberText(-0.0), "-0.0");
  EXPECT_EQ(numberText(1e300), "1e+300");
  // Widening 29.97f to double exposes the float's rounding error; number32 writes the shorter
  // 29.97, which still names the same float.
  EXPECT_EQ(numberText(static_cast<double>(29.97f)), "29.969999313354492");
  EXPECT_EQ(floatText(29.97f), "29.97");
  EXPECT_EQ(floatText(0.1f), "0.1");
  std::string out;
  StringSink sink(out);
  JsonWriter json(sink);
  json.beginArray();
  // Both limits need more than a double's 53 bits, so a detour through floating point would change
  // digits.
  json.integer(std::numeric_limits<int64_t>::min());
  json.integer(std::numeric_limits<int64_t>::max());
  json.boolean(true);
  json.endArray();
  json.finish();
  EXPECT_EQ(out, "[\n  -9223372036854775808,\n  9223372036854775807,\n  true\n]\n");
}

// Every written double reads back exactly, every float as the same float
// (through a double, as a JSON reader holding 64-bit values would read it).
TEST(JsonWriter, NumbersReadBackExactly) {
  std::mt19937_64 rng(42);
  for (int i = 0; i < 200000; ++i) {
    // Random bit patterns spread over all exponents, subnormals included, unlike uniformly drawn
    // values. Patterns that are NaN or infinity are skipped because the writer refuses them.
    uint64_t bits = rng();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    if (std::isfinite(d)) {
      // The comparison treats 0.0 and -0.0 as equal, so the sign of zero is covered by NumberForms
      // instead.
      ASSERT_EQ(std::strtod(numberText(d).c_str(), nullptr), d) << numberText(d);
    }
    uint32_t fbits = static_cast<uint32_t>(bits >> 17);
    float f;
    std::memcpy(&f, &fbits, sizeof f);
    if (std::isfinite(f)) {
      ASSERT_EQ(static_cast<float>(std::strtod(floatText(f).c_str(), nullptr)), f) << floatText(f);
    }
  }
  // Range limits that random patterns would hardly ever hit, and fractions with no exact binary
  // form.
  for (double d : {std::numeric_limits<double>::max(), std::numeric_limits<double>::denorm_min(),
                   std::numeric_limits<double>::min(), 0.3, 1.0 / 3})
    EXPECT_EQ(std::strtod(numberText(d).c_str(), nullptr), d);
}

}  // namespace
}  // namespace facepose
