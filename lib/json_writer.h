// A streaming writer of pretty-printed JSON.
//
// The caller emits the members of every object in ascending key order (byte
// order); the writer checks this and throws std::logic_error otherwise, so a
// mistake in a serialiser cannot produce a file with unsorted keys.
//
// Numbers are written in their shortest round-trip form: a double reads back
// as the same double, a float (number32) as the same float, integers as plain
// decimals. Reals always carry a fraction or an exponent ("12.0").
// Non-finite reals cannot be expressed in JSON: number() throws
// std::domain_error for them; callers decide how to represent such values.
//
// Strings are escaped as JSON requires; bytes that are not valid UTF-8 are
// written as U+FFFD so the output is always valid UTF-8.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "byte_sink.h"

namespace facepose {

class JsonWriter {
 public:
  // Output goes to `sink` in chunks; call finish() at the end.
  explicit JsonWriter(ByteSink& sink);
  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;

  void beginObject();
  void endObject();
  void beginArray();
  void endArray();
  void key(std::string_view name);

  void string(std::string_view text);
  void integer(int64_t value);
  void number(double value);
  void number32(float value);
  void boolean(bool value);

  // A whole object of scalar members in one call, as beginObject(), key()
  // and a value for each member, then endObject() would write it. Keys must
  // be in ascending order. For the many small objects of large files.
  struct Member {
    enum class Kind { Number, Number32, Integer, String };
    std::string_view key;
    Kind kind;
    double number = 0;
    float number32 = 0;
    int64_t integer = 0;
    std::string_view text;
  };
  void flatObject(std::initializer_list<Member> members);

  // Writes the final line break and hands every pending byte to the sink.
  // Throws std::logic_error when containers are still open.
  void finish();

 private:
  struct Level {
    bool isObject = false;
    int64_t count = 0;
    bool hasKey = false;  // a key was written and awaits its value
    std::string lastKey;
  };
  void push(bool isObject);
  void beforeValue();
  void newlineIndent(size_t depth);
  void flushIfLarge();
  void close(bool isObject, char bracket);

  ByteSink& sink_;
  std::string buf_;
  std::vector<Level> stack_;  // the open containers are the first depth_
  size_t depth_ = 0;
  bool done_ = false;
  bool topWritten_ = false;
};

// Appends `text` as a quoted JSON string to `out`.
void appendJsonString(std::string& out, std::string_view text);

}  // namespace facepose
