#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 the kestrin developers
# SPDX-License-Identifier: MIT

# Intel HEX side by side: random input into a new file by kestrin --ihex
# (records of 16 bytes, the layout objcopy writes), by objcopy -O ihex, and
# by dd copying a file of kestrin's output size (the floor), with kestrin's
# S3 records of the same input beside them. Before every run the output is
# removed, dirty pages are synced and 1 GiB of memory is touched and freed,
# as bench/compare.sh does; the tools take turns, and each row gives the
# median and the spread of its runs.
#
# Usage: bench/ihex.sh [KESTRIN] [SIZE_MIB] [RUNS]
set -euo pipefail
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/warm_memory.sh"

kestrin=$(realpath "${1:-build/release/kestrin}")
size_mib=${2:-128}
runs=${3:-9}
work=$(mktemp -d "${TMPDIR:-/tmp}/kestrin-ihex-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
for tool in objcopy "${CC:-cc}"; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

head -c $((size_mib << 20)) /dev/urandom > input.bin
build_memory_warmer

run_kestrin() { "$kestrin" input.bin "$1" --ihex /O > /dev/null; }
run_kestrin_srec() { "$kestrin" input.bin "$1" /S3 /O > /dev/null; }
run_objcopy() { objcopy -I binary -O ihex input.bin "$1"; }
run_dd() { dd if=floor.src of="$1" bs=1M status=none; }
run_kestrin floor.src
tools=(dd kestrin kestrin_srec objcopy)

now() { date +%s%N; }
declare -A times
for ((run = 1; run <= runs; run++)); do
  for tool in "${tools[@]}"; do
    rm -f "out.$tool"; sync; ./warm
    start=$(now)
    "run_$tool" "out.$tool"
    times[$tool]+="$(( $(now) - start )) "
  done
done
cmp -s out.kestrin floor.src || { echo "kestrin wrote other records than before" >&2; exit 1; }

median() { tr ' ' '\n' <<< "$1" | grep . | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
spread() { tr ' ' '\n' <<< "$1" | grep . | sort -n | awk '{v[NR] = $1} END {printf "%.3f-%.3f s", v[1] / 1e9, v[NR] / 1e9}'; }
floor=$(median "${times[dd]}")
kestrin_time=$(median "${times[kestrin]}")
echo "$size_mib MiB of random input into a new file, $runs runs, $(nproc) cores; output $(stat -c %s floor.src) bytes"
printf '| %-24s | %-8s | %-10s | %-15s |\n' tool median "vs dd" spread
printf '|%s|%s|%s|%s|\n' "--------------------------" "----------" "------------" "-----------------"
for tool in "${tools[@]}"; do
  m=$(median "${times[$tool]}")
  printf '| %-24s | %7.3fs | %9.2fx | %-15s |\n' "$tool" "$(awk -v n="$m" 'BEGIN {print n / 1e9}')" \
    "$(awk -v a="$m" -v b="$floor" 'BEGIN {print a / b}')" "$(spread "${times[$tool]}")"
done
echo "objcopy / kestrin --ihex: $(awk -v a="$(median "${times[objcopy]}")" -v b="$kestrin_time" 'BEGIN {printf "%.1f", a / b}')x"
