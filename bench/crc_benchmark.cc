// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// Throughput of each CRC kind on each path this CPU has, in memory, over a
// block that stays in the cache and one that does not. Bytes per second is
// the figure to compare.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "crc/crc.h"

namespace {

using kestrin::crc::Kind;
using kestrin::crc::Path;

void BM_Crc(benchmark::State& state, Kind kind, Path path, std::size_t size) {
  std::vector<unsigned char> data(size);
  std::mt19937 generator(1);
  for (unsigned char& byte : data) byte = static_cast<unsigned char>(generator());
  for (auto _ : state) {
    kestrin::crc::Accumulator accumulator(kind, path);
    accumulator.update(data);
    benchmark::DoNotOptimize(accumulator.value());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

const int registered = [] {
  for (Kind kind : kestrin::crc::all_kinds) {
    for (Path path : {Path::portable, Path::accelerated}) {
      if (path == Path::accelerated && !kestrin::crc::has_accelerated_path(kind)) continue;
      for (std::size_t size : {std::size_t{64} << 10, std::size_t{64} << 20}) {
        const std::string name = "BM_Crc/" + std::string(kestrin::crc::name_of(kind)) +
                                 (path == Path::portable ? "/portable/" : "/accelerated/") +
                                 std::to_string(size >> 10) + "KiB";
        benchmark::RegisterBenchmark(name.c_str(), BM_Crc, kind, path, size);
      }
    }
  }
  return 0;
}();

}  // namespace

BENCHMARK_MAIN();
