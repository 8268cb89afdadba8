// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

#include <fcntl.h>
#if defined(__linux__)
#include <sched.h>
#endif
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string_view>

#include "platform/output_file.h"
#include "platform/posix_calls.h"
#include "platform/signals.h"

namespace kestrin::platform::files {

namespace {

using posix::retry_interrupted;
using posix::same_file;

// Descriptors are not inherited by programs the system might start.
constexpr int no_inherit = O_CLOEXEC;

// Whether `name` in `directory` is the file with that identity (not
// following a symlink).
bool name_leads_to(int directory, const std::string& name, std::uint64_t device,
                std::uint64_t inode) {
  struct stat facts;
  return ::fstatat(directory, name.c_str(), &facts, AT_SYMLINK_NOFOLLOW) == 0 &&
         same_file(facts, device, inode);
}

// Removes `name` only while it still leads to the run's own file.
void remove_if_own(int directory, const std::string& name, std::uint64_t device,
                   std::uint64_t inode) {
  if (name_leads_to(directory, name, device, inode)) ::unlinkat(directory, name.c_str(), 0);
}

// The path that `name` resolves to, every symlink followed, when it leads to
// the file with that identity; nothing where that cannot be told.
std::optional<std::string> resolved_path(const std::string& name, std::uint64_t device,
                                         std::uint64_t inode) {
  char* resolved = ::realpath(name.c_str(), nullptr);
  if (!resolved) return std::nullopt;
  std::string path(resolved);
  std::free(resolved);
  struct stat facts;
  if (::stat(path.c_str(), &facts) != 0 || !same_file(facts, device, inode)) {
    return std::nullopt;
  }
  return path;
}

// Whether `name`, a symlink, leads through a link of /proc (/dev/stderr to
// /proc/self/fd/2, /dev/fd/N): a file some process has open, which must be
// written where it is, as a shell's `>` would, never replaced.
bool leads_through_proc(const std::string& name) {
  std::string path = name;
  for (int hop = 0; hop < 40; ++hop) {
    const std::size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    char* const resolved = ::realpath(directory.c_str(), nullptr);
    if (resolved) {
      const std::string_view real(resolved);
      const bool in_proc = real == "/proc" || real.starts_with("/proc/");
      std::free(resolved);
      if (in_proc) return true;
    }
    char target[4096];
    const ssize_t size = ::readlink(path.c_str(), target, sizeof target);
    if (size <= 0 || static_cast<std::size_t>(size) >= sizeof target) return false;
    const std::string next(target, static_cast<std::size_t>(size));
    path = next.front() == '/' ? next : directory + next;
  }
  return false;
}

// The name through which an unnamed file open as `fd` can be linked.
std::string link_source(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Whether an unnamed file can be given a name: not where /proc is not there
// to lead to it (a container or chroot without it).
bool can_be_linked(int fd) {
  struct stat through_proc, open;
  return ::stat(link_source(fd).c_str(), &through_proc) == 0 && ::fstat(fd, &open) == 0 &&
         same_file(through_proc, open);
}

#if defined(__linux__)
// What the publishing child reports through its pipe.
struct ChildReport {
  enum Stage : int { done, link_failed, rename_failed, rename_failed_and_unlinked } stage;
  int error;
};

struct PublishingJob {
  const char* self;
  std::uint64_t written_device, written_inode;
  int directory;
  const char* temporary;
  const char* base;
  int report;  // the pipe's write end
  int held;    // the unnamed file's descriptor
};

// The publishing child, in kestrin's memory while kestrin waits for it to
// end: async-signal-safe calls only, on a stack of its own. It leaves
// kestrin's process group first, so that a signal to the group cannot stop
// it between the link and the rename; killed before that, it has linked
// nothing. It opens the file that the rename replaces, so that freeing that
// file's blocks (tens of milliseconds for a large file) happens as the child
// ends, not in kestrin.
#if defined(__clang__) || defined(__GNUC__)
__attribute__((no_sanitize("address")))
#endif
int publish_in_child(void* argument) {
  const PublishingJob& job = *static_cast<const PublishingJob*>(argument);
  ::setpgid(0, 0);
  // It keeps no standard stream of kestrin's open: whoever reads kestrin's
  // output sees its end when kestrin ends.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fd != job.directory && fd != job.report && fd != job.held) ::close(fd);
  }
  ::openat(job.directory, job.base, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  ChildReport report = {ChildReport::done, 0};
  if (::linkat(AT_FDCWD, job.self, job.directory, job.temporary, AT_SYMLINK_FOLLOW) != 0) {
    report = {ChildReport::link_failed, errno};
  } else if (::renameat(job.directory, job.temporary, job.directory, job.base) != 0) {
    report = {ChildReport::rename_failed, errno};
    // The temporary name goes again here, so that kestrin never has a named
    // file to remove on this path.
    struct stat facts;
    if (::fstatat(job.directory, job.temporary, &facts, AT_SYMLINK_NOFOLLOW) == 0 &&
        same_file(facts, job.written_device, job.written_inode) &&
        ::unlinkat(job.directory, job.temporary, 0) == 0) {
      report.stage = ChildReport::rename_failed_and_unlinked;
    }
  }
  [[maybe_unused]] const ssize_t written = ::write(job.report, &report, sizeof report);
  return 0;
}
#endif

// Links the unnamed file open as /proc/self/fd/N (`self`) under `temporary`
// and renames it over `base`. From the link to the rename the file has a
// temporary name, and a SIGKILL of kestrin just then would leave it behind;
// so both calls are made by a child of its own (publish_in_child), which a
// kill of kestrin or of its group does not stop. Asynchronous signals wait
// meanwhile, in kestrin and in the child. Returns 0 or the error code;
// `linked` says whether the temporary name was made. `held` is the unnamed
// file's descriptor, `written` its identity.
int link_and_rename(const std::string& self, int directory, const std::string& temporary,
                    const std::string& base, int held, std::uint64_t written_device,
                    std::uint64_t written_inode, bool& linked) {
  const signals::DeferredInterruptions deferred;
#if defined(__linux__)
  int report_pipe[2];
  if (::pipe2(report_pipe, O_CLOEXEC) == 0) {
    PublishingJob job = {self.c_str(), written_device, written_inode, directory,
                         temporary.c_str(), base.c_str(), report_pipe[1], held};
    // Used by the child alone, while this thread waits.
    alignas(64) unsigned char child_stack[64 * 1024];
    const pid_t child = ::clone(publish_in_child, child_stack + sizeof child_stack,
                                CLONE_VM | CLONE_VFORK | SIGCHLD, &job);
    ::close(report_pipe[1]);
    if (child > 0) {
      // The child is not waited for: freeing the replaced file is its last
      // act. It is reaped with kestrin. Where the system runs it as a copy
      // (an emulator), this read waits until it has reported.
      ChildReport report = {};
      const ssize_t got =
          retry_interrupted([&] { return ::read(report_pipe[0], &report, sizeof report); });
      ::close(report_pipe[0]);
      if (got == static_cast<ssize_t>(sizeof report)) {
        linked = report.stage == ChildReport::done ||
                 report.stage == ChildReport::rename_failed;
        return report.error;
      }
      // Ended before it could report (killed by its own number): the names
      // tell what it did.
      linked = name_leads_to(directory, temporary, written_device, written_inode);
      if (name_leads_to(directory, base, written_device, written_inode)) return 0;
      return ECHILD;
    }
    ::close(report_pipe[0]);
  }
#endif
  // No child to be had: the two calls here, with the moment between them.
  linked = ::linkat(AT_FDCWD, self.c_str(), directory, temporary.c_str(),
                    AT_SYMLINK_FOLLOW) == 0;
  if (!linked) return errno;
  if (::renameat(directory, temporary.c_str(), directory, base.c_str()) != 0) return errno;
  return 0;
}

// Renames the named file `temporary` to `base`, which must not exist: fails
// with EEXIST if another file has taken the name meanwhile.
int rename_to_new_name(int directory, const std::string& temporary, const std::string& base) {
#if defined(RENAME_NOREPLACE)
  if (::renameat2(directory, temporary.c_str(), directory, base.c_str(), RENAME_NOREPLACE) == 0) {
    return 0;
  }
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
#endif
  // A file system without that rename: a link, which fails where the name is
  // taken, then the temporary name removed.
  if (::linkat(directory, temporary.c_str(), directory, base.c_str(), 0) != 0) return errno;
  ::unlinkat(directory, temporary.c_str(), 0);
  return 0;
}

// Starts the guard of a named temporary file: a child, out of kestrin's
// process group, that waits until kestrin has let go of the returned
// descriptor (closed it, or ended in any way, SIGKILL included), then removes
// `name` in `directory` if it still leads to the file of that identity.
// After a publish or a removal the name leads elsewhere or nowhere, and the
// guard does nothing. -1 when no guard can be had; the signal handler still
// removes the file on every signal that can be caught.
int start_guard(int directory, const std::string& name, std::uint64_t device,
                std::uint64_t inode) {
  // The guard moves what it keeps to here and closes everything below, far
  // above the few descriptors kestrin opens.
  constexpr int first_guard_descriptor = 64;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return -1;
  const pid_t guard = ::fork();
  if (guard == 0) {
    // Async-signal-safe calls only: kestrin may have threads.
    ::setpgid(0, 0);
    sigset_t every_signal;
    sigfillset(&every_signal);
    ::sigprocmask(SIG_SETMASK, &every_signal, nullptr);
    // Nothing of kestrin's is held open but the directory and the pipe's
    // reading end, so that the guard keeps no pipe or terminal of its callers.
    int kept_directory = ::fcntl(directory, F_DUPFD, first_guard_descriptor);
    int kept_end = ::fcntl(ends[0], F_DUPFD, first_guard_descriptor);
    if (kept_directory >= 0 && kept_end >= 0) {
      for (int fd = 0; fd < first_guard_descriptor; ++fd) ::close(fd);
    } else {
      // Too few descriptors allowed to move them: kept where they are.
      kept_directory = directory;
      kept_end = ends[0];
    }
    char byte;
    retry_interrupted([&] { return ::read(kept_end, &byte, 1); });
    struct stat facts;
    if (::fstatat(kept_directory, name.c_str(), &facts, AT_SYMLINK_NOFOLLOW) == 0 &&
        same_file(facts, device, inode)) {
      ::unlinkat(kept_directory, name.c_str(), 0);
    }
    ::_exit(0);
  }
  ::close(ends[0]);
  if (guard < 0) {
    ::close(ends[1]);
    return -1;
  }
  // Here too, so that the guard has left the group before the file is
  // written, whichever of the two runs first.
  ::setpgid(guard, guard);
  return ends[1];
}

// The directory part of a path and its last component.
void split_path(const std::string& path, std::string& directory, std::string& base) {
  const std::size_t slash = path.rfind('/');
  const std::size_t base_start = slash == std::string::npos ? 0 : slash + 1;
  directory = slash == std::string::npos ? std::string(1, '.')
                                         : path.substr(0, slash == 0 ? 1 : slash);
  base = path.substr(base_start);
}

// The permission bits a new file gets from the process's umask.
unsigned new_file_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~static_cast<unsigned>(mask);
}

// A name in the destination's directory that no other file is likely to
// have: hidden, with the process number and a random part, and short and of
// one length whatever the destination is called, so that any name the file
// system takes can be written.
std::string temporary_name() {
  static std::minstd_rand random(std::random_device{}());
  char name[32];
  std::snprintf(name, sizeof name, ".kestrin.%08lx.%06lx.tmp",
                static_cast<unsigned long>(::getpid()) & 0xFFFFFFFFul,
                static_cast<unsigned long>(random() & 0xFFFFFF));
  return name;
}


// Standard output as a binary stream of its own, writing to the same open
// file: for records that go where standard output goes. Null on failure.
std::FILE* open_standard_output() {
  const int descriptor = ::dup(STDOUT_FILENO);
  if (descriptor < 0) return nullptr;
  std::FILE* stream = ::fdopen(descriptor, "wb");
  if (!stream) ::close(descriptor);
  return stream;
}

// Closes and removes the new file only, keeping the destination open.
void drop_replacement(std::FILE*& stream, OutputFileState& file) {
  if (stream) std::fclose(stream);
  stream = nullptr;
  if (!file.temporary_.empty()) {
    remove_if_own(file.directory_, file.temporary_, file.new_device_, file.new_inode_);
  }
  file.temporary_.clear();
  file.unnamed_ = false;
  if (file.guard_ >= 0) ::close(file.guard_);
  file.guard_ = -1;
}

}  // namespace

OutputFile::~OutputFile() { discard(); }

int OutputFile::open_destination(NativeName name) {
  name_ = name;
  mode_ = new_file_mode();
  struct stat link;
  if (::lstat(name, &link) != 0) {
    if (errno != ENOENT) return errno;
    // Nothing there yet: the new file goes into the named directory.
    split_path(name_, directory_name_, base_);
  } else {
    // O_NONBLOCK: a FIFO without a reader must not hold the run here.
    destination_ = ::open(name, O_WRONLY | O_NOCTTY | O_NONBLOCK | no_inherit);
    if (destination_ < 0) {
      struct stat target;
      if (errno == ENXIO && ::stat(name, &target) == 0 && S_ISFIFO(target.st_mode)) {
        exists_ = true;
        regular_ = false;
        fifo_ = true;
        return 0;
      }
      if (errno == ENOENT && S_ISLNK(link.st_mode)) {
        dangling_ = true;
        return 0;
      }
      return errno;
    }
    struct stat facts;
    if (::fstat(destination_, &facts) != 0) return errno;
    exists_ = true;
    device_ = facts.st_dev;
    inode_ = facts.st_ino;
    if (!S_ISREG(facts.st_mode)) {
      regular_ = false;
      return 0;
    }
    mode_ = facts.st_mode & 07777;
    owner_ = facts.st_uid;
    group_ = facts.st_gid;
    // The target of a symlink is replaced in its own directory; where the
    // system cannot say which file was opened, or the link leads through
    // /proc, a symlink is written in place.
    if (S_ISLNK(link.st_mode) && leads_through_proc(name_)) {
      dangling_ = true;
    } else if (const std::optional<std::string> path = resolved_path(name_, device_, inode_)) {
      split_path(*path, directory_name_, base_);
    } else if (!S_ISLNK(link.st_mode)) {
      split_path(name_, directory_name_, base_);
    } else {
      dangling_ = true;  // written in place, as the link leads
    }
  }
  if (!dangling_) {
#if defined(O_PATH)
    directory_ = ::open(directory_name_.c_str(), O_PATH | O_DIRECTORY | no_inherit);
#else
    directory_ = ::open(directory_name_.c_str(), O_RDONLY | O_DIRECTORY | no_inherit);
#endif
    if (directory_ < 0) return errno;
  }
  return 0;
}

OutputFile::Creation OutputFile::create_replacement() {
  if (dangling_ || !regular_) return Creation::in_place_needed;
  int fd = -1;
  errno = EOPNOTSUPP;
  // Read access too, so that the records can be mapped straight into it.
#if defined(O_TMPFILE)
  fd = ::openat(directory_, ".", O_TMPFILE | O_RDWR | no_inherit, 0600);
  if (fd >= 0 && !can_be_linked(fd)) {
    ::close(fd);
    fd = -1;
    errno = EOPNOTSUPP;
  }
  unnamed_ = fd >= 0;
#endif
  if (fd < 0 && errno != EACCES && errno != EPERM && errno != EROFS) {
    // No unnamed files here, or none that could be named: a name no other
    // file has, made by this run.
    for (int attempt = 0; attempt < 100; ++attempt) {
      temporary_ = temporary_name();
      fd = ::openat(directory_, temporary_.c_str(),
                    O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | no_inherit, 0600);
      if (fd >= 0 || errno != EEXIST) break;
    }
    if (fd < 0) temporary_.clear();
  }
  if (fd < 0) {
    return errno == EACCES || errno == EPERM || errno == EROFS ? Creation::in_place_needed
                                                               : Creation::failed;
  }
  struct stat facts;
  if (::fstat(fd, &facts) != 0) {
    const int error = errno;
    ::close(fd);
    // Without its identity the temporary name cannot be removed safely.
    temporary_.clear();
    unnamed_ = false;
    errno = error;
    return Creation::failed;
  }
  new_device_ = facts.st_dev;
  new_inode_ = facts.st_ino;
  // A SIGKILL leaves a named file behind: a guard removes it then.
  if (!unnamed_) guard_ = start_guard(directory_, temporary_, new_device_, new_inode_);
  stream_ = ::fdopen(fd, "wb");
  if (!stream_) {
    const int error = errno;
    ::close(fd);
    drop_replacement(stream_, *this);
    errno = error;
    return Creation::failed;
  }
  if (exists_ && (facts.st_uid != owner_ || facts.st_gid != group_) &&
      ::fchown(fd, owner_, group_) != 0) {
    drop_replacement(stream_, *this);
    return Creation::in_place_needed;
  }
  return Creation::created;
}

int OutputFile::open_in_place() {
  in_place_ = true;
  int fd = destination_;
  destination_ = -1;
  if (fd >= 0) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
      const int error = errno;
      ::close(fd);
      return error;
    }
    if (regular_ && ::ftruncate(fd, 0) != 0) {
      const int error = errno;
      ::close(fd);
      return error;
    }
  } else if (fifo_) {
    fd = ::open(name_.c_str(), O_WRONLY | O_NOCTTY | no_inherit);
  } else {
    fd = ::open(name_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | no_inherit, 0666);
  }
  if (fd < 0) return errno;
  struct stat facts;
  if (::fstat(fd, &facts) != 0) {
    const int error = errno;
    ::close(fd);
    return error;
  }
  new_device_ = facts.st_dev;
  new_inode_ = facts.st_ino;
  regular_ = S_ISREG(facts.st_mode);
  // Through a symlink the file lies where the link leads: it is removed by
  // the path that leads to it itself.
  in_place_name_ = name_;
  struct stat link;
  if (regular_ && ::lstat(name_.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    if (std::optional<std::string> path = resolved_path(name_, new_device_, new_inode_)) {
      in_place_name_ = std::move(*path);
    }
  }
  stream_ = ::fdopen(fd, "wb");
  if (!stream_) {
    const int error = errno;
    ::close(fd);
    return error;
  }
  return 0;
}

