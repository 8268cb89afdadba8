// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// File modes and owners for the runs that must meet them: where the tests
// run as root, which ignores modes, such a run is made by the unprivileged
// user (run_kestrin_where_modes_bind in support/program.h).
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "support/scratch.h"

namespace kestrin::testing {

// The scratch directory given `directory_mode`, and in it the input in.bin,
// holding `input`, which anyone may read.
void prepare_unprivileged_run(const ScratchDirectory& scratch, mode_t directory_mode,
                              std::string_view input = "abc");

// `bytes` as the file `path`, with `mode` whatever the umask.
void write_file_with_mode(const std::string& path, std::string_view bytes, mode_t mode);

// The group that give_to_unprivileged_user gives.
enum class Group { unprivileged_users, root };

// Where the tests run as root, `path` (a symlink itself, not its target) is
// given to the unprivileged user and `group`; elsewhere nothing changes, the
// runner owning it already.
void give_to_unprivileged_user(const std::string& path, Group group);

}  // namespace kestrin::testing
