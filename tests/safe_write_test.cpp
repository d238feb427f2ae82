#include "safe_write.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <functional>

#include "test_support.h"

namespace facepose {
namespace {

using testing_support::exists;
using testing_support::readText;
using testing_support::TempDir;
using testing_support::writeText;

size_t entries(const std::string& dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

// The error text of a failed write; empty when it succeeded.
std::string failure(const Status& status) { return status ? std::string() : status.error().message; }

TEST(SafeWrite, CreatesAndReplaces) {
  TempDir dir;
  std::string path = dir.file("out.json");
  ASSERT_EQ(failure(writeFileAtomically(path, "first")), "");
  EXPECT_EQ(readText(path), "first");
  ASSERT_EQ(failure(writeFileAtomically(path, "second")), "");
  EXPECT_EQ(readText(path), "second");
  EXPECT_EQ(entries(dir.path()), 1u);  // no temporary file left behind
}

TEST(SafeWrite, NamesUpToTheLongestAFileMayHave) {
  // The temporary file's name is longer than the destination's; at 255
  // bytes it must still be made. 256 bytes is no file name.
  TempDir dir;
  for (size_t length : {243u, 244u, 255u}) {
    const std::string path = dir.file(std::string(length - 5, 'n') + ".json");
    ASSERT_EQ(failure(writeFileAtomically(path, "x")), "") << length;
    EXPECT_EQ(readText(path), "x") << length;
  }
  EXPECT_EQ(entries(dir.path()), 3u);
  const std::string tooLong = dir.file(std::string(251, 'n') + ".json");
  EXPECT_NE(failure(checkCanWrite(tooLong)), "");
  EXPECT_NE(failure(writeFileAtomically(tooLong, "x")), "");
  EXPECT_EQ(entries(dir.path()), 3u);

  // Two-byte letters: the temporary name is cut between letters, not
  // inside one (some file systems refuse a broken character).
  std::string letters;
  for (int i = 0; i < 123; ++i) letters += "\xC3\xA9";  // é, 246 bytes
  auto file = AtomicFile::create(dir.file(letters + ".json"));
  ASSERT_TRUE(file) << file.error().message;
  const std::string temp = std::filesystem::path((*file)->temporaryPath()).filename().string();
  const std::string shown = temp.substr(1, temp.rfind('.') - 1);
  EXPECT_EQ(shown.size(), 242u);
  EXPECT_EQ(shown, letters.substr(0, 242));
  (*file)->append("x");
  ASSERT_EQ(failure((*file)->commit()), "");
  EXPECT_EQ(readText(dir.file(letters + ".json")), "x");
}

TEST(SafeWrite, MissingFolderIsAClearError) {
  TempDir dir;
  std::string path = dir.file("no/such/folder/out.json");
  const std::string error = failure(writeFileAtomically(path, "x"));
  EXPECT_NE(error.find(path), std::string::npos) << error;
  EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
}

TEST(SafeWrite, DestinationThatIsAFolderIsLeftAlone) {
  TempDir dir;
  EXPECT_FALSE(writeFileAtomically(dir.path(), "x"));
  std::filesystem::create_directory(dir.file("sub"));
  EXPECT_FALSE(writeFileAtomically(dir.file("sub"), "x"));
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("sub")));
  EXPECT_EQ(entries(dir.path()), 1u);
}

// Runs `write` with files that may not grow beyond 4 KiB: a write fails
// part way, as on a full disk. False when the limit cannot be set.
bool withSmallFiles(const std::function<void()>& write) {
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  small.rlim_cur = 4096;
  if (setrlimit(RLIMIT_FSIZE, &small) != 0) return false;
  write();
  setrlimit(RLIMIT_FSIZE, &old);
  return true;
}

TEST(SafeWrite, FailedWriteKeepsThePreviousFile) {
  TempDir dir;
  std::string path = dir.file("out.json");
  writeText(path, "previous good output");
  std::string error;
  ASSERT_TRUE(withSmallFiles([&] { error = failure(writeFileAtomically(path, std::string(1 << 20, 'x'))); }));
  EXPECT_NE(error.find("File too large"), std::string::npos) << error;
  EXPECT_EQ(readText(path), "previous good output");
  EXPECT_EQ(entries(dir.path()), 1u);
}

// Files that belong together: the second fails, and the first, complete,
// is not put in place either.
TEST(SafeWrite, FilesCommittedTogetherAreAllReplacedOrNone) {
  TempDir dir;
  writeText(dir.file("frames.json"), "earlier frames");
  writeText(dir.file("summary.json"), "earlier summary");
  auto frames = AtomicFile::create(dir.file("frames.json"));
  auto summary = AtomicFile::create(dir.file("summary.json"));
  ASSERT_TRUE(frames && summary);
  (*frames)->append("new frames");
  ASSERT_TRUE(withSmallFiles([&] { (*summary)->append(std::string(1 << 20, 'x')); }));
  const std::string error = failure(commitTogether({frames->get(), summary->get()}));
  EXPECT_NE(error.find("summary.json: File too large"), std::string::npos) << error;
  EXPECT_EQ(readText(dir.file("frames.json")), "earlier frames");
  EXPECT_EQ(readText(dir.file("summary.json")), "earlier summary");
  frames->reset();
  summary->reset();
  EXPECT_EQ(entries(dir.path()), 2u);

  auto a = AtomicFile::create(dir.file("frames.json"));
  auto b = AtomicFile::create(dir.file("summary.json"));
  ASSERT_TRUE(a && b);
  (*a)->append("a");
  (*b)->append("b");
  EXPECT_TRUE(commitTogether({a->get(), b->get(), a->get()})) << "a file listed twice is committed once";
  EXPECT_EQ(readText(dir.file("frames.json")), "a");
  EXPECT_EQ(readText(dir.file("summary.json")), "b");

  // Bytes appended after finish() cannot reach the file: an error, not a
  // shortened file put in place.
  auto late = AtomicFile::create(dir.file("frames.json"));
  ASSERT_TRUE(late);
  (*late)->append("first");
  ASSERT_TRUE((*late)->finish());
  (*late)->append("second");
  EXPECT_NE(failure((*late)->commit()).find("Bad file descriptor"), std::string::npos);
  EXPECT_EQ(readText(dir.file("frames.json")), "a");
}

TEST(SafeWrite, UncommittedFileLeavesNothing) {
  TempDir dir;
  {
    auto file = AtomicFile::create(dir.file("out.json"));
    ASSERT_TRUE(file) << file.error().message;
    (*file)->append("half");
  }
  EXPECT_EQ(entries(dir.path()), 0u);
}

// What a program stopped by a signal does before it ends (in a child
// process here: nothing can be written after it in the same process).
TEST(SafeWrite, TemporaryFilesRemovedWhenTheProcessIsStopping) {
  TempDir dir;
  writeText(dir.file("out.json"), "earlier");
  EXPECT_EXIT(
      {
        auto open = AtomicFile::create(dir.file("out.json"));
        auto committed = AtomicFile::create(dir.file("done.json"));
        if (!open || !committed) std::_Exit(2);
        (*open)->append("half");
        (*committed)->append("all");
        if (!(*committed)->commit()) std::_Exit(3);
        removeTemporaryFiles();
        if (entries(dir.path()) != 2 || readText(dir.file("out.json")) != "earlier" ||
            readText(dir.file("done.json")) != "all")
          std::_Exit(4);
        auto later = AtomicFile::create(dir.file("later.json"));
        if (later || later.error().message != "cannot write " + dir.file("later.json") + ": Interrupted system call")
          std::_Exit(5);
        std::_Exit(entries(dir.path()) == 2 ? 0 : 6);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(SafeWrite, NewFileHonoursUmaskAndReplacementKeepsMode) {
  TempDir dir;
  std::string path = dir.file("out.json");
  mode_t old = ::umask(022);
  ASSERT_TRUE(writeFileAtomically(path, "x"));
  ::umask(old);
  struct stat st {};
  ::stat(path.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ::chmod(path.c_str(), 0640);
  ASSERT_TRUE(writeFileAtomically(path, "y"));
  ::stat(path.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(SafeWrite, CreateDirectories) {
  TempDir dir;
  EXPECT_EQ(failure(createDirectories(dir.file("a/b/c"))), "");
  EXPECT_EQ(failure(createDirectories(dir.file("a/b/c"))), "");  // existing is fine
  writeText(dir.file("file"), "x");
  const std::string error = failure(createDirectories(dir.file("file/sub")));
  EXPECT_NE(error.find(dir.file("file/sub")), std::string::npos) << error;
  EXPECT_FALSE(createDirectories(dir.file("file")));
  EXPECT_TRUE(exists(dir.file("file")));
}

TEST(SafeWrite, CheckCanWriteWritesNothing) {
  TempDir dir;
  writeText(dir.file("file"), "x");
  std::filesystem::create_directories(dir.file("there"));
  struct Case {
    std::string path;
    std::string error;  // empty: writable
  } cases[] = {
      {dir.file("there/out.json"), ""},
      {dir.file("there/out.json"), ""},               // twice: nothing was left behind
      {dir.file("new/deeper/out.json"), ""},          // folders that would be made
      {dir.file("file/out.json"), "cannot create folder " + dir.file("file") + ": Not a directory"},
      {dir.file("file/sub/out.json"), "cannot create folder " + dir.file("file/sub") + ": Not a directory"},
      {dir.file("there"), "cannot write " + dir.file("there") + ": Is a directory"},
  };
  for (const Case& c : cases) EXPECT_EQ(failure(checkCanWrite(c.path)), c.error) << c.path;
  EXPECT_FALSE(exists(dir.file("new")));
  EXPECT_TRUE(std::filesystem::is_empty(dir.file("there")));
  EXPECT_EQ(readText(dir.file("file")), "x");
}

}  // namespace
}  // namespace facepose
