// Preloaded into a child to make closing one file fail as a full network or
// quota-limited file system can: fclose of the stream whose file name ends in
// $KESTRIN_TEST_FAIL_CLOSE closes it, then reports EIO.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int fclose(std::FILE* stream) {
  using Fclose = int (*)(std::FILE*);
  static const auto real_fclose = reinterpret_cast<Fclose>(dlsym(RTLD_NEXT, "fclose"));
  const char* failing_name = std::getenv("KESTRIN_TEST_FAIL_CLOSE");
  bool fail = false;
  if (failing_name && stream) {
    char target[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fileno(stream));
    const ssize_t size = readlink(link.c_str(), target, sizeof target - 1);
    if (size > 0) {
      const std::string path(target, static_cast<std::size_t>(size));
      const std::string suffix = std::string("/") + failing_name;
      fail = path.size() >= suffix.size() &&
             path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
    }
  }
  const int result = real_fclose(stream);
  if (!fail) return result;
  errno = EIO;
  return EOF;
}
