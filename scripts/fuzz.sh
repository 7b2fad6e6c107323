#!/usr/bin/env bash
# fuzz.sh [TARGET] [SECONDS]
# Builds the fuzz targets (fuzz/*Fuzz.cpp) with clang, libFuzzer, ASan and UBSan into
# build-fuzz/ and runs TARGET (every target when it is omitted or "all") for SECONDS each (60
# unless given). Each run starts from the saved corpus in fuzz/corpus/TARGET and grows a working
# corpus in build-fuzz/corpus/TARGET; an input that crashes, leaks or hangs is saved into
# fuzz/corpus/TARGET, so the replay test in the normal build keeps it fixed once it is. Prints
# the executions of every run; the exit status is non-zero when any run found something.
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
status=0
summary=()
for name in "${targets[@]}"; do
  work="build-fuzz/corpus/$name"
  mkdir -p "$work"
  log="build-fuzz/fuzz-$name.log"
  echo "== $name: $seconds s" >&2
  if "build-fuzz/bin/fuzz_$name" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
      -artifact_prefix="fuzz/corpus/$name/" "$work" "fuzz/corpus/$name" >"$log" 2>&1; then
    result=clean
  else
    result="FOUND: $(ls -t "fuzz/corpus/$name" | grep -E '^(crash|leak|timeout|oom|slow-unit)-' | head -1)"
    tail -60 "$log" >&2
    status=1
  fi
  execs=$(grep -m1 'stat::number_of_executed_units' "$log" | awk '{print $2}' || true)
  summary+=("$(printf '%-26s %12s execs  %s' "$name" "${execs:-?}" "$result")")
done
printf '%s\n' "${summary[@]}"
exit $status
