// The control groups a process runs in (a Slurm job's, a container's) and
// the processors they let it use. The parsers are pure; the readers take
// the folders of /proc and /sys/fs/cgroup so that tests can lay out their
// own.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace facepose {

// A folder holding a control group's files.
struct CgroupFolder {
  std::string path;
  bool v2 = false;  // the unified hierarchy's file names, else v1's
};

// The control groups of the process for one v1 `controller` ("memory",
// "cpu"), its own first, then each parent up to the root, from
// /proc/self/cgroup's text: the unified hierarchy ("0::/a/b", under `root`)
// and the controller's v1 hierarchy ("4:memory:/a/b" or "5:cpu,cpuacct:/a/b",
// under `root`/`controller`). In a container without its own cgroup
// namespace, the path is the host's (/docker/<id>) while `root` holds the
// container's group itself: that folder is then the last one, the root's.
std::vector<CgroupFolder> cgroupFolders(std::string_view procSelfCgroup, const std::string& root,
                                        std::string_view controller);

// The whole text of a small file (a /proc or control group file); nothing
// when it cannot be read.
std::optional<std::string> smallFileText(const std::string& path);

// `s` without the spaces, tabs and line breaks around it (a kernel file's
// value ends in a line break).
std::string_view trimmed(std::string_view s);

// The processors a CPU quota allows: v2's cpu.max ("200000 100000": 2;
// "max 100000": no quota) or v1's cpu.cfs_quota_us and cpu.cfs_period_us
// ("-1": no quota). Nothing for no quota or text that is not one.
std::optional<double> cpuMaxProcessors(std::string_view cpuMax);
std::optional<double> cfsQuotaProcessors(std::string_view quota, std::string_view period);

// The smallest CPU quota of the process's control groups (those of
// `proc`/self/cgroup, under `cgroupRoot`), in processors; nothing when no
// group sets one.
std::optional<double> cpuQuotaProcessors(const std::string& proc = "/proc",
                                         const std::string& cgroupRoot = "/sys/fs/cgroup");

// The processors this process may keep busy: its CPU affinity (which
// taskset and Slurm set), fewer where a control group's quota allows fewer
// (a container's --cpus, a Kubernetes limit: the affinity there shows the
// whole machine), rounded up; at least 1.
int availableProcessors();

// The same rule on given figures: `affinity` processors, `quota` when one
// is set.
int processorsAllowed(int affinity, std::optional<double> quota);

}  // namespace facepose
