// The one platform question the shared console code asks.
#pragma once

#include <cstdio>

namespace kestrin::console {

// Whether the stream is connected to a terminal (a console).
bool is_terminal(std::FILE* stream);

}  // namespace kestrin::console
