// Where serialised bytes go: a string in memory or a file being written.
#pragma once

#include <string>
#include <string_view>

namespace facepose {

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void append(std::string_view bytes) = 0;
};

class StringSink final : public ByteSink {
 public:
  explicit StringSink(std::string& out) : out_(out) {}
  void append(std::string_view bytes) override { out_.append(bytes); }

 private:
  std::string& out_;
};

}  // namespace facepose
