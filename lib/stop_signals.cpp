#include "stop_signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <system_error>
#include <thread>

#include "safe_write.h"

namespace facepose {
namespace {

sigset_t watched;  // set once, before the waiting thread starts

// A forked child starts with the parent's blocked signals but without the
// thread that waits for them: it gets them back, so that Ctrl-C and kill
// reach a program it runs.
void unblockInChild() { ::pthread_sigmask(SIG_UNBLOCK, &watched, nullptr); }

}  // namespace

void removeTemporaryFilesWhenStopped() {
  sigemptyset(&watched);
  bool any = false;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    // Linux queues a blocked signal even when it is ignored, so a signal
    // ignored from the start is left out rather than waited for.
    struct sigaction current {};
    if (::sigaction(sig, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) {
      sigaddset(&watched, sig);
      any = true;
    }
  }
  if (!any) return;
  sigset_t before;
  if (::pthread_sigmask(SIG_BLOCK, &watched, &before) != 0) return;
  try {
    std::thread([] {
      int sig = 0;
      while (::sigwait(&watched, &sig) != 0) {
      }
      removeTemporaryFiles();
      // Ended by the signal itself, as without this thread, so that a shell
      // or a batch system sees what stopped the program.
      ::signal(sig, SIG_DFL);
      sigset_t one;
      sigemptyset(&one);
      sigaddset(&one, sig);
      ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
      ::raise(sig);
      ::_exit(128 + sig);
    }).detach();
  } catch (const std::system_error&) {
    // No thread to wait for them: the signals keep their usual effect.
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return;
  }
  static const bool registered = ::pthread_atfork(nullptr, nullptr, unblockInChild) == 0;
  (void)registered;
}

}  // namespace facepose
