#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 the kestrin developers
# SPDX-License-Identifier: MIT

# Side-by-side comparison of kestrin with objcopy and srec_cat.
#
# Small images: start-up decides. A 32 KiB image (S1 records of 16 bytes at
# 0x8000) and a 1 MiB image (S2 records of 32 bytes at 0x100000), each run
# replacing an existing output, against objcopy making the same records, a
# cp of a file of kestrin's output size over an existing copy (the floor)
# and an empty C program. Mean wall times by hyperfine -N when it is
# installed, by an interleaved loop otherwise.
#
# Large input: random input, S3 records of 32 bytes at 0x200000, written to
# a file, once replacing an existing output and once into a new file, each
# against dd copying a file of the output's size the same way; before every
# run, sync and 1 GiB of memory touched and freed. Wall times
# (medians of interleaved runs), ratios, instructions per input byte
# (callgrind) and peak resident memory. For the figures on two cores, run the
# whole script under `taskset -c 0,1`.
#
# Usage: bench/compare.sh [KESTRIN] [SIZE_MIB] [RUNS] [SMALL_RUNS] [BASELINE]
#   KESTRIN     the program to measure (default: build/release/kestrin)
#   SIZE_MIB    large input size (default: 128; 0 leaves the large table out)
#   RUNS        interleaved runs per tool and case on the large input (default: 9)
#   SMALL_RUNS  runs per tool and small image (default: 300)
#   BASELINE    another kestrin (an earlier build) measured beside it on the
#               large input
# Needs: objcopy (binutils), srec_cat (srecord), valgrind, GNU time, a C
# compiler (cc); optional: hyperfine.
set -euo pipefail
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/warm_memory.sh"

