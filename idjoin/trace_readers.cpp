/*
 * Turns the JSON text held by an InputText into FaceTraced or PoseJson records in one forward pass
 * with simdjson's on-demand API. parse() opens the document and calls a record method, which goes
 * through members() and elements() down to the scalar readers and ends with require(). Values are
 * decoded as the walk reaches them, so a callback has to read its value before it returns. A
 * problem found at some depth is thrown as ReadFailure with its Path and leaves parse() as an
 * Error. InputText owns the bytes and the padding that parse() promises to the parser.
 */
#include "trace_readers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <simdjson.h>

#include "huge_pages.h"

namespace idjoin {
namespace {

namespace od = simdjson::ondemand;

// Where a value sits in the document; a chain of stack objects that is only
// turned into text when something is wrong.
struct Path {
  // Points at a Path on a caller's stack, so a child must not outlive the call that holds its
  // parent.
  const Path* parent = nullptr;
  std::string_view key;  // member name, or empty for an array element
  int64_t index = -1;    // array position when >= 0
  int depth = 0;         // containers around the value

  Path child(std::string_view name) const { return Path{this, name, -1, depth + 1}; }
  Path element(int64_t i) const { return Path{this, {}, i, depth + 1}; }

  // The top level adds nothing to the prefix. Element 0 of "path" under trace "12" prints as
  // traces["12"].path[0]: 12 is quoted because it starts with a digit.
  std::string str() const {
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
      // A newline or other control character in a key becomes '?', which keeps the message on one
      // line.
      if (static_cast<unsigned char>(c) < 0x20) c = '?';
      quoted += c;
    }
    return prefix + quoted + "\"]";
  }
};

// Deeper documents are refused: no real trace or pose file comes near it,
// and the walk over unknown members recurses once per level.
constexpr int kMaxDepth = 256;

// Carries a finished message from a nested reader up to parse(), which catches this type alone;
// what a frame callback throws therefore passes through.
struct ReadFailure {
  std::string message;
};

// Serves one document. The begin_ given at construction must be the start of the same text that
// parse() receives, or positions in messages come out wrong.
class Reader {
 public:
  explicit Reader(const char* begin) : begin_(begin) {}

  [[noreturn]] void fail(const Path& at, const std::string& what) const {
    throw ReadFailure{at.str() + ": " + what};
  }

