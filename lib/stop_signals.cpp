#include "stop_signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

#include "safe_write.h"

namespace facepose {

void removeTemporaryFilesWhenStopped() {
  sigset_t watched;
  sigemptyset(&watched);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    // Linux queues a blocked signal even when it is ignored, so a signal
    // ignored from the start is left out rather than waited for.
    struct sigaction current {};
    if (::sigaction(sig, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) sigaddset(&watched, sig);
  }
  if (::pthread_sigmask(SIG_BLOCK, &watched, nullptr) != 0) return;
  std::thread([watched] {
    int sig = 0;
    while (::sigwait(&watched, &sig) != 0) {
    }
    removeTemporaryFiles();
    // Ended by the signal itself, as without this thread, so that a shell or
    // a batch system sees what stopped the program.
    ::signal(sig, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    ::raise(sig);
    ::_exit(128 + sig);
  }).detach();
}

}  // namespace facepose
