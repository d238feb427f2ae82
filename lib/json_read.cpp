/*
 * Turns simdjson's lazily parsed values into checked C++ ones; the first problem throws a Failure
 * with the path in its message, which parse() returns as an Error. parse() calls start(), then the
 * caller's body, then finish(). From start() to finish() doc_ points at the document, so that
 * syntax() can give a line and column. Values are read forward only, so the body has to take them
 * in document order.
 */
#include "json_read.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

namespace facepose::json {

static_assert(InputText::kSlack >= simdjson::SIMDJSON_PADDING, "the parser reads past the end of the text");

// Builds the text from the root down by recursion. The root adds nothing to its descendants'
// paths: key a, element 2, key "odd key" gives a[2]["odd key"].
std::string Path::str() const {
  if (parent == nullptr) return "top level";
  std::string prefix = parent->parent == nullptr ? std::string() : parent->str();
  if (index >= 0) return prefix + "[" + std::to_string(index) + "]";
  bool plain = !key.empty() && !std::isdigit(static_cast<unsigned char>(key[0]));
  for (char c : key)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) plain = false;
  if (plain) return prefix.empty() ? std::string(key) : prefix + "." + std::string(key);
  std::string quoted = "[\"";
  for (char c : key) {
    if (c == '"' || c == '\\') quoted += '\\';
    if (static_cast<unsigned char>(c) < 0x20) c = '?';
    quoted += c;
  }
  return prefix + quoted + "\"]";
}

namespace {

const char* typeName(od::json_type t) {
  switch (t) {
    case od::json_type::array: return "an array";
    case od::json_type::object: return "an object";
    case od::json_type::number: return "a number";
    case od::json_type::string: return "a string";
    case od::json_type::boolean: return "a boolean";
    case od::json_type::null: return "null";
  }
  return "an unknown value";
}

// The neighbour is taken on the side where `wide` lies, and the mean of two adjacent floats is
// exact in a double. For 16777217, `narrow` is 16777216 and `other` 16777218, whose mean is
// 16777217: a midpoint.
bool isFloatMidpoint(double wide, float narrow) {
  const float other = std::nextafter(narrow, wide > narrow ? std::numeric_limits<float>::infinity()
                                                           : -std::numeric_limits<float>::infinity());
  return wide == (static_cast<double>(narrow) + static_cast<double>(other)) / 2;
}

}  // namespace

void Reader::fail(const Path& at, const std::string& what) const { throw Failure{at.str() + ": " + what}; }

void Reader::syntax(const Path& at, simdjson::error_code code) {
  // Say where in the text the parser was when that is known.
  std::string where;
  if (doc_ != nullptr) {
    const char* loc = nullptr;
    if (doc_->current_location().get(loc) == simdjson::SUCCESS && loc >= begin_) {
      // Both count from 1, and the column counts bytes, so a two-byte character moves it by two.
      int64_t line = 1, column = 1;
      for (const char* p = begin_; p < loc; ++p) {
        if (*p == '\n') {
          ++line;
          column = 1;
        } else {
          ++column;
        }
      }
      where = " at line " + std::to_string(line) + ", column " + std::to_string(column);
    }
  }
  fail(at, std::string("not valid JSON") + where + " (" + simdjson::error_message(code) + ")");
}

// Any code that gets here is reported as invalid JSON, so callers rule out a mere type mismatch
// with expect() first.
void Reader::check(simdjson::error_code code, const Path& at) {
  if (code != simdjson::SUCCESS) syntax(at, code);
}

od::json_type Reader::type(od::value& v, const Path& at) {
  od::json_type t;
  check(v.type().get(t), at);
  return t;
}

void Reader::expect(od::value& v, od::json_type want, const char* wanted, const Path& at) {
  od::json_type t = type(v, at);
  if (t == want) return;
  if (t == od::json_type::null) fail(at, std::string("is null, expected ") + wanted);
  fail(at, std::string("expected ") + wanted + ", found " + typeName(t));
}

// Each reading tries the expected type first: a value of another type is
// left as it was, and the slower path names what it is.
int64_t Reader::integer(od::value& v, const Path& at) {
  int64_t fast = 0;
  if (v.get_int64().get(fast) == simdjson::SUCCESS) return fast;
  expect(v, od::json_type::number, "an integer", at);
  od::number_type nt;
  check(v.get_number_type().get(nt), at);
  if (nt == od::number_type::signed_integer) {
    int64_t out;
    check(v.get_int64().get(out), at);
    return out;
  }
  // Whole numbers above the signed range, such as 9223372036854775808, are reported as unsigned.
  if (nt == od::number_type::unsigned_integer) fail(at, "integer out of the 64-bit range");
  // Numbers written with a point or exponent come this way: 5.0 and 1e3 are accepted as 5 and
  // 1000, 2.5 is refused.
  double d = real(v, at);
  if (std::trunc(d) != d) fail(at, "expected an integer, found a number with a fraction");
  // The bounds differ because -2^63 fits in int64_t and 2^63 is one too many. The test must
  // precede the cast, which is undefined for values out of range.
  if (d < -0x1p63 || d >= 0x1p63) fail(at, "integer out of the 64-bit range");
  return static_cast<int64_t>(d);
}

