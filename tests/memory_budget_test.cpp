#include "memory_budget.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace facepose {
namespace {

constexpr int64_t kMiB = int64_t{1} << 20;

TEST(MemoryBudget, WorkersThatFitTheFreeMemory) {
  const MemoryNeed need{100 * kMiB, 700 * kMiB};  // a 4K frame
  struct Case {
    int processors;
    std::optional<int64_t> free;
    int expected;
  } cases[] = {
      {8, std::nullopt, 8},   // nothing known: one a processor
      {8, 64000 * kMiB, 8},   // plenty
      {8, 4000 * kMiB, 4},    // 0.8 x 4000 - 100 = 3100 MiB: four of 700
      {8, 1200 * kMiB, 1},    // a batch job's 1200 MB: one
      {8, 100 * kMiB, 1},     // not even one fits: one all the same
      {8, 0, 1},
      {2, 64000 * kMiB, 2},   // never more than the processors
      {0, 64000 * kMiB, 1},   // at least one
  };
  for (const Case& c : cases)
    EXPECT_EQ(workersThatFit(c.processors, c.free, need), c.expected)
        << c.processors << " processors, " << (c.free ? *c.free / kMiB : -1) << " MiB free";
  EXPECT_EQ(workersThatFit(8, 100 * kMiB, MemoryNeed{}), 8) << "no need per worker: memory does not limit";
}

TEST(MemoryBudget, ReadsTheKernelsFiles) {
  const char* meminfo =
      "MemTotal:       24567228 kB\n"
      "MemFree:         1024000 kB\n"
      "MemAvailable:   24125104 kB\n"
      "Buffers:           10240 kB\n";
  EXPECT_EQ(memAvailableBytes(meminfo), int64_t{24125104} * 1024);
  EXPECT_EQ(memAvailableBytes("MemTotal: 1 kB\n"), std::nullopt);
  EXPECT_EQ(memAvailableBytes("MemAvailable: lots kB\n"), std::nullopt);

  EXPECT_EQ(cgroupBytes("1258291200\n"), 1258291200);
  EXPECT_EQ(cgroupBytes("9223372036854771712\n"), 9223372036854771712);  // v1's "no limit"
  EXPECT_EQ(cgroupBytes("max\n"), std::nullopt);
  EXPECT_EQ(cgroupBytes(""), std::nullopt);
  EXPECT_EQ(cgroupBytes("-1"), std::nullopt);

  const char* stat = "cache 4096\nactive_file 3424256\ntotal_active_file 9000\ninactive_file 270336\n";
  EXPECT_EQ(statValue(stat, "active_file"), 3424256);
  EXPECT_EQ(statValue(stat, "total_active_file"), 9000);
  EXPECT_EQ(statValue(stat, "inactive_file"), 270336);
  EXPECT_EQ(statValue(stat, "file"), std::nullopt) << "a key is matched whole, not as a suffix or prefix";
}

TEST(MemoryBudget, ThisMachinesFreeMemoryIsRead) {
  const std::optional<int64_t> free = freeMemoryBytes();
  ASSERT_TRUE(free.has_value()) << "/proc/meminfo unread";
  EXPECT_GE(*free, 0);
}

// A /proc and a /sys/fs/cgroup laid out in a temporary folder.
class MemoryFiles : public ::testing::Test {
 protected:
  void write(const std::string& relative, const std::string& text) { dir_.write(relative, text); }
  std::optional<int64_t> freeBytes() { return freeMemoryBytes(dir_.file("proc"), dir_.file("cg")); }
  testing_support::TempDir dir_;
};

TEST_F(MemoryFiles, TheTightestGroupLimitsLessItsInactiveFiles) {
  write("proc/meminfo", "MemAvailable:   8388608 kB\n");  // 8 GiB
  EXPECT_EQ(freeBytes(), 8192 * kMiB) << "no control group file: the machine's";

  // v2: the step has no limit, the job above it 4 GiB with 3 GiB used, of
  // which 1 GiB is inactive file pages; the active ones count as used.
  write("proc/self/cgroup", "0::/job_42/step_0\n");
  write("cg/job_42/step_0/memory.max", "max\n");
  write("cg/job_42/step_0/memory.current", "100\n");
  write("cg/job_42/memory.max", std::to_string(4096 * kMiB) + "\n");
  write("cg/job_42/memory.current", std::to_string(3072 * kMiB) + "\n");
  write("cg/job_42/memory.stat", "active_file " + std::to_string(512 * kMiB) + "\ninactive_file " +
                                     std::to_string(1024 * kMiB) + "\n");
  EXPECT_EQ(freeBytes(), 2048 * kMiB);

  // Used beyond the limit: nothing left, not a negative amount.
  write("cg/job_42/memory.stat", "inactive_file 0\n");
  write("cg/job_42/memory.current", std::to_string(5000 * kMiB) + "\n");
  EXPECT_EQ(freeBytes(), 0);
}

TEST_F(MemoryFiles, VersionOneGroupsCountTheirChildren) {
  write("proc/meminfo", "MemAvailable:   8388608 kB\n");
  write("proc/self/cgroup", "5:cpu:/elsewhere\n4:memory:/slurm/job_7\n");
  write("cg/memory/slurm/job_7/memory.limit_in_bytes", std::to_string(1200 * kMiB) + "\n");
  write("cg/memory/slurm/job_7/memory.usage_in_bytes", std::to_string(300 * kMiB) + "\n");
  // The group's own inactive files are part of the total; only the total counts.
  write("cg/memory/slurm/job_7/memory.stat",
        "inactive_file 1\ntotal_inactive_file " + std::to_string(100 * kMiB) + "\n");
  write("cg/memory/memory.limit_in_bytes", "9223372036854771712\n");  // the root: no limit
  write("cg/memory/memory.usage_in_bytes", std::to_string(6000 * kMiB) + "\n");
  EXPECT_EQ(freeBytes(), 1000 * kMiB);
}

}  // namespace
}  // namespace facepose
