# SPDX-FileCopyrightText: 2026 the kestrin developers
# SPDX-License-Identifier: MIT

# Sourced by the bench scripts: build_memory_warmer compiles ./warm, which
# touches and frees 1 GiB of memory, so that every run that follows it
# starts with memory in the same state.
build_memory_warmer() {
  cat > warm.c <<'C'
#include <stdlib.h>
#include <string.h>
int main(void) {
  size_t size = (size_t)1 << 30;
  char *memory = malloc(size);
  if (!memory) return 1;
  memset(memory, 1, size);
  return memory[size - 1] != 1;
}
C
  "${CC:-cc}" -O2 -o warm warm.c
}
