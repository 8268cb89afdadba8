#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 the kestrin developers
# SPDX-License-Identifier: MIT

# What --crc costs: a random input converted to S3 records of 32 bytes at
# 0x8000100 into a new file, without a CRC, with a fill range alone (the
# image path without a CRC), with the CRC-32 behind the data and with the
# CRC-32 in a header in front of it; and the CRC's own loops on each path
# (kestrin_crc_benchmark) where it is built. Medians and minimums of
# interleaved runs, each after sync, and the ratios to the conversion
# without a CRC. For the figures on two cores, run the script under
# `taskset -c 0,1`.
#
# Usage: bench/crc_cost.sh [KESTRIN] [SIZE_MIB] [RUNS]
#   KESTRIN   the program to measure (default: build/release/kestrin)
#   SIZE_MIB  input size (default: 128)
#   RUNS      interleaved runs per case (default: 11)
set -euo pipefail

kestrin=$(realpath "${1:-build/release/kestrin}")
size_mib=${2:-128}
runs=${3:-11}
crc_benchmark=$(dirname "$kestrin")/bench/kestrin_crc_benchmark
work=$(mktemp -d "${TMPDIR:-/tmp}/kestrin-crc-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

head -c $((size_mib << 20)) /dev/urandom > in.bin
end=$(printf '%X' $((0x8000100 + (size_mib << 20))))
names=(plain fill_range crc_behind crc_in_front)
options=("" "--fill-range=8000000-8000100" "--crc=crc32-le@end" "--crc=crc32-le@8000000,8000100-end")
declare -A times
now() { date +%s%N; }
for ((run = 0; run < runs; ++run)); do
  for i in "${!names[@]}"; do
    rm -f out.mot
    sync
    start=$(now)
    # shellcheck disable=SC2086
    "$kestrin" in.bin out.mot /S3 /L32 /ROM=8000100 ${options[$i]} > /dev/null
    times[${names[$i]}]+="$((($(now) - start) / 1000)) "
  done
done
# Median and minimum in milliseconds.
stats() { tr ' ' '\n' <<< "$1" | sed '/^$/d' | sort -n | awk '{v[NR]=$1} END {printf "%.1f %.1f", v[int((NR+1)/2)]/1000, v[1]/1000}'; }
read -r plain_median plain_min <<< "$(stats "${times[plain]}")"
echo "${size_mib} MiB, S3 /L32 at 8000100 (data ends at ${end}), $runs runs; load before: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-14s %10s %10s %8s %8s\n' case median_ms min_ms ratio_med ratio_min
for i in "${!names[@]}"; do
  read -r median minimum <<< "$(stats "${times[${names[$i]}]}")"
  printf '%-14s %10s %10s %8s %8s\n' "${names[$i]}" "$median" "$minimum" \
    "$(awk -v a="$median" -v b="$plain_median" 'BEGIN {printf "%.3f", a / b}')" \
    "$(awk -v a="$minimum" -v b="$plain_min" 'BEGIN {printf "%.3f", a / b}')"
done
if [[ -x $crc_benchmark ]]; then
  "$crc_benchmark" --benchmark_filter='crc32-le|crc32-mpeg2-le|stm32-le|crc16-xmodem-le' \
    --benchmark_min_time=0.2
fi
