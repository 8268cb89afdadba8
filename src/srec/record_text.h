// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// The record writers' common inline body, specialised for each address width
// so that the encoder's loop over a block has no per-record branching on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "srec/hex.h"

namespace kestrin::srec::detail {

// Calls body with the address width (2, 3 or 4) as a compile-time constant,
// so each record family gets its own branch-free copy of the code.
template <typename Body>
decltype(auto) with_address_bytes(int address_bytes, Body&& body) {
  switch (address_bytes) {
    case 3: return body(std::integral_constant<int, 3>{});
    case 4: return body(std::integral_constant<int, 4>{});
    default: return body(std::integral_constant<int, 2>{});
  }
}

inline std::uint8_t byte_sum_of(std::uint32_t address) {
  const std::uint32_t pairs = (address & 0x00FF00FFu) + ((address >> 8) & 0x00FF00FFu);
  return static_cast<std::uint8_t>(pairs + (pairs >> 16));
}

inline std::uint8_t checksum_of(unsigned total, bool twos_complement) {
  const auto ones = static_cast<std::uint8_t>(~total);
  return twos_complement ? static_cast<std::uint8_t>(ones + 1) : ones;
}

// Writes "S", the type digit, the count and the low AddressBytes bytes of the
// address, most significant first.
template <int AddressBytes>
inline char* put_head(char* out, char type_digit, std::uint8_t count,
                      std::uint32_t address) {
  out[0] = 'S';
  out[1] = type_digit;
  put_hex_byte(out + 2, count);
  for (int i = 0; i < AddressBytes; ++i) {
    put_hex_byte(out + 4 + 2 * i,
                 static_cast<std::uint8_t>(address >> (8 * (AddressBytes - 1 - i))));
  }
  return out + 4 + 2 * AddressBytes;
}

// The checksum and the line end: LF, or CR LF. Written without a branch: the
// CR is overwritten by the LF where it is not wanted.
inline char* put_tail(char* out, unsigned total, bool twos_complement, bool crlf) {
  put_hex_byte(out, checksum_of(total, twos_complement));
  const std::size_t cr = crlf ? 1 : 0;
  out[2] = '\r';
  out[2 + cr] = '\n';
  return out + 3 + cr;
}

template <int AddressBytes>
inline char* put_data_record(char* out, std::uint32_t address,
                             const std::uint8_t* data, std::size_t n,
                             bool twos_complement, bool crlf) {
  const auto count = static_cast<std::uint8_t>(n + AddressBytes + 1);
  char* field = put_head<AddressBytes>(out, static_cast<char>('0' + AddressBytes - 1),
                                       count, address);
  const unsigned total = count + byte_sum_of(address) + put_hex_bytes(field, data, n);
  return put_tail(field + 2 * n, total, twos_complement, crlf);
}

template <int AddressBytes>
inline char* put_termination_record(char* out, std::uint32_t start_address,
                                    bool twos_complement, bool crlf) {
  const auto count = static_cast<std::uint8_t>(AddressBytes + 1);
  char* end = put_head<AddressBytes>(out, static_cast<char>('0' + 11 - AddressBytes),
                                     count, start_address);
  return put_tail(end, count + byte_sum_of(start_address), twos_complement, crlf);
}

// The S5 (Bytes 2) or S6 (Bytes 3) line for a count of data records.
template <int Bytes>
inline char* put_count_record(char* out, std::uint32_t records, bool twos_complement,
                              bool crlf) {
  const auto count = static_cast<std::uint8_t>(Bytes + 1);
  char* end = put_head<Bytes>(out, static_cast<char>('0' + Bytes + 3), count, records);
  return put_tail(end, count + byte_sum_of(records), twos_complement, crlf);
}

}  // namespace kestrin::srec::detail
