// Standard output through the C library's stream, on every platform: the
// stream's text mode gives each platform its own line ends.
#include <cstdio>

#include "platform/console.h"
#include "platform/terminal.h"

namespace kestrin::console {

namespace {
char output_buffer[512];
}  // namespace

void prepare_standard_output() {
  if (is_terminal(stdout)) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
  } else {
    std::setvbuf(stdout, output_buffer, _IOFBF, sizeof output_buffer);
  }
}

void write_text(std::string_view bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}

void flush_text() { std::fflush(stdout); }

}  // namespace kestrin::console
