#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 the kestrin developers
# SPDX-License-Identifier: MIT

# What --sync costs: the wall time of kestrin replacing an existing output
# with and without --sync, for inputs of 32 KiB, 1 MiB and 128 MiB of random
# bytes (S3 records of 32 bytes), median of RUNS interleaved runs, in the
# directory given (default: a new one under TMPDIR), so that the figures are
# those of its file system. Usage: bench/sync_cost.sh [kestrin] [directory]
set -euo pipefail
kestrin=${1:-build/release/kestrin}
kestrin=$(realpath "$kestrin")
directory=${2:-$(mktemp -d)}
runs=${RUNS:-9}
cd "$directory"
echo "file system: $(df -T . | awk 'NR == 2 {print $2}') ($(df . | awk 'NR == 2 {print $1}'))"
median() { sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
for size in 32K 1M 128M; do
  head -c "$size" /dev/urandom > in.bin
  "$kestrin" in.bin out.mot /S3 /L32 /O --quiet
  plain=() synced=()
  for ((i = 0; i < runs; i++)); do
    for mode in plain synced; do
      option=()
      [[ $mode == synced ]] && option=(--sync)
      start=$(date +%s%N)
      "$kestrin" in.bin out.mot /S3 /L32 /O --quiet "${option[@]}"
      end=$(date +%s%N)
      if [[ $mode == plain ]]; then plain+=($(((end - start) / 1000))); else synced+=($(((end - start) / 1000))); fi
    done
  done
  p=$(printf '%s\n' "${plain[@]}" | median)
  s=$(printf '%s\n' "${synced[@]}" | median)
  awk -v size="$size" -v p="$p" -v s="$s" 'BEGIN {
    printf "%5s  without --sync %9.3f ms  with --sync %9.3f ms  cost %9.3f ms\n", size,
      p / 1000, s / 1000, (s - p) / 1000 }'
done
rm -f in.bin out.mot
