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
pthread_t waiter;  // set once, before SIGPIPE is handled
bool brokenPipePassedOn = false;

// A write to a closed pipe (the output piped into `head`, a viewer closed)
// raises SIGPIPE in the thread that wrote, not in the process, so sigwait in
// another thread would never see it; the handler hands it to the waiting
// thread (pthread_kill and pause may be called in a handler) and holds the
// thread that wrote there until the process ends, as the default action
// would have stopped it at the write: it must not go on to finish the run
// (rename its files, exit with another status) meanwhile.
[[noreturn]] void passOnBrokenPipe(int) {
  ::pthread_kill(waiter, SIGPIPE);
  for (;;) ::pause();
}

void unblock(int sig) {
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
}

// A forked child starts with the parent's blocked signals but without the
// thread that waits for them: it gets them back, so that Ctrl-C and kill
// reach a program it runs, and SIGPIPE its default action.
void unblockInChild() {
  if (brokenPipePassedOn) ::signal(SIGPIPE, SIG_DFL);
  ::pthread_sigmask(SIG_UNBLOCK, &watched, nullptr);
}

}  // namespace

void removeTemporaryFilesWhenStopped() {
  // Past a file-size limit (ulimit -f; a batch system may set one) a write
  // fails with EFBIG, and the program says which file and removes its
  // temporary file, rather than being killed with the file left behind.
  struct sigaction fileSize {};
  if (::sigaction(SIGXFSZ, nullptr, &fileSize) == 0 && fileSize.sa_handler == SIG_DFL) ::signal(SIGXFSZ, SIG_IGN);
  sigemptyset(&watched);
  bool any = false;
  for (int sig : kStopSignals) {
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
    std::thread thread([] {
      int sig = 0;
      while (::sigwait(&watched, &sig) != 0) {
      }
      removeTemporaryFiles();
      // Ended by the signal itself, as without this thread, so that a shell
      // or a batch system sees what stopped the program.
      ::signal(sig, SIG_DFL);
      unblock(sig);
      ::raise(sig);
      ::_exit(128 + sig);
    });
    waiter = thread.native_handle();
    thread.detach();
  } catch (const std::system_error&) {
    // No thread to wait for them: the signals keep their usual effect.
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return;
  }
  // SIGPIPE stays blocked in the waiting thread alone; elsewhere it is
  // handled, so that the thread that wrote passes it on.
  if (sigismember(&watched, SIGPIPE) == 1) {
    struct sigaction pass {};
    pass.sa_handler = passOnBrokenPipe;
    sigemptyset(&pass.sa_mask);
    pass.sa_flags = SA_RESTART;
    brokenPipePassedOn = ::sigaction(SIGPIPE, &pass, nullptr) == 0;
    // Unblocked either way: without the handler, the default action.
    unblock(SIGPIPE);
  }
  static const bool registered = ::pthread_atfork(nullptr, nullptr, unblockInChild) == 0;
  (void)registered;
}

}  // namespace facepose
