/*
 * Works out how many processors the process may keep busy, from its CPU affinity and the CPU
 * quotas of its control groups. cpuQuotaProcessors reads the process's group list, cgroupFolders
 * turns it into folders, and the parsers turn each folder's quota files into a processor count.
 * processorsAllowed then combines the smallest quota with the affinity. A file that cannot be read
 * or parsed counts as no quota, which leaves the affinity to decide.
 */
#include "control_groups.h"

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "frame_limit.h"

namespace facepose {

// The result points into the caller's text, which must outlive it.
std::string_view trimmed(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

std::optional<std::string> smallFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

std::vector<CgroupFolder> cgroupFolders(std::string_view procSelfCgroup, const std::string& root,
                                        std::string_view controller) {
  std::vector<CgroupFolder> folders;
  std::istringstream lines{std::string(procSelfCgroup)};
  std::string line;
  // Commas around both the name and the list make only whole names match: "cpu" is found in
  // ",cpu,cpuacct," but not in ",cpuset,".
  const std::string wanted = "," + std::string(controller) + ",";
  while (std::getline(lines, line)) {
    // hierarchy-id:controllers:path
    const size_t first = line.find(':');
    const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string id = line.substr(0, first);
    const std::string controllers = line.substr(first + 1, second - first - 1);
    std::string path = line.substr(second + 1);
    // The path is appended to `root`, so one that could climb out of it through "/.." is skipped,
    // as is one that is not absolute.
    if (path.empty() || path.front() != '/' || path.find("/..") != std::string::npos) continue;
    bool v2 = false;
    std::string base;
    if (id == "0" && controllers.empty()) {
      v2 = true;
      base = root;
    } else if (("," + controllers + ",").find(wanted) != std::string::npos) {
      // Where cpu and cpuacct share a hierarchy, systemd and Docker mount
      // it at cpu,cpuacct with cpu a link to it.
      base = root + "/" + std::string(controller);
    } else {
      continue;
    }
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // "/a/b" gives base/a/b, base/a and base. The leading slash checked above guarantees that
    // every turn finds a slash, so the loop ends at "/".
    for (;;) {
      folders.push_back(CgroupFolder{path == "/" ? base : base + path, v2});
      if (path == "/") break;
      const size_t slash = path.find_last_of('/');
      path = slash == 0 ? "/" : path.substr(0, slash);
    }
  }
  return folders;
}

std::optional<double> cpuMaxProcessors(std::string_view cpuMax) {
  cpuMax = trimmed(cpuMax);
  const size_t space = cpuMax.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  return cfsQuotaProcessors(cpuMax.substr(0, space), cpuMax.substr(space + 1));
}

std::optional<double> cfsQuotaProcessors(std::string_view quota, std::string_view period) {
  // Both in microseconds.
  const std::optional<int64_t> q = parseDecimalInteger(trimmed(quota));
  const std::optional<int64_t> p = parseDecimalInteger(trimmed(period));
  // Both must be positive: a quota of -1 means none, and a period of 0 would divide by zero.
  // 150000 over 100000 gives 1.5.
  if (!q || !p || *q <= 0 || *p <= 0) return std::nullopt;
  return static_cast<double>(*q) / static_cast<double>(*p);
}

std::optional<double> cpuQuotaProcessors(const std::string& proc, const std::string& cgroupRoot) {
  const std::optional<std::string> groups = smallFileText(proc + "/self/cgroup");
  if (!groups) return std::nullopt;
  std::optional<double> smallest;
  for (const CgroupFolder& folder : cgroupFolders(*groups, cgroupRoot, "cpu")) {
    std::optional<double> quota;
    if (folder.v2) {
      if (const std::optional<std::string> max = smallFileText(folder.path + "/cpu.max"))
        quota = cpuMaxProcessors(*max);
    } else {
      const std::optional<std::string> q = smallFileText(folder.path + "/cpu.cfs_quota_us");
      const std::optional<std::string> p = smallFileText(folder.path + "/cpu.cfs_period_us");
      if (q && p) quota = cfsQuotaProcessors(*q, *p);
    }
    // A parent's limit binds its children too, so a group allowed 4 processors under a parent
    // allowed 2 gets 2.
    if (quota) smallest = smallest ? std::min(*smallest, *quota) : *quota;
  }
  return smallest;
}

int processorsAllowed(int affinity, std::optional<double> quota) {
  int processors = std::max(1, affinity);
  // With an affinity of 8, a quota of 1.5 gives 2. Rounding up cannot pass the affinity, since the
  // quota is below that whole number.
  if (quota && *quota > 0 && *quota < processors) processors = static_cast<int>(std::ceil(*quota));
  return std::max(1, processors);
}

int availableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The call can fail where the kernel's mask is larger than cpu_set_t; the thread library's
  // count, which may be 0, then stands in.
  const int affinity = sched_getaffinity(0, sizeof set, &set) == 0
                           ? CPU_COUNT(&set)
                           : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  return processorsAllowed(affinity, cpuQuotaProcessors());
}

}  // namespace facepose
