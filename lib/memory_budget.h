// How much memory the process may still take, from the machine's free
// memory and the limits of the control groups it runs in (a batch job's
// memory limit under Slurm, a container's), and how many detection workers
// fit in it. The parsers are pure; freeMemoryBytes() reads /proc and
// /sys/fs/cgroup.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace facepose {

// Memory that analysing frames takes: `shared` once (networks, decoded
// frames waiting), `perWorker` for each worker (the networks' inputs and
// intermediate maps, its frames in work).
struct MemoryNeed {
  int64_t shared = 0;
  int64_t perWorker = 0;
};

// The workers that fit: as many as `processors` (at least 1), fewer when
// `freeBytes` is known and shared + workers x perWorker would pass 0.8 of
// it; never fewer than 1.
int workersThatFit(int processors, std::optional<int64_t> freeBytes, const MemoryNeed& need);

// The "MemAvailable:" line of /proc/meminfo, in bytes.
std::optional<int64_t> memAvailableBytes(std::string_view meminfo);

// A control group's memory limit or usage file (memory.max or
// memory.current; memory.limit_in_bytes or memory.usage_in_bytes): the
// number of bytes, or nothing for "max" or text that is not a number.
std::optional<int64_t> cgroupBytes(std::string_view text);

// The value of `key` in a memory.stat file ("key value" lines), in bytes.
std::optional<int64_t> statValue(std::string_view memoryStat, std::string_view key);

// The bytes the process may still take: the machine's available memory
// (`proc`/meminfo), less where a control group's limit minus its usage is
// smaller (the groups of `proc`/self/cgroup, under `cgroupRoot`). A group's
// usage counts the files it has read or written; the inactive ones of those
// pages (memory.stat), which the kernel gives back first, are not counted
// as used. Memory the process has already taken (the networks, once loaded)
// is counted as used. Nothing when none of it can be read.
std::optional<int64_t> freeMemoryBytes(const std::string& proc = "/proc",
                                       const std::string& cgroupRoot = "/sys/fs/cgroup");

}  // namespace facepose
