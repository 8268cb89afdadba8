// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "platform/files.h"

namespace kestrin::platform::files {

namespace {

// Descriptors are not inherited by programs the system might start.
constexpr int no_inherit = O_CLOEXEC;

bool same_file(const struct stat& facts, std::uint64_t device, std::uint64_t inode) {
  return static_cast<std::uint64_t>(facts.st_dev) == device &&
         static_cast<std::uint64_t>(facts.st_ino) == inode;
}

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

// The path of an open file as the system resolved it, symlinks followed;
// nothing where /proc is not there to tell.
std::optional<std::string> path_of(int fd) {
  char path[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t size = ::readlink(link.c_str(), path, sizeof path);
  if (size <= 0 || static_cast<std::size_t>(size) >= sizeof path || path[0] != '/') {
    return std::nullopt;
  }
  return std::string(path, static_cast<std::size_t>(size));
}

// Links the unnamed file open as /proc/self/fd/N (`self`) under `temporary`
// and renames it over `base`. From the link to the rename the file has a
// temporary name, and a SIGKILL of kestrin just then would leave it behind;
// so both calls are made by a child of its own, which a kill of kestrin does
// not stop. The child blocks every signal and leaves kestrin's process group
// before it links anything, so that a signal to the group cannot stop it
// either: killed earlier, it has linked nothing. The child also holds the
// file that the rename replaces, so that freeing its blocks (tens of
// milliseconds for a large file) happens as the child ends, not in kestrin.
// Returns 0 or the error code; `linked` says whether the temporary name was
// made. `written` is the identity of the file linked.
int link_and_rename(const std::string& self, int directory, const std::string& temporary,
                    const std::string& base, std::uint64_t written_device,
                    std::uint64_t written_inode, bool& linked) {
  sigset_t every_signal, previous;
  sigfillset(&every_signal);
  ::pthread_sigmask(SIG_SETMASK, &every_signal, &previous);
  // The child is not waited for: the system reaps it as it ends. kestrin
  // starts no other children.
  struct sigaction no_zombies = {};
  no_zombies.sa_handler = SIG_DFL;
  no_zombies.sa_flags = SA_NOCLDWAIT;
  sigemptyset(&no_zombies.sa_mask);
  ::sigaction(SIGCHLD, &no_zombies, nullptr);
  // Written by the child, which shares this memory while kestrin waits for
  // it to let go of it.
  volatile int child_code = -1;
  const pid_t child = ::vfork();
  if (child == 0) {
    // 0, or the stage that failed (64 for the rename) plus its error code,
    // which fits in six bits or reads as EIO.
    ::setpgid(0, 0);
#if defined(O_PATH)
    ::openat(directory, base.c_str(), O_PATH | O_NOFOLLOW);
#endif
    int code = 0;
    if (::linkat(AT_FDCWD, self.c_str(), directory, temporary.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      code = errno < 64 ? errno : EIO;
    } else if (::renameat(directory, temporary.c_str(), directory, base.c_str()) != 0) {
      code = 64 + (errno < 64 ? errno : EIO);
    }
    child_code = code;
    ::_exit(code);
  }
  int result = 0;
  if (child < 0) {
    // No child to be had: the two calls here, with the moment between them.
    linked = ::linkat(AT_FDCWD, self.c_str(), directory, temporary.c_str(),
                      AT_SYMLINK_FOLLOW) == 0;
    if (!linked) {
      result = errno;
    } else if (::renameat(directory, temporary.c_str(), directory, base.c_str()) != 0) {
      result = errno;
    }
  } else if (child_code >= 0) {
    linked = child_code == 0 || child_code >= 64;
    result = child_code >= 64 ? child_code - 64 : child_code;
  } else {
    // A system whose vfork does not share memory (an emulator): wait until
    // the child has ended, then read the outcome off the names.
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (name_leads_to(directory, base, written_device, written_inode)) {
      linked = true;
    } else {
      linked = name_leads_to(directory, temporary, written_device, written_inode);
      result = EIO;
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return result;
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

// A name beside `base` that no other file is likely to have: hidden, with
// the process number and a random part.
std::string temporary_name(const std::string& base) {
  static std::minstd_rand random(std::random_device{}());
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".%ld.%06lx", static_cast<long>(::getpid()),
                static_cast<unsigned long>(random() & 0xFFFFFF));
  return "." + base + suffix + ".tmp";
}

}  // namespace

std::FILE* open_for_reading(NativeName name) { return std::fopen(name, "rb"); }

bool exists(NativeName name) {
  struct stat facts;
  return ::stat(name, &facts) == 0;
}

bool is_directory(std::FILE* stream) {
  struct stat facts;
  return ::fstat(fileno(stream), &facts) == 0 && S_ISDIR(facts.st_mode);
}

bool is_device_other_than_terminal(std::FILE* stream) {
  struct stat facts;
  return ::fstat(fileno(stream), &facts) == 0 && S_ISCHR(facts.st_mode) &&
         ::isatty(fileno(stream)) == 0;
}

std::optional<FileVersion> regular_file_version(std::FILE* stream) {
  struct stat facts;
  if (::fstat(fileno(stream), &facts) != 0 || !S_ISREG(facts.st_mode)) {
    return std::nullopt;
  }
  return FileVersion{static_cast<std::uint64_t>(facts.st_size),
                     static_cast<std::int64_t>(facts.st_mtim.tv_sec),
                     static_cast<std::int64_t>(facts.st_mtim.tv_nsec)};
}

bool names_open_file(NativeName name, std::FILE* stream) {
  struct stat named, open;
  return ::stat(name, &named) == 0 && ::fstat(fileno(stream), &open) == 0 &&
         named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

bool names_directory(NativeName name) {
  struct stat facts;
  return ::stat(name, &facts) == 0 && S_ISDIR(facts.st_mode);
}

std::FILE* open_standard_output() {
  const int descriptor = ::dup(STDOUT_FILENO);
  if (descriptor < 0) return nullptr;
  std::FILE* stream = ::fdopen(descriptor, "wb");
  if (!stream) ::close(descriptor);
  return stream;
}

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
    // system cannot say which file was opened, a symlink is written in place.
    if (const std::optional<std::string> path = path_of(destination_)) {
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
  unnamed_ = fd >= 0;
#endif
  if (fd < 0 && errno != EACCES && errno != EPERM && errno != EROFS) {
    // No unnamed files here: a name no other file has, made by this run.
    for (int attempt = 0; attempt < 100; ++attempt) {
      temporary_ = temporary_name(base_);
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
  ::fstat(fd, &facts);
  new_device_ = facts.st_dev;
  new_inode_ = facts.st_ino;
  stream_ = ::fdopen(fd, "wb");
  if (!stream_) {
    const int error = errno;
    ::close(fd);
    drop_replacement();
    errno = error;
    return Creation::failed;
  }
  if (exists_ && (facts.st_uid != owner_ || facts.st_gid != group_) &&
      ::fchown(fd, owner_, group_) != 0) {
    drop_replacement();
    return Creation::in_place_needed;
  }
  return Creation::created;
}

void OutputFile::drop_replacement() {
  if (stream_) std::fclose(stream_);
  stream_ = nullptr;
  if (!temporary_.empty()) remove_if_own(directory_, temporary_, new_device_, new_inode_);
  temporary_.clear();
  unnamed_ = false;
}

int OutputFile::open_in_place() {
  in_place_ = true;
  int fd = destination_;
  destination_ = -1;
  if (fd >= 0) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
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
  if (::fstat(fd, &facts) == 0) {
    new_device_ = facts.st_dev;
    new_inode_ = facts.st_ino;
    regular_ = S_ISREG(facts.st_mode);
  }
  stream_ = ::fdopen(fd, "wb");
  if (!stream_) {
    const int error = errno;
    ::close(fd);
    return error;
  }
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
  if (in_place_) return {AT_FDCWD, name_, new_device_, new_inode_};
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
    held_ = ::dup(fd);
    if (held_ < 0) return errno;
    // linkat cannot replace a name: the file first gets a temporary one.
    temporary_ = temporary_name(base_);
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
  if (unnamed_) {
    // Only the name keeps the replaced file now, until the rename hands it
    // to the child that frees it.
    if (destination_ >= 0) ::close(destination_);
    destination_ = -1;
    bool linked = false;
    const int error = link_and_rename("/proc/self/fd/" + std::to_string(held_), directory_,
                                      temporary_, base_, new_device_, new_inode_, linked);
    if (!linked) temporary_.clear();
    unnamed_ = false;
    if (error != 0) return error;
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
  for (int* fd : {&destination_, &directory_, &held_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

}  // namespace kestrin::platform::files
