/*
 * Writes indented JSON, two spaces a level, into buf_, and passes it to the sink in large pieces
 * as containers close and at finish(). beforeValue() checks that a value may stand at this point
 * and, in an array, writes the comma and line break before it; in an object key() has already done
 * so. stack_ holds the state of the open containers, of which depth_ counts how many are in use.
 * Misuse throws logic_error, a non-finite number domain_error.
 */
#include "json_writer.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "text_format.h"

namespace facepose {
namespace {

constexpr size_t kChunk = 1 << 20;
constexpr std::string_view kHex = "0123456789abcdef";

// Length of the valid UTF-8 sequence at the start of `s`, or 0.
size_t utf8SequenceLength(std::string_view s) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  auto cont = [&](size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  // Reads the first byte unchecked, so `s` must not be empty.
  unsigned char c = b(0);
  if (c < 0x80) return 1;
  // 0xC0 and 0xC1 could only start overlong forms of ASCII, and 0x80 to 0xBF only continue a
  // sequence; they fall through to 0.
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && b(1) < 0xA0) return 0;  // overlong
    if (c == 0xED && b(1) > 0x9F) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && b(1) < 0x90) return 0;  // overlong
    if (c == 0xF4 && b(1) > 0x8F) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

}  // namespace

void appendJsonString(std::string& out, std::string_view text) {
  // Most strings need no escape: then in one piece.
  size_t plain = 0;
  // Nothing is written to `out` until this scan ends, so the general path below can start again
  // from the first byte.
  while (plain < text.size()) {
    auto c = static_cast<unsigned char>(text[plain]);
    if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
    ++plain;
  }
  if (plain == text.size()) {
    const size_t at = out.size();
    out.resize(at + text.size() + 2);
    out[at] = '"';
    if (!text.empty()) std::memcpy(&out[at + 1], text.data(), text.size());
    out[at + text.size() + 1] = '"';
    return;
  }
  out.push_back('"');
  size_t i = 0;
  while (i < text.size()) {
    // Copy the longest run that needs no escaping in one go.
    size_t start = i;
    while (i < text.size()) {
      auto c = static_cast<unsigned char>(text[i]);
      if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
      ++i;
    }
    out.append(text.substr(start, i - start));
    if (i == text.size()) break;
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      size_t n = utf8SequenceLength(text.substr(i));
      if (n == 0) {
        out.append("\\ufffd");
        ++i;
      } else {
        out.append(text.substr(i, n));
        i += n;
      }
      continue;
    }
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default:
        out.append("\\u00");
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
    ++i;
  }
  out.push_back('"');
}

JsonWriter::JsonWriter(ByteSink& sink) : sink_(sink) {}

void JsonWriter::newlineIndent(size_t depth) {
  // A line break and up to 64 levels of indent in one piece.
  static const std::string kLine = "\n" + std::string(128, ' ');
  const size_t length = 1 + depth * 2;
  // kLine has 129 characters, so depth 64 just fits (1 + 128) and depth 65 takes the other branch.
  if (length <= kLine.size()) {
    buf_.append(kLine, 0, length);
  } else {
    buf_.push_back('\n');
    buf_.append(depth * 2, ' ');
  }
}

void JsonWriter::flushIfLarge() {
  // Tested only when a container closes, so the buffer can grow well past kChunk: a long array of
  // plain numbers is held until its bracket.
  if (buf_.size() >= kChunk) {
    sink_.append(buf_);
    buf_.clear();
  }
}

void JsonWriter::beforeValue() {
  if (done_) throw std::logic_error("JSON value after finish()");
  if (depth_ == 0) {
    if (topWritten_) throw std::logic_error("second top-level JSON value");
    topWritten_ = true;
    return;
  }
  Level& level = stack_[depth_ - 1];
  if (level.isObject) {
    if (!level.hasKey) throw std::logic_error("JSON object member without a key");
    // Uses up the key, so that a second value without a new key is refused.
    level.hasKey = false;
    return;
  }
  if (level.count++ > 0) buf_.push_back(',');
  newlineIndent(depth_);
}

void JsonWriter::key(std::string_view name) {
  if (depth_ == 0 || !stack_[depth_ - 1].isObject || stack_[depth_ - 1].hasKey)
    throw std::logic_error("JSON key outside an object or without a value");
  Level& level = stack_[depth_ - 1];
  // Keys compare byte by byte, so "B" comes before "a" and "a10" before "a2". The test is strict,
  // which also refuses duplicates.
  if (level.count > 0 && !(std::string_view(level.lastKey) < name))
    throw std::logic_error("JSON keys not in ascending order: \"" + level.lastKey +
                           "\" before \"" + std::string(name) + "\"");
  level.lastKey.assign(name);
  level.hasKey = true;
  if (level.count++ > 0) buf_.push_back(',');
  newlineIndent(depth_);
  appendJsonString(buf_, name);
  buf_.append(": ");
}

