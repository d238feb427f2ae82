#include "input_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "huge_pages.h"

namespace facepose {

InputText::~InputText() { release(); }

void InputText::release() {
  if (hugeLength_ != 0) freeHugeBlock(data_, hugeLength_);
  else delete[] data_;
  data_ = nullptr;
  size_ = hugeLength_ = 0;
}

void InputText::assign(std::string_view text) {
  release();
  data_ = new char[text.size() + kSlack]();
  if (!text.empty()) std::memcpy(data_, text.data(), text.size());
  size_ = text.size();
}

Status InputText::load(const std::string& path) {
  release();
  auto failWith = [](int err) { return Error{std::strerror(err)}; };
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failWith(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
    ::close(fd);
    return failWith(err);
  }
  if (S_ISREG(st.st_mode) && st.st_size > 0) {
    // Read into one zeroed block on huge pages (huge_pages.h): the bytes
    // past the end are the parser's zeroed slack. Faster here than mapping
    // the file, whose pages cost a fault or a page walk each.
    const size_t size = static_cast<size_t>(st.st_size);
    if (size <= SIZE_MAX - kSlack) {
      if (void* block = allocateHugeBlock(size + kSlack)) {
        char* bytes = static_cast<char*>(block);
        size_t got = 0;
        while (got < size) {
          ssize_t n = ::read(fd, bytes + got, size - got);
          if (n < 0 && errno == EINTR) continue;
          if (n < 0) {
            int err = errno;
            ::close(fd);
            freeHugeBlock(block, size + kSlack);
            return failWith(err);
          }
          if (n == 0) break;  // the file shrank meanwhile
          got += static_cast<size_t>(n);
        }
        ::close(fd);
        data_ = bytes;
        size_ = got;
        hugeLength_ = size + kSlack;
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
  assign(bytes);
  return {};
}

}  // namespace facepose
