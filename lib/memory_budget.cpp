#include "memory_budget.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>

#include "frame_limit.h"

namespace facepose {

namespace {

// Of the free memory, the share detection may plan on: the rest is left to
// the program's other allocations, the system and other processes.
constexpr double kUsableShare = 0.8;

std::string_view trimmed(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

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

std::optional<std::string> fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

std::optional<int64_t> fileBytes(const std::string& path) {
  const std::optional<std::string> text = fileText(path);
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

std::vector<CgroupFolder> memoryCgroupFolders(std::string_view procSelfCgroup, const std::string& root) {
  std::vector<CgroupFolder> folders;
  std::istringstream lines{std::string(procSelfCgroup)};
  std::string line;
  while (std::getline(lines, line)) {
    // hierarchy-id:controllers:path
    const size_t first = line.find(':');
    const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string id = line.substr(0, first);
    const std::string controllers = line.substr(first + 1, second - first - 1);
    std::string path = line.substr(second + 1);
    if (path.empty() || path.front() != '/' || path.find("/..") != std::string::npos) continue;
    bool v2 = false;
    std::string base;
    if (id == "0" && controllers.empty()) {
      v2 = true;
      base = root;
    } else if (("," + controllers + ",").find(",memory,") != std::string::npos) {
      base = root + "/memory";
    } else {
      continue;
    }
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    for (;;) {
      folders.push_back(CgroupFolder{path == "/" ? base : base + path, v2});
      if (path == "/") break;
      const size_t slash = path.find_last_of('/');
      path = slash == 0 ? "/" : path.substr(0, slash);
    }
  }
  return folders;
}

std::optional<int64_t> freeMemoryBytes(const std::string& proc, const std::string& cgroupRoot) {
  std::optional<int64_t> free;
  if (const std::optional<std::string> meminfo = fileText(proc + "/meminfo")) free = memAvailableBytes(*meminfo);
  const std::optional<std::string> groups = fileText(proc + "/self/cgroup");
  if (!groups) return free;
  for (const CgroupFolder& folder : memoryCgroupFolders(*groups, cgroupRoot)) {
    const std::optional<int64_t> limit =
        fileBytes(folder.path + (folder.v2 ? "/memory.max" : "/memory.limit_in_bytes"));
    if (!limit) continue;
    int64_t used = fileBytes(folder.path + (folder.v2 ? "/memory.current" : "/memory.usage_in_bytes")).value_or(0);
    if (const std::optional<std::string> stat = fileText(folder.path + "/memory.stat")) {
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