kestrin=$(realpath "${1:-build/release/kestrin}")
size_mib=${2:-128}
runs=${3:-9}
small_runs=${4:-300}
baseline=${5:+$(realpath "$5")}
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
work=$(mktemp -d "${TMPDIR:-/tmp}/kestrin-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

needed=(objcopy "${CC:-cc}")
if ((size_mib > 0)); then needed+=(srec_cat valgrind /usr/bin/time); fi
for tool in "${needed[@]}"; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
now() { date +%s%N; }

# --- Small images -----------------------------------------------------------

echo 'int main(void) { return 0; }' > empty.c
"${CC:-cc}" -O2 -o empty empty.c

# Mean milliseconds of each command line, in order, one per output line.
mean_ms() {
  if command -v hyperfine >/dev/null; then
    hyperfine -N --warmup 20 --runs "$small_runs" --export-csv times.csv "$@" \
      > /dev/null 2> hyperfine.log || { cat hyperfine.log >&2; exit 1; }
    awk -F, 'NR > 1 {printf "%.3f\n", $2 * 1000}' times.csv
    return
  fi
  # Without hyperfine: rounds of ten runs of each command in turn.
  local -a total=()
  local round i c start
  for ((round = 0; round < small_runs / 10; round++)); do
    for ((c = 0; c < $#; c++)); do
      local -a line
      read -r -a line <<< "${@:c + 1:1}"
      start=$(now)
      for ((i = 0; i < 10; i++)); do "${line[@]}" > /dev/null; done
      total[c]=$(( ${total[c]:-0} + $(now) - start ))
    done
  done
  for ((c = 0; c < $#; c++)); do
    awk -v ns="${total[c]}" -v n=$((small_runs / 10 * 10)) 'BEGIN {printf "%.3f\n", ns / n / 1e6}'
  done
}

record_types() { cut -c1-2 "$1" | sort -u | tr '\n' ' '; }

small_rows=()
small_image() {
  local label=$1 bytes=$2 family=$3 length=$4 start=$5 stem
  stem=image$bytes
  head -c "$bytes" /dev/urandom > "$stem.bin"
  local kestrin_run="$kestrin $stem.bin $stem.mot /ROM=$start $family /L$length /O"
  local objcopy_run="objcopy -I binary -O srec --srec-len=$length --change-addresses=0x$start $stem.bin $stem.srec"
  $kestrin_run > /dev/null
  $objcopy_run
  # objcopy picks the narrowest address field that fits: the same records.
  if [[ $(record_types "$stem.mot") != "$(tr -d '\r' < "$stem.srec" | cut -c1-2 | sort -u | tr '\n' ' ')" ]]; then
    echo "objcopy made other records than kestrin for $label: $(record_types "$stem.srec")" >&2
    exit 1
  fi
  cp "$stem.mot" "$stem.floor"
  cp "$stem.floor" "$stem.copy"
  local -a ms runs_here=("$kestrin_run" "$objcopy_run" "cp $stem.floor $stem.copy" ./empty)
  if [[ -n $baseline ]]; then
    runs_here+=("$baseline $stem.bin $stem.base /ROM=$start $family /L$length /O")
    $baseline "$stem.bin" "$stem.base" "/ROM=$start" "$family" "/L$length" /O > /dev/null
  fi
  mean_ms "${runs_here[@]}" > means.txt
  mapfile -t ms < means.txt
  local row="| $label, $family /L$length at 0x$start | ${ms[0]} ms | ${ms[1]} ms | ${ms[2]} ms | ${ms[3]} ms | $(ratio "${ms[0]}" "${ms[2]}")× | $(ratio "${ms[1]}" "${ms[0]}")× |"
  [[ -n $baseline ]] && row+=" ${ms[4]} ms | $(ratio "${ms[4]}" "${ms[2]}")× |"
  small_rows+=("$row")
}

small_image "32 KiB" 32768 /S1 16 8000
small_image "1 MiB" 1048576 /S2 32 100000

if command -v hyperfine >/dev/null; then method="hyperfine -N, mean of $small_runs runs"; else method="mean of $((small_runs / 10 * 10)) interleaved runs"; fi
echo "small images: each run replaces an existing output; $method"
echo
if [[ -n $baseline ]]; then
  echo "| image | kestrin | objcopy | cp of the output (floor) | empty C program | kestrin vs floor | kestrin faster than objcopy by | baseline | baseline vs floor |"
  echo "|---|---|---|---|---|---|---|---|---|"
else
  echo "| image | kestrin | objcopy | cp of the output (floor) | empty C program | kestrin vs floor | kestrin faster than objcopy by |"
  echo "|---|---|---|---|---|---|---|"
fi
printf '%s\n' "${small_rows[@]}"
((size_mib > 0)) || exit 0
echo

# --- Large input ------------------------------------------------------------

head -c $((size_mib << 20)) /dev/urandom > input.bin
head -c $((4 << 20)) input.bin > small.bin
truncate -s 1G sparse.bin

# Each command reads $1 and writes $2, run under the optional prefix in
# $wrap (valgrind, GNU time) so that the measurement sees the tool itself.
wrap=()
run_kestrin() { "${wrap[@]}" "$kestrin" "$1" "$2" /ROM=200000 /S3 /L32 /O > /dev/null; }
run_baseline() { "${wrap[@]}" "$baseline" "$1" "$2" /ROM=200000 /S3 /L32 /O > /dev/null; }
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
# The same commands as one line for hyperfine.
command_line() {
  local tool=$1 target=$2
  case $tool in
    kestrin) echo "$kestrin input.bin $target /ROM=200000 /S3 /L32 /O" ;;
    baseline) echo "$baseline input.bin $target /ROM=200000 /S3 /L32 /O" ;;
    objcopy) echo "objcopy -I binary -O srec --srec-len=32 --srec-forceS3 --change-addresses=0x200000 input.bin $target" ;;
    srec_cat) echo "srec_cat input.bin -binary -offset 0x200000 -o $target -motorola -address-length=4 -output-block-size=32" ;;
    dd) echo "dd if=floor.src of=$target bs=1M status=none" ;;
  esac
}

tools=(dd kestrin)
[[ -n $baseline ]] && tools+=(baseline)
tools+=(objcopy srec_cat)
run_kestrin input.bin floor.src
output_bytes=$(stat -c %s floor.src)

# Two cases: each tool replaces its own existing output of the round before
# (truncating it, as a tool that writes in place does), or writes a new file.
# Every run starts with no dirty pages left by the one before it. The rounds
# interleave the tools, so that a busy moment of the machine hits them all.
# Under a hypervisor that takes back memory the guest has left free for a
# while (free-page reporting), filling that memory again costs several times
# as much as memory freed a moment ago, and which tool meets which depends on
# what ran before it. So before every run a helper touches and frees 1 GiB,
# and each tool starts with memory in the same state.
build_memory_warmer