int OutputFile::open_in_place_keeping_content() {
  if (destination_ < 0 || !regular_) return EINVAL;
  in_place_ = true;
  // The destination is no file of this run's: nothing here ever removes it.
  published_ = true;
  const int flags = ::fcntl(destination_, F_GETFL);
  if (flags < 0 || ::fcntl(destination_, F_SETFL, flags & ~O_NONBLOCK) != 0) return errno;
  new_device_ = device_;
  new_inode_ = inode_;
  stream_ = ::fdopen(destination_, "wb");
  if (!stream_) return errno;
  destination_ = -1;
  return 0;
}

int OutputFile::adopt_standard_output() {
  in_place_ = true;
  regular_ = false;  // not this run's file: never removed
  stream_ = open_standard_output();
  return stream_ ? 0 : errno;
}

bool OutputFile::named() const {
  if (in_place_) return regular_ && !published_;
  return !temporary_.empty() && !published_;
}

RemovalTarget OutputFile::removal_target() const {
  if (in_place_) return {AT_FDCWD, in_place_name_, new_device_, new_inode_};
  return {directory_, temporary_, new_device_, new_inode_};
}

int OutputFile::prepare_publish() {
  if (in_place_) return 0;
  const int fd = fileno(stream_);
  if (std::fflush(stream_) != 0 || ::fchmod(fd, mode_) != 0) return errno;
#if defined(SYNC_FILE_RANGE_WRITE)
  // Replacing a file makes some file systems (ext4, btrfs) start writing the
  // new one out within the rename, which can take milliseconds. Started here,
  // that happens before the file has a name, and the moment in which a kill
  // could leave the temporary name behind stays short.
  if (exists_) ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
  if (unnamed_) {
    // Closing the stream must not end the unnamed file: a second descriptor
    // holds it until it has a name.
    held_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (held_ < 0) return errno;
  }
  return 0;
}

