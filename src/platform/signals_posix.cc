// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// POSIX signals: a process-wide handler, for every signal that would end the
// process, that unlinks the run's own file by a name saved beforehand, if
// that name still leads to it, then dies by the same signal. It runs on whichever thread receives the signal and does only
// async-signal-safe work.
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <span>

#include "platform/posix_calls.h"
#include "platform/signals.h"

namespace kestrin::platform::signals {

namespace {

// The fixed signals whose default action ends the process; the real-time
// ones are added when the list is made.
constexpr int fixed_terminating_signals[] = {
    SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE,
    SIGUSR1, SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,   SIGXCPU, SIGXFSZ,
    SIGVTALRM, SIGPROF, SIGSYS,
#if defined(SIGSTKFLT)
    SIGSTKFLT,
#endif
#if defined(SIGIO)
    SIGIO,
#elif defined(SIGPOLL)
    SIGPOLL,
#endif
#if defined(SIGPWR)
    SIGPWR,
#endif
#if defined(SIGEMT)
    SIGEMT,
#endif
#if defined(SIGLOST)
    SIGLOST,
#endif
};

// Raised by the instruction a thread executes.
constexpr int synchronous_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS};

constexpr int most_signals = 128;

struct SignalList {
  int numbers[most_signals];
  std::size_t count = 0;
};

SignalList make_terminating_signals() {
  SignalList list;
  for (int signal_number : fixed_terminating_signals) list.numbers[list.count++] = signal_number;
#if defined(SIGRTMIN) && defined(SIGRTMAX)
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX && list.count < most_signals;
       ++signal_number) {
    list.numbers[list.count++] = signal_number;
  }
#endif
  return list;
}

enum RemovalState : int { disarmed, armed, removing };

// Process-edge state: a signal handler sees nothing else. The name is copied
// because the handler may run on any thread at any time; a relative name
// stays valid, as the process never changes its directory.
char removal_name[PATH_MAX];
int removal_directory = AT_FDCWD;
dev_t removal_device;
ino_t removal_inode;
std::atomic<int> removal_state{disarmed};
static_assert(std::atomic<int>::is_always_lock_free, "used in a signal handler");
struct sigaction previous_actions[most_signals];
bool installed[most_signals];

void remove_output_and_die(int signal_number) {
  int expected = armed;
  struct stat facts;
  if (removal_state.compare_exchange_strong(expected, removing) &&
      ::fstatat(removal_directory, removal_name, &facts, AT_SYMLINK_NOFOLLOW) == 0 &&
      posix::same_file(facts, removal_device, removal_inode)) {
    ::unlinkat(removal_directory, removal_name, 0);
  }
  ::signal(signal_number, SIG_DFL);
  // Blocked while this handler runs; delivered, and fatal, once it returns.
  // A fault comes again at the same instruction, now with the default action.
  ::raise(signal_number);
}

}  // namespace

std::span<const int> terminating_signals() {
  static const SignalList list = make_terminating_signals();
  return {list.numbers, list.count};
}

DeferredInterruptions::DeferredInterruptions() {
  sigset_t asynchronous;
  sigfillset(&asynchronous);
  for (int signal_number : synchronous_signals) sigdelset(&asynchronous, signal_number);
  ::pthread_sigmask(SIG_BLOCK, &asynchronous, &previous_);
}

DeferredInterruptions::~DeferredInterruptions() {
  ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

void ignore_file_size_signal() { ::signal(SIGXFSZ, SIG_IGN); }

void arm_output_removal(const files::RemovalTarget& target) {
  // A name the system could create fits: longer ones fail with ENAMETOOLONG.
  const std::size_t length = target.name.size();
  if (length >= sizeof removal_name) return;
  std::memcpy(removal_name, target.name.c_str(), length + 1);
  removal_directory = target.directory;
  removal_device = static_cast<dev_t>(target.device);
  removal_inode = static_cast<ino_t>(target.inode);
  removal_state.store(armed);

  const std::span<const int> handled = terminating_signals();
  struct sigaction remove = {};
  remove.sa_handler = remove_output_and_die;
  // No second signal interrupts the removal.
  sigemptyset(&remove.sa_mask);
  for (int signal_number : handled) sigaddset(&remove.sa_mask, signal_number);
  for (std::size_t i = 0; i < handled.size(); ++i) {
    installed[i] = posix::take_over_default_action(handled[i], remove, previous_actions[i]);
  }
}

void disarm_output_removal() {
  int expected = armed;
  if (!removal_state.compare_exchange_strong(expected, disarmed) && expected == removing) {
    // Another thread's handler is removing the file and ends the process.
    for (;;) ::pause();
  }
  const std::span<const int> handled = terminating_signals();
  for (std::size_t i = 0; i < handled.size(); ++i) {
    if (installed[i]) ::sigaction(handled[i], &previous_actions[i], nullptr);
    installed[i] = false;
  }
}

}  // namespace kestrin::platform::signals
