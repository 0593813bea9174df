#!/usr/bin/env bash
# Runs every fuzz target of build/fuzz for FUZZ_SECONDS (default 60) each, on a corpus
# that starts from fuzz/seeds and the example installation and grows across runs.
# A crash leaves its input in build/fuzz/artifacts/<target>/ and fails the run.
set -uo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
bin=build/fuzz/bin
work=$PWD/build/fuzz/run
examples=examples/station

# Seeds made of the example files, in the layout each target reads (parts split by NUL).
seed() {  # target name, then the files of its parts
  local target=$1 name=$2; shift 2
  local out=$work/corpus/$target/$name first=1
  : > "$out"
  for f in "$@"; do
    [ $first -eq 1 ] || printf '\0' >> "$out"
    first=0
    cat "$f" >> "$out"
  done
}

failed=()
for path in "$bin"/fuzz_*; do
  target=$(basename "$path"); target=${target#fuzz_}
  mkdir -p "$work/corpus/$target" "$work/artifacts/$target"
  [ -d "fuzz/seeds/$target" ] && cp -n fuzz/seeds/"$target"/* "$work/corpus/$target/" 2>/dev/null
  case $target in
    ini)
      for f in "$examples"/*.ini "$examples"/*.INI "$examples"/Ini/*.ini; do seed ini "$(basename "$f")" "$f"; done ;;
    text_libraries)
      seed text_libraries example "$examples/device.dll" "$examples/message.dll" ;;
    scheme)
      seed scheme example "$examples/Ini/ShemaDevice.ini" "$examples/cnf.INI" ;;
    codepage)
      seed codepage device "$examples/device.dll" ;;
  esac
  # Inputs that once broke a target run first, as its regression tests.
  if [ -d "fuzz/regressions/$target" ]; then
    if ! "$path" "$PWD"/fuzz/regressions/"$target"/* > "$work/$target.regressions.log" 2>&1; then
      failed+=("$target")
      tail -n 40 "$work/$target.regressions.log"
      continue
    fi
  fi
  echo "=== fuzz_$target: ${seconds} s"
  if ! "$path" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 \
       -artifact_prefix="$work/artifacts/$target/" "$work/corpus/$target" > "$work/$target.log" 2>&1; then
    failed+=("$target")
    tail -n 40 "$work/$target.log"
  else
    grep -E "^#[0-9]+.*DONE" "$work/$target.log" | tail -n 1
  fi
done
if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz: failed: ${failed[*]} (inputs in $work/artifacts/)"
  exit 1
fi
echo "fuzz: every target ran ${seconds} s without a fault"