double Reader::real(od::value& v, const Path& at) {
  double fast = 0;
  if (v.get_double().get(fast) == simdjson::SUCCESS) return fast;
  expect(v, od::json_type::number, "a number", at);
  double out;
  auto code = v.get_double().get(out);
  if (code == simdjson::NUMBER_ERROR) fail(at, "number out of range for a 64-bit float");
  check(code, at);
  return out;
}

float Reader::real32(od::value& v, const Path& at) {
  std::string_view token = v.raw_json_token();  // real() checks that it is a number
  const double wide = real(v, at);
  // Done before the cast to float, which is undefined beyond the float range: 1e39 becomes the
  // largest float, -1e39 its negative.
  if (std::fabs(wide) > std::numeric_limits<float>::max()) return std::copysign(std::numeric_limits<float>::max(), wide);
  // Rounding to double, then to float, gives the float nearest to the text
  // unless the double fell exactly on the midpoint between two floats (those
  // are doubles); then the text decides.
  const float narrow = static_cast<float>(wide);
  if (static_cast<double>(narrow) == wide || !isFloatMidpoint(wide, narrow)) return narrow;
  // For 16777217.0000000001 the double is 16777217 and the cast gives 16777216, but the float
  // nearest to the text is 16777218. Reading the token again as a float finds it; if that fails,
  // the cast's result stands.
  float out = 0;
  auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), out);
  (void)end;
  return ec == std::errc{} ? out : narrow;
}

std::string Reader::text(od::value& v, const Path& at) {
  std::string_view fast;
  if (v.get_string().get(fast) == simdjson::SUCCESS) return std::string(fast);
  expect(v, od::json_type::string, "a string", at);
  std::string_view s;
  check(v.get_string().get(s), at);
  return std::string(s);
}

void Reader::checkDepth(const Path& at) const {
  // object() and array() both call this before descending, so the limit binds the body's own walk
  // as well as skip(). The top level has depth 0, so 256 containers may nest and the next is
  // refused.
  if (at.depth >= kMaxDepth)
    fail(at, "nested deeper than " + std::to_string(kMaxDepth) + " levels (a depth no real file has)");
}

od::object Reader::object(od::value& v, const Path& at) {
  expect(v, od::json_type::object, "an object", at);
  checkDepth(at);
  od::object o;
  check(v.get_object().get(o), at);
  return o;
}

od::array Reader::array(od::value& v, const Path& at) {
  expect(v, od::json_type::array, "an array", at);
  checkDepth(at);
  od::array a;
  check(v.get_array().get(a), at);
  return a;
}

std::string_view Reader::key(od::field& field, const Path& at) {
  // Most keys hold no escape: read them in place rather than have the
  // parser copy them out (stage 1 has checked the string already).
  const char* raw = field.key().raw();
  const char* end = raw;
  while (*end != '"' && *end != '\\') ++end;
  if (*end == '"') return std::string_view(raw, static_cast<size_t>(end - raw));
  std::string_view unescaped;
  check(field.unescaped_key().get(unescaped), at);
  return unescaped;
}

void Reader::skip(od::value& v, const Path& at) {
  // The parser checks a value only when it is read, so even an unwanted scalar is converted here
  // and its result dropped.
  switch (type(v, at)) {
    case od::json_type::object:
      members(v, at, [&](std::string_view, od::value& m, const Path& p) { skip(m, p); });
      break;
    case od::json_type::array:
      elements(v, at, [&](od::value& e, const Path& p) { skip(e, p); });
      break;
    case od::json_type::number:
      (void)real(v, at);
      break;
    case od::json_type::string: {
      std::string_view s;
      check(v.get_string().get(s), at);
      break;
    }
    case od::json_type::boolean: {
      bool b;
      check(v.get_bool().get(b), at);
      break;
    }
    case od::json_type::null: {
      bool null = false;
      check(v.is_null().get(null), at);
      // The type is judged by the first character alone, so a token such as nulx can reach this
      // case.
      if (!null) syntax(at, simdjson::N_ATOM_ERROR);
      break;
    }
  }
}

void Reader::start(od::document& doc, std::initializer_list<od::json_type> tops, const Path& root) {
  // Set before the first check, so that a failure there can already be located.
  doc_ = &doc;
  // A scalar document cannot be taken as a value; name its type instead.
  od::json_type t;
  check(doc.type().get(t), root);
  std::string wanted;
  for (od::json_type top : tops) {
    if (t == top) return;
    wanted += (wanted.empty() ? "" : " or ") + std::string(typeName(top));
  }
  fail(root, "expected " + wanted + ", found " + typeName(t));
}

void Reader::finish(od::document& doc, const Path& root) {
  const char* rest = nullptr;
  // OUT_OF_BOUNDS means that the whole text has been consumed. Anything else is an error, be it a
  // second value after the first or members the body left unread; skip() is there for those.
  if (doc.current_location().get(rest) != simdjson::OUT_OF_BOUNDS) syntax(root, simdjson::TRAILING_CONTENT);
  doc_ = nullptr;
}

}  // namespace facepose::json
