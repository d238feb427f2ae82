#include "safe_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>
#include <system_error>

namespace facepose {
namespace {

std::string describe(const std::string& what, const std::string& path, int err) {
  return what + " " + path + ": " + std::strerror(err);
}

// The longest file name the folder `dir` takes (255 bytes on most of
// Linux's file systems, 143 on eCryptfs).
size_t longestName(const std::string& dir) {
  const long most = ::pathconf(dir.empty() ? "." : dir.c_str(), _PC_NAME_MAX);
  return most > 0 ? static_cast<size_t>(most) : 255;
}

// A name for the temporary file: ".<name>." and random letters, with
// <name> cut short where the whole would pass `longest` bytes, so that any
// name the destination may have has a temporary file. The cut does not
// split a UTF-8 character: file systems that check names refuse a broken
// one.
std::string temporaryName(const std::string& dir, const std::string& name, size_t longest) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static constexpr size_t kRandomLetters = 10;
  thread_local std::mt19937_64 random{std::random_device{}()};
  // Cut before the character that straddles the cut, if any: its later
  // bytes are continuation bytes (10xxxxxx).
  size_t keep = name.size();
  if (keep + kRandomLetters + 2 > longest) {
    keep = longest > kRandomLetters + 3 ? longest - kRandomLetters - 2 : 1;
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  }
  const std::string shown = name.substr(0, keep);
  std::string temp = (dir.empty() ? std::string() : dir + "/") + "." + shown + ".";
  for (size_t i = 0; i < kRandomLetters; ++i) temp += kLetters[random() % (sizeof kLetters - 1)];
  return temp;
}

// The temporary files not yet renamed into place or removed, for a process
// stopped by a signal, whose destructors do not run. Never destroyed: a
// signal can come while the process's statics are being torn down.
struct PendingFiles {
  std::mutex lock;
  std::set<std::string> paths;
  bool abandoned = false;  // no new temporary files: the process is ending
};

PendingFiles& pendingFiles() {
  static PendingFiles* files = new PendingFiles;
  return *files;
}

// Held while files committed together are renamed into place, and by a
// stop before it removes the temporary files: a stop that comes between
// two renames waits for the rest (microseconds), so that the files stay
// all new or all as they were. Taken before PendingFiles::lock.
std::mutex& renamingLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

std::string folderOf(const std::string& path) {
  std::string dir = std::filesystem::path(path).parent_path().string();
  return dir.empty() ? "." : dir;
}

// Makes the renames into `dir` last through a power cut, as a file's own
// sync does its bytes; where the file system cannot sync a folder, the
// renames have been done all the same.
void syncFolder(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

void forget(const std::string& tempPath) {
  PendingFiles& pending = pendingFiles();
  std::lock_guard<std::mutex> guard(pending.lock);
  pending.paths.erase(tempPath);
}

}  // namespace

AtomicFile::AtomicFile(std::string path, std::string tempPath, int fd)
    : path_(std::move(path)), tempPath_(std::move(tempPath)), fd_(fd) {}

Expected<std::unique_ptr<AtomicFile>> AtomicFile::create(const std::string& path) {
  if (path.empty()) return Error{"cannot write to an empty path"};
  std::filesystem::path p(path);
  std::string name = p.filename().string();
  if (name.empty() || name == "." || name == "..") return Error{describe("cannot write", path, EISDIR)};
  const std::string dir = p.parent_path().string();
  // A name the folder cannot take fails here, not at the rename.
  const size_t longest = longestName(dir);
  if (name.size() > longest) return Error{describe("cannot write", path, ENAMETOOLONG)};
  // A new name of our own, created with the mode any new file gets (the
  // kernel applies the umask); a file it replaces keeps its own mode.
  PendingFiles& pending = pendingFiles();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temp = temporaryName(dir, name, longest);
    std::lock_guard<std::mutex> guard(pending.lock);
    if (pending.abandoned) return Error{describe("cannot write", path, EINTR)};
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return Error{describe("cannot write", path, errno)};
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::fchmod(fd, st.st_mode & 07777);
    pending.paths.insert(temp);
    return std::unique_ptr<AtomicFile>(new AtomicFile(path, std::move(temp), fd));
  }
  return Error{describe("cannot write", path, EEXIST)};
}

AtomicFile::~AtomicFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_) {
    ::unlink(tempPath_.c_str());
    forget(tempPath_);  // commit() has forgotten a committed one
  }
}

