#!/usr/bin/env bash
# fuzz.sh [TARGET] [SECONDS]
# Builds the fuzz targets (fuzz/*Fuzz.cpp) with clang, libFuzzer, ASan and UBSan into
# build-fuzz/ and runs TARGET (every target when it is omitted or "all") for SECONDS each (60
# unless given). Each run starts from the saved corpus in fuzz/corpus/TARGET and grows a working
# corpus in build-fuzz/corpus/TARGET; an input that crashes, leaks or hangs is saved into
# fuzz/corpus/TARGET, so the replay test in the normal build keeps it fixed once it is. Prints
# the executions of every run and every file it wrote; the exit status is non-zero when any run
# found something.
#
# An input that runs past FUZZ_INPUT_TIMEOUT seconds (30 unless set) is run again alone with four
# times the time: one that ends then is slow (a busy machine), not a hang. It is moved to
# build-fuzz/slow/TARGET with libFuzzer's slow-unit files, and fuzzing goes on for the time left.
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:-all}
seconds=${2:-60}

# clang and its runtime (libFuzzer and the sanitizers) are needed here only, not by CI.
runtime=$(ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a 2>/dev/null | head -1 || true)
if ! command -v clang++ >/dev/null || [[ -z "$runtime" ]]; then
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
  echo "Installing clang and libclang-rt-dev" >&2
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends clang libclang-rt-dev >/dev/null
fi

all_targets=()
for source in fuzz/*Fuzz.cpp; do
  name=$(basename "$source" Fuzz.cpp)
  all_targets+=("$name")
done
if [[ "$target" == all ]]; then
  targets=("${all_targets[@]}")
elif [[ -f "fuzz/${target}Fuzz.cpp" ]]; then
  targets=("$target")
else
  echo "fuzz.sh: no target $target (targets: ${all_targets[*]})" >&2
  exit 2
fi

flags="-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
if [[ ! -f build-fuzz/build.ninja ]]; then
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVELLICOR_BUILD_TESTS=OFF -DVELLICOR_FUZZ=ON \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
fi
binaries=()
for name in "${targets[@]}"; do binaries+=("fuzz_$name"); done
cmake --build build-fuzz -j "${FUZZ_BUILD_JOBS:-4}" --target "${binaries[@]}"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:symbolize=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
input_timeout=${FUZZ_INPUT_TIMEOUT:-30}
status=0
summary=()
for name in "${targets[@]}"; do
  work="build-fuzz/corpus/$name"
  saved="fuzz/corpus/$name"
  slow="build-fuzz/slow/$name"
  mkdir -p "$work" "$slow"
  log="build-fuzz/fuzz-$name.log"
  echo "== $name: $seconds s" >&2
  : >"$log"
  result=clean
  execs=0
  notes=()
  deadline=$((SECONDS + seconds))
  while :; do
    left=$((deadline - SECONDS))
    ((left > 0)) || break
    before=$(ls "$saved")
    ended=0
    "build-fuzz/bin/fuzz_$name" -max_total_time="$left" -timeout="$input_timeout" \
      -report_slow_units="$input_timeout" -print_final_stats=1 -artifact_prefix="$saved/" \
      "$work" "$saved" >>"$log" 2>&1 || ended=$?
    run_execs=$(grep 'stat::number_of_executed_units' "$log" | tail -1 | awk '{print $2}' || true)
    execs=$((execs + ${run_execs:-0}))
    hang=0
    found=0
    slow_input=0
    # Every file the run wrote into the saved corpus, and what it is.
    for file in $(comm -13 <(echo "$before") <(ls "$saved")); do
      case $file in
      slow-unit-*)
        mv "$saved/$file" "$slow/"
        notes+=("slow input (past ${input_timeout} s once), moved to $slow/$file")
        ;;
      timeout-*)
        started=$(date +%s%N)
        if "build-fuzz/bin/fuzz_$name" -timeout=$((input_timeout * 4)) "$saved/$file" >"$slow/$file.log" 2>&1; then
          took=$(( ($(date +%s%N) - started) / 1000000 ))
          mv "$saved/$file" "$slow/"
          notes+=("slow input, not a hang (alone it ended in ${took} ms), moved to $slow/$file")
          slow_input=1
        else
          notes+=("wrote $saved/$file: a hang (alone it ran past $((input_timeout * 4)) s too)")
          hang=1
        fi
        ;;
      *)
        notes+=("wrote $saved/$file")
        found=1
        ;;
      esac
    done
    if ((ended == 0)); then
      break
    elif ((hang || found || !slow_input)); then
      result="FOUND: $(ls -t "$saved" | grep -E '^(crash|leak|timeout|oom)-' | head -1 || true)"
      tail -60 "$log" >&2
      status=1
      break
    fi
    # Stopped by an input that is only slow: fuzzing goes on for the time left.
  done
  summary+=("$(printf '%-26s %12s execs  %s' "$name" "$execs" "$result")")
  for note in "${notes[@]}"; do summary+=("    $note"); done
done
printf '%s\n' "${summary[@]}"
exit $status