declare -A times
for tool in "${tools[@]}"; do "run_$tool" input.bin "out.$tool"; done
for ((run = 1; run <= runs; run++)); do
  for case in replace new; do
    for tool in "${tools[@]}"; do
      if [[ $case == replace ]]; then prepare="sync"; else prepare="rm -f out.$tool; sync"; fi
      prepare+="; ./warm"
      if command -v hyperfine >/dev/null; then
        # -N runs the preparation without a shell too: give it one.
        hyperfine -N --runs 1 --prepare "bash -c '$prepare'" --export-csv run.csv \
          "$(command_line "$tool" "out.$tool")" > /dev/null 2> hyperfine.log ||
          { cat hyperfine.log >&2; exit 1; }
        ns=$(awk -F, 'NR == 2 {printf "%.0f", $2 * 1e9}' run.csv)
      else
        bash -c "$prepare"
        start=$(now)
        "run_$tool" input.bin "out.$tool"
        ns=$(( $(now) - start ))
      fi
      times[$case,$tool]+="$ns "
    done
  done
done

median() { tr ' ' '\n' <<< "$1" | grep . | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
spread() { tr ' ' '\n' <<< "$1" | grep . | sort -n | awk '{v[NR] = $1} END {printf "%.3f–%.3f s", v[1] / 1e9, v[NR] / 1e9}'; }

instructions_per_byte() {
  local tool=$1 target=$2 total
  wrap=(valgrind --tool=callgrind --callgrind-out-file=/dev/null --log-file=callgrind.log)
  "run_$tool" small.bin "$target"
  wrap=()
  total=$(awk '/Collected/ {print $4}' callgrind.log)
  awk -v t="$total" 'BEGIN {printf "%.2f", t / (4 * 1048576)}'
}

peak_kib() {
  local tool=$1 input=$2 target=$3
  wrap=(/usr/bin/time -f %M -o rss.txt)
  "run_$tool" "$input" "$target"
  wrap=()
  tail -1 rss.txt
}

seconds() { awk -v ns="$1" 'BEGIN {printf "%.3f", ns / 1e9}'; }

echo "workload: ${size_mib} MiB random input, S3 records of 32 bytes at 0x200000, to a file"
echo "output: ${output_bytes} bytes; wall time: median of ${runs} interleaved runs (hyperfine -N, one run each), range in brackets"
echo "cores: $(nproc) usable of $(getconf _NPROCESSORS_ONLN); load average before: $load_before"
echo "instructions: callgrind, 4 MiB input to /dev/null and to a new file; memory: peak RSS, ${size_mib} MiB input to a new file"
echo
echo "| tool | replacing an existing output | vs dd floor | into a new file | vs dd floor | instructions per input byte (/dev/null, file) | peak memory |"
echo "|---|---|---|---|---|---|---|"
declare -A med
for case in replace new; do
  for tool in "${tools[@]}"; do med[$case,$tool]=$(median "${times[$case,$tool]}"); done
done
for tool in "${tools[@]}"; do
  cells=""
  for case in replace new; do
    cells+="| $(seconds "${med[$case,$tool]}") s ($(spread "${times[$case,$tool]}")) | $(ratio "${med[$case,$tool]}" "${med[$case,dd]}")× "
  done
  if [[ $tool == dd ]]; then
    echo "| dd bs=1M (floor) $cells| — | — |"
    continue
  fi
  rm -f ipb.out
  ipb="$(instructions_per_byte "$tool" /dev/null), $(instructions_per_byte "$tool" ipb.out)"
  rm -f rss.out
  rss=$(peak_kib "$tool" input.bin rss.out)
  echo "| $tool $cells| ${ipb} | $((rss / 1024)) MiB |"
done
echo
rm -f out.* rss.out ipb.out
sparse_rss=$(peak_kib kestrin sparse.bin /dev/null)
rm -f sparse.out
sparse_file_rss=$(peak_kib kestrin sparse.bin sparse.out)
rm -f sparse.out
echo "kestrin peak memory converting a 1 GiB sparse input: to /dev/null ${sparse_rss} KiB, to a new file ${sparse_file_rss} KiB"
