// Preloaded into a child to make closing one file fail as a full network or
// quota-limited file system can: when $KESTRIN_TEST_FAIL_CLOSE is set, fclose
// of a stream that writes a regular file (the output, under whatever name it
// has while it is written) closes it, then reports EIO.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int fclose(std::FILE* stream) {
  using Fclose = int (*)(std::FILE*);
  static const auto real_fclose = reinterpret_cast<Fclose>(dlsym(RTLD_NEXT, "fclose"));
  const char* failing_name = std::getenv("KESTRIN_TEST_FAIL_CLOSE");
  bool fail = false;
  if (failing_name && stream) {
    struct stat facts;
    const int fd = fileno(stream);
    fail = fd >= 0 && (fcntl(fd, F_GETFL) & O_ACCMODE) == O_WRONLY && fstat(fd, &facts) == 0 &&
           S_ISREG(facts.st_mode);
  }
  const int result = real_fclose(stream);
  if (!fail) return result;
  errno = EIO;
  return EOF;
}
