// Prints the number of processors this process may use, as the programs
// count them for their workers: the CPU affinity, fewer where a control
// group's CPU quota allows fewer (a container's --cpus, which the affinity
// and nproc do not show). scripts/batch takes its default number of jobs
// from it.
//
//   facepose-processors
#include <cstdio>

#include "control_groups.h"

int main(int argc, char** /*argv*/) {
  if (argc > 1) {
    std::fputs("Usage: facepose-processors\n", stderr);
    return 1;
  }
  std::printf("%d\n", facepose::availableProcessors());
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 2;
}
