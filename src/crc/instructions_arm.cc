// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// CRC-32/ISO-HDLC by the CRC32 instructions of ARMv8, enabled for this
// function alone and taken only where the CPU reports them.

#include "crc/engines.h"

#if defined(__aarch64__) && defined(__linux__) && defined(__ORDER_LITTLE_ENDIAN__) && \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__

#include <arm_acle.h>
#include <asm/hwcap.h>
#include <sys/auxv.h>

#include <cstring>

#if defined(__clang__)
#define KESTRIN_CRC_TARGET __attribute__((target("crc")))
#else
#define KESTRIN_CRC_TARGET __attribute__((target("+crc")))
#endif

namespace kestrin::crc::detail {

bool has_crc32_instructions() {
  static const bool has = (getauxval(AT_HWCAP) & HWCAP_CRC32) != 0;
  return has;
}

KESTRIN_CRC_TARGET std::uint32_t update_crc32_instructions(std::uint32_t crc_register,
                                                           const unsigned char* data,
                                                           std::size_t size) {
  for (; size >= 8; data += 8, size -= 8) {
    std::uint64_t word;
    std::memcpy(&word, data, sizeof word);
    crc_register = __crc32d(crc_register, word);
  }
  for (; size != 0; ++data, --size) crc_register = __crc32b(crc_register, *data);
  return crc_register;
}

}  // namespace kestrin::crc::detail

#else

namespace kestrin::crc::detail {

bool has_crc32_instructions() { return false; }

// Never called where has_crc32_instructions() is false.
std::uint32_t update_crc32_instructions(std::uint32_t crc_register, const unsigned char*,
                                        std::size_t) {
  return crc_register;
}

}  // namespace kestrin::crc::detail

#endif
