#include "memory_budget.h"

#include <algorithm>
#include <limits>

#include "control_groups.h"
#include "frame_limit.h"

namespace facepose {

namespace {

// Of the free memory, the share detection may plan on: the rest is left to
// the program's other allocations, the system and other processes.
constexpr double kUsableShare = 0.8;

// A count of bytes: a decimal integer (parseDecimalInteger), not negative.
std::optional<int64_t> wholeNumber(std::string_view s) {
  const std::optional<int64_t> value = parseDecimalInteger(s);
  if (!value || *value < 0) return std::nullopt;
  return value;
}

// What follows `key` on the first line of `text` that starts with it and a
// space, trimmed.
std::optional<std::string_view> lineValue(std::string_view text, std::string_view key) {
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (line.size() <= key.size() || line.substr(0, key.size()) != key) continue;
    if (line[key.size()] == ' ' || line[key.size()] == '\t') return trimmed(line.substr(key.size()));
  }
  return std::nullopt;
}

std::optional<int64_t> fileBytes(const std::string& path) {
  const std::optional<std::string> text = smallFileText(path);
  return text ? cgroupBytes(*text) : std::nullopt;
}

}  // namespace

int workersThatFit(int processors, std::optional<int64_t> freeBytes, const MemoryNeed& need) {
  processors = std::max(1, processors);
  if (!freeBytes || need.perWorker <= 0) return processors;
  const double budget = kUsableShare * static_cast<double>(*freeBytes) - static_cast<double>(need.shared);
  const double fit = budget / static_cast<double>(need.perWorker);
  if (!(fit >= 1)) return 1;
  return fit >= processors ? processors : static_cast<int>(fit);
}

std::optional<int64_t> memAvailableBytes(std::string_view meminfo) {
  const std::optional<std::string_view> value = lineValue(meminfo, "MemAvailable:");
  if (!value) return std::nullopt;
  std::string_view number = *value;
  int64_t factor = 1;
  if (number.size() >= 2 && number.substr(number.size() - 2) == "kB") {
    factor = 1024;
    number = trimmed(number.substr(0, number.size() - 2));
  }
  const std::optional<int64_t> n = wholeNumber(number);
  if (!n || *n > std::numeric_limits<int64_t>::max() / factor) return std::nullopt;
  return *n * factor;
}

std::optional<int64_t> cgroupBytes(std::string_view text) { return wholeNumber(trimmed(text)); }

std::optional<int64_t> statValue(std::string_view memoryStat, std::string_view key) {
  const std::optional<std::string_view> value = lineValue(memoryStat, key);
  return value ? wholeNumber(*value) : std::nullopt;
}

std::optional<int64_t> freeMemoryBytes(const std::string& proc, const std::string& cgroupRoot) {
  std::optional<int64_t> free;
  if (const std::optional<std::string> meminfo = smallFileText(proc + "/meminfo")) free = memAvailableBytes(*meminfo);
  const std::optional<std::string> groups = smallFileText(proc + "/self/cgroup");
  if (!groups) return free;
  for (const CgroupFolder& folder : cgroupFolders(*groups, cgroupRoot, "memory")) {
    const std::optional<int64_t> limit =
        fileBytes(folder.path + (folder.v2 ? "/memory.max" : "/memory.limit_in_bytes"));
    if (!limit) continue;
    int64_t used = fileBytes(folder.path + (folder.v2 ? "/memory.current" : "/memory.usage_in_bytes")).value_or(0);
    if (const std::optional<std::string> stat = smallFileText(folder.path + "/memory.stat")) {
      // v1's own keys cover the group alone; its "total_" one, like v2's
      // and like the usage, the group with its children.
      used -= statValue(*stat, folder.v2 ? "inactive_file" : "total_inactive_file").value_or(0);
    }
    const int64_t left = std::max<int64_t>(0, *limit - std::max<int64_t>(0, used));
    free = free ? std::min(*free, left) : left;
  }
  return free;
}

}  // namespace facepose
