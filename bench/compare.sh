#!/usr/bin/env bash
# Side-by-side comparison of kestrin with objcopy and srec_cat on one
# workload: random input, S3 records of 32 bytes at 0x200000, written to a
# file. Prints wall times (best of interleaved runs), ratios, instructions per
# input byte (callgrind) and peak resident memory.
#
# Usage: bench/compare.sh [KESTRIN] [SIZE_MIB] [RUNS]
#   KESTRIN   the program to measure (default: build/release/kestrin)
#   SIZE_MIB  input size for the wall-time runs (default: 128)
#   RUNS      interleaved runs per tool (default: 5)
# Needs: objcopy (binutils), srec_cat (srecord), valgrind, GNU time.
set -euo pipefail

kestrin=$(realpath "${1:-build/release/kestrin}")
size_mib=${2:-128}
runs=${3:-5}
work=$(mktemp -d "${TMPDIR:-/tmp}/kestrin-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

for tool in objcopy srec_cat valgrind /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

head -c $((size_mib << 20)) /dev/urandom > input.bin
head -c $((4 << 20)) input.bin > small.bin
truncate -s 1G sparse.bin

# Each command reads $1 and writes $2, run under the optional prefix in
# $wrap (valgrind, GNU time) so that the measurement sees the tool itself.
wrap=()
run_kestrin() { "${wrap[@]}" "$kestrin" "$1" "$2" /ROM=200000 /S3 /L32 /O > /dev/null; }
run_objcopy() {
  "${wrap[@]}" objcopy -I binary -O srec --srec-len=32 --srec-forceS3 \
    --change-addresses=0x200000 "$1" "$2"
}
run_srec_cat() {
  "${wrap[@]}" srec_cat "$1" -binary -offset 0x200000 -o "$2" -motorola \
    -address-length=4 -output-block-size=32
}
# The floor: copying a file as large as kestrin's output.
run_dd() { "${wrap[@]}" dd if=floor.src of="$2" bs=1M status=none; }

tools=(dd kestrin objcopy srec_cat)
run_kestrin input.bin floor.src
output_bytes=$(stat -c %s floor.src)

now() { date +%s%N; }
declare -A best
for tool in "${tools[@]}"; do best[$tool]=""; done
for ((run = 1; run <= runs; run++)); do
  for tool in "${tools[@]}"; do
    # Each run starts with no dirty pages left by the one before it.
    rm -f out.tmp
    sync
    start=$(now)
    "run_$tool" input.bin out.tmp
    elapsed=$(( $(now) - start ))
    if [[ -z "${best[$tool]}" || $elapsed -lt ${best[$tool]} ]]; then
      best[$tool]=$elapsed
    fi
  done
done
rm -f out.tmp

instructions_per_byte() {
  local tool=$1 total
  wrap=(valgrind --tool=callgrind --callgrind-out-file=/dev/null --log-file=callgrind.log)
  "run_$tool" small.bin /dev/null
  wrap=()
  total=$(awk '/Collected/ {print $4}' callgrind.log)
  awk -v t="$total" 'BEGIN {printf "%.2f", t / (4 * 1048576)}'
}

peak_kib() {
  local tool=$1 input=$2
  wrap=(/usr/bin/time -f %M -o rss.txt)
  "run_$tool" "$input" /dev/null
  wrap=()
  tail -1 rss.txt
}

seconds() { awk -v ns="$1" 'BEGIN {printf "%.3f", ns / 1e9}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }

echo "workload: ${size_mib} MiB random input, S3 records of 32 bytes at 0x200000, to a file"
echo "output: ${output_bytes} bytes; wall time is the best of ${runs} interleaved runs"
echo "instructions: callgrind, 4 MiB input to /dev/null; memory: peak RSS, ${size_mib} MiB input to /dev/null"
echo
echo "| tool | wall time | vs dd floor | kestrin faster by | instructions per input byte | peak memory |"
echo "|---|---|---|---|---|---|"
for tool in "${tools[@]}"; do
  wall=$(seconds "${best[$tool]}")
  floor=$(ratio "${best[$tool]}" "${best[dd]}")
  if [[ $tool == dd ]]; then
    echo "| dd bs=1M (floor) | ${wall} s | 1.00 | — | — | — |"
    continue
  fi
  faster=$(ratio "${best[$tool]}" "${best[kestrin]}")
  ipb=$(instructions_per_byte "$tool")
  rss=$(peak_kib "$tool" input.bin)
  echo "| $tool | ${wall} s | ${floor}× | ${faster}× | ${ipb} | $((rss / 1024)) MiB |"
done
echo
sparse_rss=$(peak_kib kestrin sparse.bin)
echo "kestrin peak memory converting a 1 GiB sparse input to /dev/null: $((sparse_rss / 1024)) MiB (${sparse_rss} KiB)"
