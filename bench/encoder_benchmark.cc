// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// Throughput of the data-record encoder, in memory, for each record family
// and a few record lengths. Input bytes per second is the figure to compare.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "srec/encoder.h"

namespace {

void BM_EncodeDataRecords(benchmark::State& state) {
  struct {
    kestrin::srec::RecordFormat format;
    std::uint32_t start_address = 0;
  } settings;
  settings.format.address_bytes = static_cast<std::int16_t>(state.range(0));
  settings.format.record_length = static_cast<std::int16_t>(state.range(1));
  settings.start_address = 0x1000;
  // Small enough for S1's 64 KiB address space, large enough to leave the
  // caches warm but not trivial.
  const std::size_t size = 32768;
  std::vector<std::uint8_t> data(size);
  std::mt19937 generator(1);
  for (std::uint8_t& byte : data) byte = static_cast<std::uint8_t>(generator());
  const std::unique_ptr<char[]> text(
      new char[kestrin::srec::text_capacity(size, settings.format.record_length)]);
  for (auto _ : state) {
    std::uint32_t address = settings.start_address;
    const auto encoded =
        kestrin::srec::encode_data_records(settings.format, address, data, text.get());
    benchmark::DoNotOptimize(encoded.text_size);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

BENCHMARK(BM_EncodeDataRecords)
    ->ArgNames({"address_bytes", "record_length"})
    ->ArgsProduct({{2, 3, 4}, {8, 16, 17, 32, 64}});

}  // namespace

BENCHMARK_MAIN();