// Levels are kept when closed, so that reopening one reuses its key's storage.
void JsonWriter::push(bool isObject) {
  if (depth_ == stack_.size()) stack_.emplace_back();
  Level& level = stack_[depth_++];
  // A reused Level still holds what its last container left; a stale count would put a comma
  // before the first member.
  level.isObject = isObject;
  level.count = 0;
  level.hasKey = false;
  level.lastKey.clear();
}

void JsonWriter::beginObject() {
  // Has to precede push(), since it checks and updates the enclosing container.
  beforeValue();
  buf_.push_back('{');
  push(true);
}

void JsonWriter::beginArray() {
  beforeValue();
  buf_.push_back('[');
  push(false);
}

void JsonWriter::close(bool isObject, char bracket) {
  if (depth_ == 0 || stack_[depth_ - 1].isObject != isObject || stack_[depth_ - 1].hasKey)
    throw std::logic_error("unbalanced JSON container");
  bool empty = stack_[depth_ - 1].count == 0;
  --depth_;
  // An empty container closes on the same line, as [] or {}. Otherwise the bracket is indented by
  // the reduced depth, in line with the line that opened it.
  if (!empty) newlineIndent(depth_);
  buf_.push_back(bracket);
  flushIfLarge();
}

void JsonWriter::endObject() { close(true, '}'); }
void JsonWriter::endArray() { close(false, ']'); }

void JsonWriter::string(std::string_view text) {
  beforeValue();
  appendJsonString(buf_, text);
}

void JsonWriter::integer(int64_t value) {
  beforeValue();
  // The longest value, -9223372036854775808, takes 20 characters, so to_chars cannot run out of
  // room.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  (void)ec;
  buf_.append(buf, static_cast<size_t>(end - buf));
}

void JsonWriter::number(double value) {
  // Tested before beforeValue(), so that a refused number leaves the writer's state unchanged.
  if (!std::isfinite(value)) throw std::domain_error("a non-finite number cannot be written as JSON");
  beforeValue();
  appendShortest(buf_, value);
}

void JsonWriter::number32(float value) {
  if (!std::isfinite(value)) throw std::domain_error("a non-finite number cannot be written as JSON");
  beforeValue();
  // The float is passed on without widening: 0.1f as a double is 0.10000000149011612.
  appendShortest(buf_, value);
}

void JsonWriter::flatObject(std::initializer_list<Member> members) {
  // The object counts as one value of its parent and gets no Level of its own: `previous` and
  // `first` do that work, and members are indented by depth_ + 1.
  beforeValue();
  buf_.push_back('{');
  std::string_view previous;
  bool first = true;
  for (const Member& m : members) {
    // `first` is needed because an empty `previous` could also be a real key.
    if (!first && !(previous < m.key))
      throw std::logic_error("JSON keys not in ascending order: \"" + std::string(previous) + "\" before \"" +
                             std::string(m.key) + "\"");
    if (!first) buf_.push_back(',');
    newlineIndent(depth_ + 1);
    appendJsonString(buf_, m.key);
    buf_.append(": ");
    switch (m.kind) {
      case Member::Kind::Number:
        if (!std::isfinite(m.number)) throw std::domain_error("a non-finite number cannot be written as JSON");
        appendShortest(buf_, m.number);
        break;
      case Member::Kind::Number32:
        if (!std::isfinite(m.number32)) throw std::domain_error("a non-finite number cannot be written as JSON");
        appendShortest(buf_, m.number32);
        break;
      case Member::Kind::Integer: {
        char digits[24];
        auto [end, ec] = std::to_chars(digits, digits + sizeof digits, m.integer);
        (void)ec;
        buf_.append(digits, static_cast<size_t>(end - digits));
        break;
      }
      case Member::Kind::String:
        appendJsonString(buf_, m.text);
        break;
    }
    previous = m.key;
    first = false;
  }
  if (!first) newlineIndent(depth_);
  buf_.push_back('}');
  flushIfLarge();
}

void JsonWriter::boolean(bool value) {
  beforeValue();
  buf_.append(value ? "true" : "false");
}

void JsonWriter::finish() {
  if (depth_ != 0 || !topWritten_) throw std::logic_error("incomplete JSON document");
  // A repeated call returns here, so the final line break is written once.
  if (done_) return;
  done_ = true;
  buf_.push_back('\n');
  sink_.append(buf_);
  buf_.clear();
}

}  // namespace facepose
