// Stopping a program part way (Ctrl-C, `kill`, a batch system's time limit,
// a closed terminal, its output piped into a program that has ended) without
// leaving temporary files behind.
#pragma once

#include <signal.h>

namespace facepose {

// The signals that stop a program with its temporary files removed: SIGUSR1,
// SIGUSR2 and SIGXCPU too, which batch systems send before a time limit
// (Slurm's --signal, a CPU-time limit), and which end a program.
inline constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGUSR1, SIGUSR2, SIGXCPU};

// Blocks SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2 and SIGXCPU (the last
// three a batch system's warnings) in the calling thread, and so in every
// thread it starts afterwards, and starts a thread that waits for them and
// for SIGPIPE (which a write to a closed pipe raises in the thread that
// wrote: a handler passes it on to the waiting thread). On one, that thread
// removes the temporary files of the files being written (safe_write.h: the
// files they would replace stay as they were) and ends the process by the
// same signal, with the exit status the signal gives. A signal the process
// was started ignoring (nohup, a job started in the background by a script)
// stays ignored. A child the process forks gets the signals unblocked again
// and SIGPIPE's default action. When the waiting thread cannot start,
// nothing is blocked and the signals act as usual. SIGXFSZ (past a
// file-size limit) is ignored, so that the write fails and says so. Call
// first in main,
// before any thread starts: a thread started before would not block them,
// and a signal given to it would end the process without the clean-up.
void removeTemporaryFilesWhenStopped();

}  // namespace facepose
