// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

#include "run/crc_option.h"

#include <optional>

namespace kestrin::run {

namespace {

// Turns the text behind --crc= into a CrcRequest, or into the problem that makes it unusable.
// read_crc_value cuts the text at the first "@", then at the first comma behind it, then at the
// first dash behind that, and has hex_address read the numbers. A place or range end given as
// "end" stays unset in the request, since it depends on the image. crc_value_problem_text then
// words a problem for the user. The constant is 100000000 in hexadecimal, one past the last 32-bit
// address.
constexpr std::uint64_t top_of_32_bits = std::uint64_t{1} << 32;

// Hexadecimal digits, with or without "0x", as the other addresses of the
// command line: at most 16 of them, the value up to FFFFFFFF, or up to
// 100000000 where `may_be_top`.
std::optional<std::uint64_t> hex_address(std::string_view text, bool may_be_top) {
  // A bare "0x" keeps its prefix and fails below at the "x".
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
  }
  // Sixteen digits fill 64 bits exactly, so the loop cannot overflow. Leading zeros count towards
  // the limit.
  if (text.empty() || text.size() > 16) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                             : -1;
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<std::uint64_t>(digit);
  }
  if (value > top_of_32_bits || (value == top_of_32_bits && !may_be_top)) return std::nullopt;
  return value;
}

}  // namespace

// Checks from left to right and returns the first problem found. With a known kind, "@1FFC,0-1FFC"
// behind it gives the address 1FFC, begin 0 and end 1FFC.
std::variant<image::CrcRequest, CrcValueProblem> read_crc_value(std::string_view value) {
  const std::size_t at = value.find('@');
  if (at == std::string_view::npos) return CrcValueProblem::no_at;
  const std::optional<crc::Kind> kind = crc::kind_named(value.substr(0, at));
  if (!kind) return CrcValueProblem::unknown_kind;
  image::CrcRequest request{*kind, std::nullopt, std::nullopt, std::nullopt};
  std::string_view rest = value.substr(at + 1);
  const std::size_t comma = rest.find(',');
  // Without a comma, `comma` is npos and the address is the whole rest.
  const std::string_view address = rest.substr(0, comma);
  if (address != "end") {
    request.address = hex_address(address, false);
    if (!request.address) return CrcValueProblem::bad_address;
  }
  // Without a range, begin and end both stay unset.
  if (comma == std::string_view::npos) return request;
  const std::string_view range = rest.substr(comma + 1);
  const std::size_t dash = range.find('-');
  if (dash == std::string_view::npos) return CrcValueProblem::bad_range;
  request.begin = hex_address(range.substr(0, dash), false);
  if (!request.begin) return CrcValueProblem::bad_range;
  const std::string_view end = range.substr(dash + 1);
  if (end == "end") return request;
  // Only the end may be 100000000: it is not included, so a range that takes in FFFFFFFF has to
  // end there.
  request.end = hex_address(end, true);
  if (!request.end) return CrcValueProblem::bad_range;
  // Equal ends pass and make an empty range. An end given as "end" has returned above, so its
  // order is not checked here.
  if (*request.begin > *request.end) return CrcValueProblem::reversed_range;
  return request;
}

std::string crc_kind_names() {
  std::string names;
  for (const crc::Kind kind : crc::all_kinds) {
    if (!names.empty()) names += ", ";
    names += crc::name_of(kind);
  }
  return names;
}

std::string crc_value_problem_text(CrcValueProblem problem) {
  const std::string form = "give KIND@ADDRESS or KIND@ADDRESS,START-END";
  switch (problem) {
    case CrcValueProblem::no_at:
      return "no \"@\" behind the kind: " + form;
    case CrcValueProblem::unknown_kind:
      return "no such CRC; the kinds are " + crc_kind_names();
    case CrcValueProblem::bad_address:
      return "the address must be \"end\" or hexadecimal, at most FFFFFFFF: " + form;
    case CrcValueProblem::bad_range:
      return "the range must be START-END in hexadecimal, END not included, at most "
             "100000000 or \"end\": " + form;
    case CrcValueProblem::reversed_range:
      return "the range ends before it begins: START-END, START not above END";
  }
  return {};
}

}  // namespace kestrin::run
