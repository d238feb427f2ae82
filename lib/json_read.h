// Reading JSON documents into records, with errors that say where in the
// document the problem is:
//   frames[3].persons[0].keypoints[2].x: expected a number, found a string
//
// A file format's reader walks the document with a Reader: members() and
// elements() visit objects and arrays, the scalar readers check the type,
// skip() checks an unknown member for well-formed JSON without keeping it,
// and any problem ends the reading with a one-line message. Every reader of
// the tool set's files (face_traced.json, pose.json, result.json,
// regionscan_frames.json) is built on this one.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include <simdjson.h>

#include "input_text.h"
#include "status.h"

namespace facepose::json {

namespace od = simdjson::ondemand;

// Where a value sits in the document; a chain of stack objects that is only
// turned into text when something is wrong. Keys that are not plain names
// are quoted (a["odd key"]) with control characters shown as '?', so that
// a message stays one line whatever the document holds.
struct Path {
  const Path* parent = nullptr;
  std::string_view key;  // member name, or empty for an array element
  int64_t index = -1;    // array position when >= 0
  int depth = 0;         // containers around the value

  Path child(std::string_view name) const { return Path{this, name, -1, depth + 1}; }
  Path element(int64_t i) const { return Path{this, {}, i, depth + 1}; }
  std::string str() const;
};

// Deeper documents are refused: no real file comes near it, and skip()
// recurses once per level.
inline constexpr int kMaxDepth = 256;

class Reader {
 public:
  // Parses `text` and hands the top-level value, which must be of one of
  // the types `tops` (objects or arrays), to body(reader, value, path). The
  // Error is "<path>: <what>", or "top level: ..." for the document itself.
  template <typename T, typename Body>
  static Expected<T> parse(const InputText& text, std::initializer_list<od::json_type> tops, Body&& body);

  [[noreturn]] void fail(const Path& at, const std::string& what) const;
  void check(simdjson::error_code code, const Path& at);

  od::json_type type(od::value& v, const Path& at);
  bool isNull(od::value& v, const Path& at) { return type(v, at) == od::json_type::null; }

  // Integral and within 64 bits (a fraction or an overflow is an error).
  int64_t integer(od::value& v, const Path& at);
  double real(od::value& v, const Path& at);
  // The 32-bit float nearest to the number as written; beyond the float
  // range it saturates at the largest float.
  float real32(od::value& v, const Path& at);
  std::string text(od::value& v, const Path& at);

  od::object object(od::value& v, const Path& at);
  od::array array(od::value& v, const Path& at);

  // f(key, value, path) for every member of the object `v`.
  template <typename F>
  void members(od::value& v, const Path& at, F&& f) {
    membersOf(object(v, at), at, f);
  }
  template <typename F>
  void membersOf(od::object obj, const Path& at, F&& f);

  // f(value, path) for every element of the array `v`.
  template <typename F>
  void elements(od::value& v, const Path& at, F&& f) {
    elementsOf(array(v, at), at, f);
  }
  template <typename F>
  void elementsOf(od::array arr, const Path& at, F&& f);

  // An unknown member: not kept, but every part of it must be valid JSON.
  void skip(od::value& v, const Path& at);

  // Fails with `missing key "<name>"` for the first of `names` not `seen`.
  template <size_t N>
  void require(const bool (&seen)[N], const char* const (&names)[N], const Path& at) const {
    for (size_t i = 0; i < N; ++i)
      if (!seen[i]) fail(at, std::string("missing key \"") + names[i] + "\"");
  }

 private:
  explicit Reader(const char* begin) : begin_(begin) {}
  [[noreturn]] void syntax(const Path& at, simdjson::error_code code);
  void expect(od::value& v, od::json_type want, const char* wanted, const Path& at);
  void checkDepth(const Path& at) const;
  std::string_view key(od::field& field, const Path& at);
  void start(od::document& doc, std::initializer_list<od::json_type> tops, const Path& root);
  void finish(od::document& doc, const Path& root);
  static Error failure(const std::string& message) { return Error{message}; }

  struct Failure {
    std::string message;
  };

  const char* begin_;
  od::document* doc_ = nullptr;
};

template <typename F>
void Reader::membersOf(od::object obj, const Path& at, F&& f) {
  for (auto result : obj) {
    od::field field;
    check(std::move(result).get(field), at);
    std::string_view name = key(field, at);
    od::value v = field.value();
    f(name, v, at.child(name));
  }
}

template <typename F>
void Reader::elementsOf(od::array arr, const Path& at, F&& f) {
  int64_t i = 0;
  for (auto result : arr) {
    od::value v;
    check(std::move(result).get(v), at.element(i));
    f(v, at.element(i));
    ++i;
  }
}

template <typename T, typename Body>
Expected<T> Reader::parse(const InputText& text, std::initializer_list<od::json_type> tops, Body&& body) {
  simdjson::padded_string_view view(text.text().data(), text.text().size(), text.capacity());
  Reader reader(text.text().data());
  const Path root;
  try {
    od::parser parser;
    od::document doc;
    if (auto code = parser.iterate(view).get(doc); code != simdjson::SUCCESS)
      throw Failure{std::string("not valid JSON (") + simdjson::error_message(code) + ")"};
    reader.start(doc, tops, root);
    od::value value;
    reader.check(doc.get_value().get(value), root);
    T out = body(reader, value, root);
    reader.finish(doc, root);
    return out;
  } catch (const Failure& f) {
    return failure(f.message);
  }
}

}  // namespace facepose::json
