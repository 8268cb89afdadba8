// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// POSIX signals: a process-wide handler that unlinks the run's own file by a
// name saved beforehand, if that name still leads to it, then dies by the
// same signal. It runs on whichever thread receives the signal and does only
// async-signal-safe work.
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <iterator>

#include "platform/signals.h"

namespace kestrin::platform::signals {

namespace {

constexpr int interrupting_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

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
struct sigaction previous_actions[std::size(interrupting_signals)];
bool installed[std::size(interrupting_signals)];

void remove_output_and_die(int signal_number) {
  int expected = armed;
  struct stat facts;
  if (removal_state.compare_exchange_strong(expected, removing) &&
      ::fstatat(removal_directory, removal_name, &facts, AT_SYMLINK_NOFOLLOW) == 0 &&
      facts.st_dev == removal_device && facts.st_ino == removal_inode) {
    ::unlinkat(removal_directory, removal_name, 0);
  }
  ::signal(signal_number, SIG_DFL);
  // Blocked while this handler runs; delivered, and fatal, once it returns.
  ::raise(signal_number);
}

}  // namespace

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

  struct sigaction remove = {};
  remove.sa_handler = remove_output_and_die;
  sigemptyset(&remove.sa_mask);
  for (int signal_number : interrupting_signals) sigaddset(&remove.sa_mask, signal_number);
  for (std::size_t i = 0; i < std::size(interrupting_signals); ++i) {
    struct sigaction& previous = previous_actions[i];
    installed[i] = ::sigaction(interrupting_signals[i], nullptr, &previous) == 0 &&
                   !(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_DFL &&
                   ::sigaction(interrupting_signals[i], &remove, nullptr) == 0;
  }
}

void disarm_output_removal() {
  int expected = armed;
  if (!removal_state.compare_exchange_strong(expected, disarmed) && expected == removing) {
    // Another thread's handler is removing the file and ends the process.
    for (;;) ::pause();
  }
  for (std::size_t i = 0; i < std::size(interrupting_signals); ++i) {
    if (installed[i]) ::sigaction(interrupting_signals[i], &previous_actions[i], nullptr);
    installed[i] = false;
  }
}

}  // namespace kestrin::platform::signals
