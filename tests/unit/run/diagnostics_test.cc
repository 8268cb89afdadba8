// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

#include "run/diagnostics.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <system_error>

namespace kestrin::run::diagnostics {
namespace {

struct ExceptionCase {
  std::string name;
  std::function<void()> throw_it;
  std::string reason;
};

void PrintTo(const ExceptionCase& c, std::ostream* out) { *out << c.name; }

class ExceptionReasonTest : public ::testing::TestWithParam<ExceptionCase> {};

// Only a failed allocation is out of memory; every other exception says
// what failed.
TEST_P(ExceptionReasonTest, SaysWhatFailed) {
  const ExceptionCase& c = GetParam();
  try {
    c.throw_it();
    FAIL() << "nothing thrown";
  } catch (const std::exception& failure) {
    EXPECT_EQ(exception_reason(failure), c.reason);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Exceptions, ExceptionReasonTest,
    ::testing::Values(
        ExceptionCase{"BadAlloc", [] { throw std::bad_alloc(); }, std::strerror(ENOMEM)},
        // A thread that could not be started, and a call that failed.
        ExceptionCase{"GenericCode",
                      [] {
                        throw std::system_error(
                            std::make_error_code(std::errc::resource_unavailable_try_again));
                      },
                      std::strerror(EAGAIN)},
        ExceptionCase{"SystemCode",
                      [] { throw std::system_error(EACCES, std::system_category()); },
                      std::strerror(EACCES)},
        ExceptionCase{"LengthError", [] { throw std::length_error("basic_string::_M_create"); },
                      "basic_string::_M_create"}),
    [](const ::testing::TestParamInfo<ExceptionCase>& info) { return info.param.name; });

}  // namespace
}  // namespace kestrin::run::diagnostics