  // A parser error: say where in the text it was met when that is known.
  [[noreturn]] void syntax(const Path& at, simdjson::error_code code) {
    std::string where;
    if (doc_ != nullptr) {
      const char* loc = nullptr;
      if (doc_->current_location().get(loc) == simdjson::SUCCESS && loc >= begin_) {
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

  void check(simdjson::error_code code, const Path& at) {
    if (code != simdjson::SUCCESS) syntax(at, code);
  }

  // Looks at the value without consuming it, so expect() and isNull() can be followed by an actual
  // read of the same value.
  od::json_type type(od::value& v, const Path& at) {
    od::json_type t;
    check(v.type().get(t), at);
    return t;
  }

  static const char* typeName(od::json_type t) {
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

  // Fails unless `v` has type `want`; `wanted` names it for the message.
  void expect(od::value& v, od::json_type want, const char* wanted, const Path& at) {
    od::json_type t = type(v, at);
    if (t == want) return;
    if (t == od::json_type::null) fail(at, std::string("is null, expected ") + wanted);
    fail(at, std::string("expected ") + wanted + ", found " + typeName(t));
  }

  bool isNull(od::value& v, const Path& at) { return type(v, at) == od::json_type::null; }

  // Each reading tries the expected type first: a value of another type is
  // left as it was, and the slower path below names what it is.
  int64_t integer(od::value& v, const Path& at) {
    // 3 returns here. 3.0 and 3e2 fail this reading, go on through real() and come out as 3 and
    // 300, while 2.5 is refused for its fraction.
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
    // Reached by whole numbers from 2^63 to 2^64 - 1, for example 9223372036854775808.
    if (nt == od::number_type::unsigned_integer) fail(at, "integer out of the 64-bit range");
    double d = real(v, at);
    if (std::trunc(d) != d) fail(at, "expected an integer, found a number with a fraction");
    // Both bounds are exact doubles. The upper one is excluded because int64_t ends at 2^63 - 1,
    // and casting a double outside the range is undefined behaviour.
    if (d < -0x1p63 || d >= 0x1p63) fail(at, "integer out of the 64-bit range");
    return static_cast<int64_t>(d);
  }

  double real(od::value& v, const Path& at) {
    double fast = 0;
    if (v.get_double().get(fast) == simdjson::SUCCESS) return fast;
    expect(v, od::json_type::number, "a number", at);
    double out;
    auto code = v.get_double().get(out);
    // 1e400 is well-formed JSON but too large for a double, so it gets its own message instead of
    // "not valid JSON".
    if (code == simdjson::NUMBER_ERROR) fail(at, "number out of range for a 64-bit float");
    check(code, at);
    return out;
  }

  // The 32-bit float nearest to the number as written (not to its 64-bit
  // rounding); values beyond the float range saturate at its largest value.
  float real32(od::value& v, const Path& at) {
    // Taken before real(), because reading the number moves the parser past it.
    std::string_view token = v.raw_json_token();  // real() checks that it is a number
    const double wide = real(v, at);
    // 1e39 becomes about 3.4028235e38 and -1e39 its negative; the cast below then has a value
    // within the float range.
    if (std::fabs(wide) > std::numeric_limits<float>::max())
      return std::copysign(std::numeric_limits<float>::max(), wide);
    // Rounding to double, then to float, gives the float nearest to the text
    // unless the double fell exactly on the midpoint between two floats
    // (those are doubles); then the text decides.
    const float narrow = static_cast<float>(wide);
    // 1.0000000596046448 shows the need: as a double it is exactly 1 + 2^-24, halfway between the
    // floats 1 and 1 + 2^-23. The cast picks 1, but the text lies slightly above the midpoint, so
    // from_chars gives 1 + 2^-23.
    if (static_cast<double>(narrow) == wide || !isFloatMidpoint(wide, narrow)) return narrow;
    float out = 0;
    // Parsing stops at the first character that is not part of the number, so white space at the
    // end of the token does no harm and the end position is not needed.
    auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), out);
    (void)end;
    return ec == std::errc{} ? out : narrow;
  }

  static bool isFloatMidpoint(double wide, float narrow) {
    // The neighbour is taken on the side where wide lies. Since real32() has already dealt with
    // magnitudes above the largest float, infinity is the direction here and not a result.
    const float other = std::nextafter(narrow, wide > narrow ? std::numeric_limits<float>::infinity()
                                                             : -std::numeric_limits<float>::infinity());
    // The sum of two neighbouring floats fits a double exactly, so comparing with == is right
    // here.
    return wide == (static_cast<double>(narrow) + static_cast<double>(other)) / 2;
  }

  // Returns a copy because the view from get_string() points into memory of the parser, which is
  // gone once parse() returns.
  std::string text(od::value& v, const Path& at) {
    std::string_view fast;
    if (v.get_string().get(fast) == simdjson::SUCCESS) return std::string(fast);
    expect(v, od::json_type::string, "a string", at);
    std::string_view s;
    check(v.get_string().get(s), at);
    return std::string(s);
  }

  // The top level has depth 0, so 256 containers inside one another pass, at depths 0 to 255, and
  // the next one is refused. object() and array() both call this, which also bounds the recursion
  // in skip().
  void checkDepth(const Path& at) {
    if (at.depth >= kMaxDepth)
      fail(at, "nested deeper than " + std::to_string(kMaxDepth) + " levels (a depth no real file has)");
  }

  // The type is tested before get_object(), so that a wrong type is reported as such; an error
  // from get_object() itself is reported by syntax() as bad JSON.
  od::object object(od::value& v, const Path& at) {
    expect(v, od::json_type::object, "an object", at);
    checkDepth(at);
    od::object o;
    check(v.get_object().get(o), at);
    return o;
  }

  od::array array(od::value& v, const Path& at) {
    expect(v, od::json_type::array, "an array", at);
    checkDepth(at);
    od::array a;
    check(v.get_array().get(a), at);
    return a;
  }

  // Calls f(key, value, path) for every member of an object.
  template <typename F>
  void members(od::object obj, const Path& at, F&& f) {
    // The next step of the loop moves the parser past this member, so f must be done with the
    // value when it returns.
    for (auto result : obj) {
      od::field field;
      check(std::move(result).get(field), at);
      // Most keys hold no escape: read them in place rather than have the
      // parser copy them out (stage 1 has checked the string already).
      std::string_view key;
      const char* raw = field.key().raw();
      const char* end = raw;
      while (*end != '"' && *end != '\\') ++end;
      if (*end == '"')
        key = std::string_view(raw, static_cast<size_t>(end - raw));
      else
        check(field.unescaped_key().get(key), at);
      od::value v = field.value();
      f(key, v, at.child(key));
    }
  }

  // Calls f(value, path) for every element of an array.
  template <typename F>
  void elements(od::array arr, const Path& at, F&& f) {
    int64_t i = 0;
    for (auto result : arr) {
      od::value v;
      // A broken element is reported under its own index, as i is raised after f has returned.
      check(std::move(result).get(v), at.element(i));
      f(v, at.element(i));
      ++i;
    }
  }

  // An unknown member: not kept, but every part of it must be valid JSON.
  void skip(od::value& v, const Path& at) {
    // On-demand parsing does not decode a value nobody asks for, so each kind is read here and the
    // result dropped. Errors count as they do for known members: 1e400 in an unknown key still
    // rejects the document.
    switch (type(v, at)) {
      case od::json_type::object:
        members(object(v, at), at, [&](std::string_view, od::value& m, const Path& p) { skip(m, p); });
        break;
      case od::json_type::array:
        elements(array(v, at), at, [&](od::value& e, const Path& p) { skip(e, p); });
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
        // type() goes by the first character, so a misspelt null shows up only when it is read.
        if (!null) syntax(at, simdjson::N_ATOM_ERROR);
        break;
      }
    }
  }

  // Required keys: `seen` must hold every name of `names`.
  template <size_t N>
  void require(const bool (&seen)[N], const char* const (&names)[N], const Path& at) {
    // Reports the first gap in the order of `names`. The compiler checks that both arrays have the
    // same length, not that their entries correspond.
    for (size_t i = 0; i < N; ++i)
      if (!seen[i]) fail(at, std::string("missing key \"") + names[i] + "\"");
  }

  // Shows the pattern of the record methods: seen[i] belongs to kNames[i] and is set after the
  // reader has returned, so a null or mistyped value fails before it counts as present. A repeated
  // key overwrites the earlier value. Ranges are not checked: a negative width is passed on.
  BBox bbox(od::value& v, const Path& at) {
    static const char* const kNames[] = {"x", "y", "width", "height"};
    BBox out;
    bool seen[4] = {};
    members(object(v, at), at, [&](std::string_view k, od::value& m, const Path& p) {
      if (k == "x") out.x = integer(m, p), seen[0] = true;
      else if (k == "y") out.y = integer(m, p), seen[1] = true;
      else if (k == "width") out.width = integer(m, p), seen[2] = true;
      else if (k == "height") out.height = integer(m, p), seen[3] = true;
      else skip(m, p);
    });
    require(seen, kNames, at);
    return out;
  }

  // ---- face_traced.json ----

  FaceTraced::FaceInFrame faceInFrame(od::value& v, const Path& at) {
    static const char* const kNames[] = {"face_number", "trace_id", "bbox", "confidence"};
    FaceTraced::FaceInFrame out;
    bool seen[4] = {};
    members(object(v, at), at, [&](std::string_view k, od::value& m, const Path& p) {
      if (k == "face_number") out.face_number = integer(m, p), seen[0] = true;
      else if (k == "trace_id") out.trace_id = integer(m, p), seen[1] = true;
      else if (k == "bbox") out.bbox = bbox(m, p), seen[2] = true;
      else if (k == "confidence") out.confidence = real(m, p), seen[3] = true;
      else skip(m, p);
    });
    require(seen, kNames, at);
    return out;
  }

  FaceTraced::FrameEntry frameEntry(od::value& v, const Path& at) {
    static const char* const kNames[] = {"frame_number", "time_seconds", "faces"};
    FaceTraced::FrameEntry out;
    bool seen[3] = {};
    members(object(v, at), at, [&](std::string_view k, od::value& m, const Path& p) {
      if (k == "frame_number") out.frame_number = integer(m, p), seen[0] = true;
      else if (k == "time_seconds") out.time_seconds = real(m, p), seen[1] = true;
      else if (k == "faces") {
        // A second "faces" key replaces the first list instead of adding to it, in line with the
        // scalars above.
        out.faces.clear();
        elements(array(m, p), p, [&](od::value& e, const Path& ep) { out.faces.push_back(faceInFrame(e, ep)); });
        seen[2] = true;
      } else skip(m, p);
    });
    require(seen, kNames, at);
    return out;
  }

  FaceTraced::TraceEntry::PathEntry pathEntry(od::value& v, const Path& at) {
    static const char* const kNames[] = {"frame", "bbox", "confidence"};
    FaceTraced::TraceEntry::PathEntry out;
    bool seen[3] = {};
    members(object(v, at), at, [&](std::string_view k, od::value& m, const Path& p) {
      if (k == "frame") out.frame = integer(m, p), seen[0] = true;
      else if (k == "bbox") out.bbox = bbox(m, p), seen[1] = true;
      else if (k == "confidence") out.confidence = real(m, p), seen[2] = true;
      else skip(m, p);
    });
    require(seen, kNames, at);
    return out;
  }

  FaceTraced::TraceEntry traceEntry(od::value& v, const Path& at) {
    static const char* const kNames[] = {"path"};
    FaceTraced::TraceEntry out;
    bool seen[1] = {};
    members(object(v, at), at, [&](std::string_view k, od::value& m, const Path& p) {
      if (k == "path") {
        out.path.clear();
        elements(array(m, p), p, [&](od::value& e, const Path& ep) { out.path.push_back(pathEntry(e, ep)); });
        // Set once the array has been read, even with no elements, so an empty path is accepted
        // and a missing one is not.
        seen[0] = true;
      } else skip(m, p);
    });
    require(seen, kNames, at);
    return out;
  }

  FaceTraced faceTraced(od::value& v, const Path& at) {
    static const char* const kNames[] = {"status", "frame_count", "fps", "frames", "traces"};
    FaceTraced out;
    bool seen[5] = {};
    members(object(v, at), at, [&](std::string_view k, od::value& m, const Path& p) {
      if (k == "status") out.status = text(m, p), seen[0] = true;
      else if (k == "frame_count") out.frame_count = integer(m, p), seen[1] = true;
      else if (k == "fps") out.fps = real(m, p), seen[2] = true;
      else if (k == "frames") {
        out.frames.clear();
        elements(array(m, p), p, [&](od::value& e, const Path& ep) { out.frames.push_back(frameEntry(e, ep)); });
        seen[3] = true;
      } else if (k == "traces") {
        out.traces.clear();
        // Here the member names are data: each key is a trace id and goes into the map as text,
        // without a check that it is a number.
        members(object(m, p), p, [&](std::string_view id, od::value& t, const Path& tp) {
          // When an id occurs twice the later entry wins; a plain insert would keep the earlier
          // one.
          out.traces.insert_or_assign(std::string(id), traceEntry(t, tp));
        });
        seen[4] = true;
      } else skip(m, p);
    });
    require(seen, kNames, at);
    return out;
  }

  // ---- pose.json ----

  Keypoint keypoint(od::value& v, const Path& at) {
    static const char* const kNames[] = {"name", "x", "y", "confidence"};
    Keypoint out;
    bool seen[4] = {};
    members(object(v, at), at, [&](std::string_view k, od::value& m, const Path& p) {
      if (k == "name") out.name = text(m, p), seen[0] = true;
      else if (k == "x") out.x = real(m, p), seen[1] = true;
      else if (k == "y") out.y = real(m, p), seen[2] = true;
      else if (k == "confidence") out.confidence = real32(m, p), seen[3] = true;
      else skip(m, p);
    });
    require(seen, kNames, at);
    return out;
  }

  PoseJson::PoseFrame::PersonEntry person(od::value& v, const Path& at) {
    static const char* const kNames[] = {"keypoints"};
    PoseJson::PoseFrame::PersonEntry out;
    // "bbox" has no flag because it may be absent. Absent and null both give nullopt, and a null
    // after a box clears that box.
    bool seen[1] = {};
    members(object(v, at), at, [&](std::string_view k, od::value& m, const Path& p) {
      if (k == "bbox") {
        out.bbox = isNull(m, p) ? std::nullopt : std::optional<BBox>(bbox(m, p));
      } else if (k == "keypoints") {
        // Gathered in a reused list, then copied once at their exact number.
        keypoints_.clear();
        elements(array(m, p), p, [&](od::value& e, const Path& ep) { keypoints_.push_back(keypoint(e, ep)); });
        // Moves the keypoints, names included, out of the shared list. The list keeps its capacity
        // for the next person, and since persons do not nest, no other reading is using it
        // meanwhile.
        out.keypoints.assign(std::make_move_iterator(keypoints_.begin()), std::make_move_iterator(keypoints_.end()));
        seen[0] = true;
      } else skip(m, p);
    });
    require(seen, kNames, at);
    return out;
  }

  PoseJson::PoseFrame poseFrame(od::value& v, const Path& at) {
    static const char* const kNames[] = {"persons"};
    PoseJson::PoseFrame out;
    // Only "persons" is required; "frame" and "timestamp" stay empty when they are absent or null.
    bool seen[1] = {};
    members(object(v, at), at, [&](std::string_view k, od::value& m, const Path& p) {
      if (k == "frame") {
        out.frame = isNull(m, p) ? std::nullopt : std::optional<int64_t>(integer(m, p));
      } else if (k == "timestamp") {
        out.timestamp = isNull(m, p) ? std::nullopt : std::optional<double>(real(m, p));
      } else if (k == "persons") {
        out.persons.clear();
        elements(array(m, p), p, [&](od::value& e, const Path& ep) { out.persons.push_back(person(e, ep)); });
        seen[0] = true;
      } else skip(m, p);
    });
    require(seen, kNames, at);
    return out;
  }

  PoseJson poseJson(od::value& v, const Path& at) {
    static const char* const kNames[] = {"frame_count", "fps", "frames"};
    PoseJson out;
    bool seen[3] = {};
    members(object(v, at), at, [&](std::string_view k, od::value& m, const Path& p) {
      if (k == "frame_count") out.frame_count = integer(m, p), seen[0] = true;
      else if (k == "fps") out.fps = real(m, p), seen[1] = true;
      else if (k == "frames") {
        out.frames.clear();
        if (onFrame_ != nullptr) {
          // Called before the new value is looked at, so the caller is told to drop its frames
          // even if the second list turns out empty or is not an array.
          if (seen[2]) (*onFramesAgain_)();
          // A frame is handed over before the rest of the document has been checked; a missing
          // "fps", for example, is noticed by require() after the last frame has gone out.
          elements(array(m, p), p, [&](od::value& e, const Path& ep) { (*onFrame_)(poseFrame(e, ep)); });
        } else {
          elements(array(m, p), p, [&](od::value& e, const Path& ep) { out.frames.push_back(poseFrame(e, ep)); });
        }
        seen[2] = true;
      } else skip(m, p);
    });
    require(seen, kNames, at);
    return out;
  }

  // Frames go to `onFrame` as they are read instead of into the record.
  void streamFrames(const std::function<void(PoseJson::PoseFrame&&)>& onFrame,
                    const std::function<void()>& onFramesAgain) {
    // Keeps pointers, not copies: both functions must live until parse() has returned, and this
    // must be called before it.
    onFrame_ = &onFrame;
    onFramesAgain_ = &onFramesAgain;
  }

  // Parses the document and hands its top-level value to `body`.
  template <typename T, typename Body>
  facepose::Expected<T> parse(const InputText& json, Body body) {
    // Tells the parser that SIMDJSON_PADDING bytes past the text may be read. InputText::assign()
    // and load() both allocate that slack.
    simdjson::padded_string_view view(json.text().data(), json.text().size(),
                                      json.text().size() + simdjson::SIMDJSON_PADDING);
    const Path root;
    try {
      od::parser parser;
      od::document doc;
      // This first scan of the text can fail before there is a document to ask for a position, so
      // its message carries none.
      auto code = parser.iterate(view).get(doc);
      if (code != simdjson::SUCCESS)
        throw ReadFailure{std::string("not valid JSON (") + simdjson::error_message(code) + ")"};
      // From here on syntax() can find the place of an error.
      doc_ = &doc;
      od::value top;
      // A scalar document cannot be taken as a value; name its type instead.
      od::json_type t;
      check(doc.type().get(t), root);
      if (t != od::json_type::object) fail(root, std::string("expected an object, found ") + typeName(t));
      check(doc.get_value().get(top), root);
      T out = (this->*body)(top, root);
      const char* rest = nullptr;
      // After the closing brace the parser must be at the end of the text. For "{} 1" it still has
      // a location, which is reported as trailing content.
      if (doc.current_location().get(rest) != simdjson::OUT_OF_BOUNDS)
        syntax(root, simdjson::TRAILING_CONTENT);
      doc_ = nullptr;
      return out;
    } catch (const ReadFailure& failure) {
      // Unwinding has destroyed the document by now, so the pointer to it must not be kept.
      doc_ = nullptr;
      return facepose::Error{failure.message};
    }
  }

 private:
  const char* begin_;
  // Points at a local of parse() and is set while that document is being read; syntax() leaves out
  // the position when it is null.
  od::document* doc_ = nullptr;
  // Scratch list of person(), kept here so that its memory is reused from one person to the next.
  std::vector<Keypoint> keypoints_;
  // Null means that poseJson() collects the frames in the record; otherwise they go to this
  // callback and the record's list stays empty.
  const std::function<void(PoseJson::PoseFrame&&)>* onFrame_ = nullptr;
  const std::function<void()>* onFramesAgain_ = nullptr;
};

}  // namespace

facepose::Expected<FaceTraced> readFaceTraced(const InputText& json) {
  Reader reader(json.text().data());
  return reader.parse<FaceTraced>(json, &Reader::faceTraced);
}

facepose::Expected<PoseJson> readPoseJson(const InputText& json) {
  Reader reader(json.text().data());
  return reader.parse<PoseJson>(json, &Reader::poseJson);
}

facepose::Expected<PoseJson> readPoseJsonFrames(const InputText& json,
                                                const std::function<void(PoseJson::PoseFrame&&)>& onFrame,
                                                const std::function<void()>& onFramesAgain) {
  // The reader lives no longer than this call, so the pointers it keeps to the two callbacks stay
  // valid throughout.
  Reader reader(json.text().data());
  reader.streamFrames(onFrame, onFramesAgain);
  return reader.parse<PoseJson>(json, &Reader::poseJson);
}

facepose::Expected<FaceTraced> readFaceTraced(std::string_view json) {
  // A string_view says nothing about the bytes behind it, so the text is copied into a padded
  // buffer. That buffer is freed on return, and the strings read from it have been copied by then.
  InputText text;
  text.assign(json);
  return readFaceTraced(text);
}

facepose::Expected<PoseJson> readPoseJson(std::string_view json) {
  InputText text;
  text.assign(json);
  return readPoseJson(text);
}

namespace {
// Used by both assign() and load(), and must not be smaller than the slack that parse() announces.
constexpr size_t kPad = simdjson::SIMDJSON_PADDING;
}

InputText::~InputText() { release(); }

void InputText::release() {
  // The two kinds of memory need different calls, and hugeLength_ tells them apart. It is the
  // length that was allocated, padding included, not the length of the text.
  if (hugeLength_ != 0) facepose::freeHugeBlock(data_, hugeLength_);
  else delete[] data_;
  // Resetting the fields makes a second release() harmless, as when a failed load() is followed by
  // the destructor.
  data_ = nullptr;
  size_ = hugeLength_ = 0;
}

void InputText::assign(std::string_view text) {
  // The old bytes go first, so `text` must not be a view of this object's own content.
  release();
  // The trailing () zeroes the whole array, and with it the slack behind the text.
  data_ = new char[text.size() + kPad]();
  // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (!text.empty()) std::memcpy(data_, text.data(), text.size());
  size_ = text.size();
}

facepose::Status InputText::load(const std::string& path) {
  // Because the old content is dropped before the file is opened, a failed load leaves an empty
  // text.
  release();
  auto failWith = [](int err) { return facepose::Error{std::strerror(err)}; };
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failWith(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    // Opening a directory for reading succeeds, so it is refused here. In that case fstat() set no
    // errno, hence the explicit EISDIR; a real errno is saved before close() can change it.
    int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
    ::close(fd);
    return failWith(err);
  }
  // A size of 0 is not taken at its word: files under /proc report 0 and still have content, so
  // they go to the loop below.
  if (S_ISREG(st.st_mode) && st.st_size > 0) {
    // Read into one zeroed block on huge pages (huge_pages.h): the bytes
    // past the end are the parser's zeroed slack. Faster here than mapping
    // the file, whose pages cost a fault or a page walk each.
    const size_t size = static_cast<size_t>(st.st_size);
    // Keeps size + kPad from wrapping around to a small allocation.
    if (size <= SIZE_MAX - kPad) {
      if (void* block = facepose::allocateHugeBlock(size + kPad)) {
        char* bytes = static_cast<char*>(block);
        size_t got = 0;
        // read() may return fewer bytes than asked for, so it is repeated. The loop stops at the
        // size found by fstat(), and bytes appended to the file since then are left out.
        while (got < size) {
          ssize_t n = ::read(fd, bytes + got, size - got);
          if (n < 0 && errno == EINTR) continue;
          if (n < 0) {
            int err = errno;
            ::close(fd);
            facepose::freeHugeBlock(block, size + kPad);
            return failWith(err);
          }
          if (n == 0) break;  // the file shrank meanwhile
          got += static_cast<size_t>(n);
        }
        ::close(fd);
        // Ownership of the block passes to this object. size_ is what was actually read, while
        // hugeLength_ must stay the allocated length that release() hands back.
        data_ = bytes;
        size_ = got;
        hugeLength_ = size + kPad;
        return {};
      }
    }
  }
  // Pipes, special files, and no huge block to be had: read to the end.
  std::string bytes;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return failWith(err);
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  // The string has no promised slack behind its end, so its bytes are copied once more into a
  // padded buffer.
  assign(bytes);
  return {};
}

}  // namespace idjoin
