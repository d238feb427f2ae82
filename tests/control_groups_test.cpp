#include "control_groups.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <string>

#include "test_support.h"

namespace facepose {
namespace {

TEST(ControlGroups, FindsTheProcesssGroupsAndTheirParents) {
  auto paths = [](const std::vector<CgroupFolder>& folders) {
    std::vector<std::string> out;
    for (const CgroupFolder& f : folders) out.push_back((f.v2 ? "v2 " : "v1 ") + f.path);
    return out;
  };
  // Slurm on the unified hierarchy: the job's limit sits above the step.
  EXPECT_EQ(paths(cgroupFolders("0::/system.slice/slurmstepd.scope/job_42/step_0\n", "/cg", "memory")),
            (std::vector<std::string>{"v2 /cg/system.slice/slurmstepd.scope/job_42/step_0",
                                      "v2 /cg/system.slice/slurmstepd.scope/job_42",
                                      "v2 /cg/system.slice/slurmstepd.scope", "v2 /cg/system.slice", "v2 /cg"}));
  // v1: only the controller's hierarchy counts, also when it shares a line.
  const char* hybrid = "9:name=systemd:/\n5:cpu,cpuacct:/x\n4:memory:/process_api/68ef/\n0::/\n";
  EXPECT_EQ(paths(cgroupFolders(hybrid, "/cg", "memory")),
            (std::vector<std::string>{"v1 /cg/memory/process_api/68ef", "v1 /cg/memory/process_api", "v1 /cg/memory",
                                      "v2 /cg"}));
  EXPECT_EQ(paths(cgroupFolders(hybrid, "/cg", "cpu")),
            (std::vector<std::string>{"v1 /cg/cpu/x", "v1 /cg/cpu", "v2 /cg"}));
  EXPECT_EQ(paths(cgroupFolders("3:memory,hugetlb:/a\n", "/cg", "memory")),
            (std::vector<std::string>{"v1 /cg/memory/a", "v1 /cg/memory"}));
  EXPECT_TRUE(cgroupFolders("2:cpuacct:/a\n2:cpuset:/b\n", "/cg", "cpu").empty()) << "a controller is matched whole";
  // Nothing usable: no such hierarchy, paths that climb out, broken lines.
  EXPECT_TRUE(cgroupFolders("5:cpu:/x\n", "/cg", "memory").empty());
  EXPECT_TRUE(cgroupFolders("0::/../etc\n", "/cg", "memory").empty());
  EXPECT_TRUE(cgroupFolders("garbage\n0:\n", "/cg", "memory").empty());
}

TEST(ControlGroups, ReadsCpuQuotas) {
  EXPECT_EQ(cpuMaxProcessors("200000 100000\n"), 2.0);
  EXPECT_EQ(cpuMaxProcessors("150000 100000"), 1.5);
  EXPECT_EQ(cpuMaxProcessors("max 100000\n"), std::nullopt) << "no quota";
  EXPECT_EQ(cpuMaxProcessors("200000"), std::nullopt);
  EXPECT_EQ(cpuMaxProcessors("200000 0"), std::nullopt);
  EXPECT_EQ(cpuMaxProcessors(""), std::nullopt);
  EXPECT_EQ(cfsQuotaProcessors("400000\n", "100000\n"), 4.0);
  EXPECT_EQ(cfsQuotaProcessors("50000\n", "100000\n"), 0.5);
  EXPECT_EQ(cfsQuotaProcessors("-1\n", "100000\n"), std::nullopt) << "v1's no quota";
  EXPECT_EQ(cfsQuotaProcessors("lots", "100000"), std::nullopt);
}

TEST(ControlGroups, ProcessorsAllowedByAffinityAndQuota) {
  struct Case {
    int affinity;
    std::optional<double> quota;
    int expected;
  } cases[] = {
      {64, std::nullopt, 64},  // no quota: the affinity
      {64, 2.0, 2},            // a container's --cpus=2 on a large machine
      {64, 1.5, 2},            // a part of a processor counts as one
      {64, 0.25, 1},
      {2, 8.0, 2},             // a quota above the affinity does not add processors
      {0, std::nullopt, 1},    // at least one
  };
  for (const Case& c : cases)
    EXPECT_EQ(processorsAllowed(c.affinity, c.quota), c.expected)
        << c.affinity << " processors, quota " << (c.quota ? *c.quota : -1);
}

// A /proc and a /sys/fs/cgroup laid out in a temporary folder.
class CpuFiles : public ::testing::Test {
 protected:
  void write(const std::string& relative, const std::string& text) { dir_.write(relative, text); }
  std::optional<double> quota() { return cpuQuotaProcessors(dir_.file("proc"), dir_.file("cg")); }
  testing_support::TempDir dir_;
};

TEST_F(CpuFiles, TheTightestGroupsQuotaCounts) {
  EXPECT_EQ(quota(), std::nullopt) << "no /proc/self/cgroup";
  // v2: a pod's limit of 3 processors above a container without one.
  write("proc/self/cgroup", "0::/kubepods/pod7/c1\n");
  write("cg/kubepods/pod7/c1/cpu.max", "max 100000\n");
  write("cg/kubepods/pod7/cpu.max", "300000 100000\n");
  write("cg/kubepods/cpu.max", "1600000 100000\n");
  EXPECT_EQ(quota(), 3.0);
  // v1 (docker --cpus=1.5 on cgroup v1).
  write("proc/self/cgroup", "6:cpu,cpuacct:/docker/ab12\n4:memory:/docker/ab12\n");
  write("cg/cpu/docker/ab12/cpu.cfs_quota_us", "150000\n");
  write("cg/cpu/docker/ab12/cpu.cfs_period_us", "100000\n");
  write("cg/cpu/cpu.cfs_quota_us", "-1\n");
  write("cg/cpu/cpu.cfs_period_us", "100000\n");
  EXPECT_EQ(quota(), 1.5);
  // No group sets a quota.
  write("proc/self/cgroup", "6:cpu,cpuacct:/\n");
  EXPECT_EQ(quota(), std::nullopt);
}

TEST(ControlGroups, ThisMachinesProcessorsAreRead) {
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  const int processors = availableProcessors();
  EXPECT_GE(processors, 1);
  EXPECT_LE(processors, CPU_COUNT(&set));
}

TEST(ControlGroups, TheBatchScriptsAreToldTheSameCount) {
  const testing_support::Result counted = testing_support::runProgram({PROCESSORS_BIN});
  EXPECT_EQ(counted.status, 0) << counted.err;
  EXPECT_EQ(counted.out, std::to_string(availableProcessors()) + "\n");
  const testing_support::Result extra = testing_support::runProgram({PROCESSORS_BIN, "--all"});
  EXPECT_EQ(extra.status, 1);
  EXPECT_EQ(extra.out, "");
  EXPECT_EQ(extra.err, "Usage: facepose-processors\n");
}

}  // namespace
}  // namespace facepose
