#include "safe_write.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>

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

TEST(SafeWrite, CreatesAndReplaces) {
  TempDir dir;
  std::string path = dir.file("out.json");
  std::string error;
  ASSERT_TRUE(writeFileAtomically(path, "first", error)) << error;
  EXPECT_EQ(readText(path), "first");
  ASSERT_TRUE(writeFileAtomically(path, "second", error)) << error;
  EXPECT_EQ(readText(path), "second");
  EXPECT_EQ(entries(dir.path()), 1u);  // no temporary file left behind
}

TEST(SafeWrite, MissingFolderIsAClearError) {
  TempDir dir;
  std::string path = dir.file("no/such/folder/out.json");
  std::string error;
  EXPECT_FALSE(writeFileAtomically(path, "x", error));
  EXPECT_NE(error.find(path), std::string::npos) << error;
  EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
}

TEST(SafeWrite, DestinationThatIsAFolderIsLeftAlone) {
  TempDir dir;
  std::string error;
  EXPECT_FALSE(writeFileAtomically(dir.path(), "x", error));
  std::filesystem::create_directory(dir.file("sub"));
  EXPECT_FALSE(writeFileAtomically(dir.file("sub"), "x", error));
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("sub")));
  EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(SafeWrite, FailedWriteKeepsThePreviousFile) {
  TempDir dir;
  std::string path = dir.file("out.json");
  writeText(path, "previous good output");
  // Files may not grow beyond 4 KiB: the write fails part way, as on a full disk.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string error;
  bool ok = writeFileAtomically(path, std::string(1 << 20, 'x'), error);
  setrlimit(RLIMIT_FSIZE, &old);
  EXPECT_FALSE(ok);
  EXPECT_NE(error.find("File too large"), std::string::npos) << error;
  EXPECT_EQ(readText(path), "previous good output");
  EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(SafeWrite, UncommittedFileLeavesNothing) {
  TempDir dir;
  std::string error;
  {
    auto file = AtomicFile::create(dir.file("out.json"), error);
    ASSERT_TRUE(file) << error;
    file->append("half");
  }
  EXPECT_EQ(entries(dir.path()), 0u);
}

TEST(SafeWrite, NewFileHonoursUmaskAndReplacementKeepsMode) {
  TempDir dir;
  std::string path = dir.file("out.json");
  mode_t old = ::umask(022);
  std::string error;
  ASSERT_TRUE(writeFileAtomically(path, "x", error));
  ::umask(old);
  struct stat st {};
  ::stat(path.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ::chmod(path.c_str(), 0640);
  ASSERT_TRUE(writeFileAtomically(path, "y", error));
  ::stat(path.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(SafeWrite, CreateDirectories) {
  TempDir dir;
  std::string error;
  EXPECT_TRUE(createDirectories(dir.file("a/b/c"), error)) << error;
  EXPECT_TRUE(createDirectories(dir.file("a/b/c"), error)) << error;  // existing is fine
  writeText(dir.file("file"), "x");
  EXPECT_FALSE(createDirectories(dir.file("file/sub"), error));
  EXPECT_NE(error.find(dir.file("file/sub")), std::string::npos) << error;
  EXPECT_FALSE(createDirectories(dir.file("file"), error));
  EXPECT_TRUE(exists(dir.file("file")));
}

}  // namespace
}  // namespace facepose