void AtomicFile::append(std::string_view bytes) {
  if (fd_ < 0 && !bytes.empty() && writeErrno_ == 0) writeErrno_ = EBADF;  // after finish()
  while (writeErrno_ == 0 && fd_ >= 0 && !bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      writeErrno_ = n < 0 ? errno : EIO;
      return;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
    written_ += static_cast<uint64_t>(n);
  }
  // Large files: start writing what is there to disk now, without waiting,
  // so that commit()'s sync finds little left to do.
  if (writeErrno_ == 0 && fd_ >= 0 && written_ - flushStarted_ >= kWritebackStep) {
    ::sync_file_range(fd_, static_cast<off64_t>(flushStarted_), static_cast<off64_t>(written_ - flushStarted_),
                      SYNC_FILE_RANGE_WRITE);
    flushStarted_ = written_;
  }
}

Status AtomicFile::finish() {
  if (fd_ >= 0) {
    if (writeErrno_ == 0 && ::fsync(fd_) != 0) writeErrno_ = errno;
    int closed = ::close(fd_);
    fd_ = -1;
    if (writeErrno_ == 0 && closed != 0) writeErrno_ = errno;
  } else if (committed_) {
    return Error{"cannot write " + path_ + ": already closed"};
  }
  if (writeErrno_ != 0) return Error{describe("cannot write", path_, writeErrno_)};
  return {};
}

Status AtomicFile::renameIntoPlace() {
  if (::rename(tempPath_.c_str(), path_.c_str()) != 0) return Error{describe("cannot write", path_, errno)};
  committed_ = true;
  forget(tempPath_);
  return {};
}

Status AtomicFile::commit() {
  if (Status finished = finish(); !finished) return finished;
  if (Status renamed = renameIntoPlace(); !renamed) return renamed;
  syncFolder(folderOf(path_));
  return {};
}

Status commitTogether(const std::vector<AtomicFile*>& files) {
  std::vector<AtomicFile*> once;
  for (AtomicFile* file : files)
    if (std::find(once.begin(), once.end(), file) == once.end()) once.push_back(file);
  for (AtomicFile* file : once)
    if (Status finished = file->finish(); !finished) return finished;
  {
    std::lock_guard<std::mutex> renaming(renamingLock());
    for (AtomicFile* file : once)
      if (Status renamed = file->renameIntoPlace(); !renamed) return renamed;
  }
  // Each folder once, after the renames: a stop waits for the renames only.
  std::set<std::string> folders;
  for (AtomicFile* file : once) folders.insert(folderOf(file->path_));
  for (const std::string& dir : folders) syncFolder(dir);
  return {};
}

void removeTemporaryFiles() {
  std::lock_guard<std::mutex> renaming(renamingLock());
  PendingFiles& pending = pendingFiles();
  std::lock_guard<std::mutex> guard(pending.lock);
  pending.abandoned = true;
  for (const std::string& temp : pending.paths) ::unlink(temp.c_str());
  pending.paths.clear();
}

Status writeFileAtomically(const std::string& path, std::string_view content) {
  auto file = AtomicFile::create(path);
  if (!file) return file.error();
  (*file)->append(content);
  return (*file)->commit();
}

Status checkCanWrite(const std::string& path) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(path).parent_path();
  std::error_code ec;
  if (dir.empty() || fs::is_directory(dir, ec)) {
    if (fs::is_directory(path, ec)) return Error{describe("cannot write", path, EISDIR)};
    auto file = AtomicFile::create(path);  // removed again when dropped
    if (!file) return file.error();
    return {};
  }
  // The folder is to be made: the nearest existing entry above it must be a
  // folder this process may add to.
  for (fs::path up = dir; !up.empty(); up = up.parent_path()) {
    struct stat st {};
    if (::stat(up.c_str(), &st) != 0) {
      if (up == up.parent_path()) break;
      continue;
    }
    if (!S_ISDIR(st.st_mode)) return Error{"cannot create folder " + dir.string() + ": " + std::strerror(ENOTDIR)};
    if (::access(up.c_str(), W_OK | X_OK) != 0)
      return Error{"cannot create folder " + dir.string() + ": " + std::strerror(errno)};
    return {};
  }
  // A relative folder whose every part is missing: it goes into the current one.
  if (::access(".", W_OK | X_OK) != 0) return Error{"cannot create folder " + dir.string() + ": " + std::strerror(errno)};
  return {};
}

Status createDirectories(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return Error{"cannot create folder " + dir + ": " + ec.message()};
  if (!std::filesystem::is_directory(dir, ec)) return Error{"cannot create folder " + dir + ": " + std::strerror(ENOTDIR)};
  return {};
}

}  // namespace facepose