int OutputFile::publish() {
  if (in_place_) {
    published_ = true;
    return 0;
  }
  // The name must still lead to the file opened at the start, or still to
  // nothing if there was nothing.
  struct stat facts;
  const bool present = ::fstatat(directory_, base_.c_str(), &facts, AT_SYMLINK_NOFOLLOW) == 0;
  if (exists_ ? !present || !same_file(facts, device_, inode_) : present) return EEXIST;
  if (unnamed_ && !exists_) {
    // Linked straight to the name, in one step that fails if another file
    // has taken it meanwhile.
    unnamed_ = false;
    if (::linkat(AT_FDCWD, link_source(held_).c_str(), directory_, base_.c_str(),
                 AT_SYMLINK_FOLLOW) != 0) {
      return errno;
    }
  } else if (unnamed_) {
    // linkat cannot replace a name: the file first gets a temporary one, in
    // the publishing child, which a signal does not stop and which removes
    // that name again if the rename fails. No removal is armed for it.
    temporary_ = temporary_name();
    // Only the name keeps the replaced file now, until the rename hands it
    // to the child that frees it.
    if (destination_ >= 0) ::close(destination_);
    destination_ = -1;
    bool linked = false;
    const int error = link_and_rename(link_source(held_), directory_, temporary_, base_,
                                      held_, new_device_, new_inode_, linked);
    if (!linked) temporary_.clear();
    unnamed_ = false;
    if (error != 0) return error;
  } else if (!exists_) {
    if (const int error = rename_to_new_name(directory_, temporary_, base_); error != 0) {
      return error;
    }
  } else if (::renameat(directory_, temporary_.c_str(), directory_, base_.c_str()) != 0) {
    return errno;
  }
  published_ = true;
  return 0;
}

void OutputFile::discard() {
  if (stream_) std::fclose(stream_);
  stream_ = nullptr;
  if (!published_) {
    const RemovalTarget target = removal_target();
    if (named()) remove_if_own(target.directory, target.name, target.device, target.inode);
    temporary_.clear();
  }
  published_ = true;  // nothing more to remove
  for (int* fd : {&destination_, &directory_, &held_, &guard_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

}  // namespace kestrin::platform::files
