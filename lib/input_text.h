// The bytes of a whole input file, followed by the zeroed slack that the
// JSON parser reads ahead. A regular file is read into one block on huge
// pages (huge_pages.h).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "status.h"

namespace facepose {

class InputText {
 public:
  InputText() = default;
  // A copy of `text`.
  explicit InputText(std::string_view text) { assign(text); }
  ~InputText();
  InputText(const InputText&) = delete;
  InputText& operator=(const InputText&) = delete;

  // Replaces the content with the file at `path`; the Error is the system's
  // reason ("No such file or directory", "Is a directory").
  Status load(const std::string& path);
  // Replaces the content with a copy of `text`.
  void assign(std::string_view text);
  std::string_view text() const { return {data_, size_}; }
  // Bytes readable from text().data() on, the slack included.
  size_t capacity() const { return size_ + kSlack; }

  static constexpr size_t kSlack = 64;

 private:
  void release();
  char* data_ = nullptr;
  size_t size_ = 0;
  size_t hugeLength_ = 0;  // length of the huge block, 0 when data_ is on the heap
};

}  // namespace facepose
