#!/usr/bin/env bash
# sanitize.sh [asan] [tsan] [desktop]
# Runs the tests under the sanitizers, each kind in its own build directory: the "unit" suite
# under ASan + UBSan (build-asan/), the same suite under TSan (build-tsan/), and the "desktop"
# suite under ASan inside the virtual desktop. All three without arguments. Reports that come
# from a system library or from Qt's uninstrumented code are suppressed in
# scripts/sanitize/*.supp, each with its reason. Run by hand before landing a change to threads
# or parsers; not by CI. A compiler cache is used as in any build: CMake takes
# CMAKE_CXX_COMPILER_LAUNCHER and CMAKE_C_COMPILER_LAUNCHER (e.g. ccache) from the environment when
# it configures a build directory the first time.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
steps=("$@")
[[ ${#steps[@]} -gt 0 ]] || steps=(asan tsan desktop)
jobs=${SANITIZE_BUILD_JOBS:-4}
supp="$PWD/scripts/sanitize"

configure_and_build() { # dir flags
  local dir=$1 flags=$2
  if [[ ! -f $dir/build.ninja ]]; then
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
      -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" >/dev/null
  fi
  cmake --build "$dir" -j "$jobs"
}

asan_flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
tsan_flags="-fsanitize=thread -fno-omit-frame-pointer"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1:strict_init_order=1"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$supp/ubsan.supp"
export TSAN_OPTIONS="suppressions=$supp/tsan.supp:halt_on_error=0:second_deadlock_stack=1:print_suppressions=0"
# TSan needs the address space without the kernel's high-entropy randomisation.
no_aslr=(setarch "$(uname -m)" -R)

status=0
for step in "${steps[@]}"; do
  case $step in
  asan)
    configure_and_build build-asan "$asan_flags"
    (cd build-asan && QT_QPA_PLATFORM=offscreen ctest -L unit -j "$jobs" --timeout 600 --output-on-failure) || status=1
    ;;
  tsan)
    configure_and_build build-tsan "$tsan_flags"
    # The whole suite, not a list of threaded tests: threads start in code far from its test (a
    # worker behind a settings page, Qt's own pool drawing an image). Any report fails the test:
    # TSan's exit code is 66 after a report.
    (cd build-tsan && QT_QPA_PLATFORM=offscreen "${no_aslr[@]}" ctest -L unit -j "$jobs" \
      --timeout 600 --output-on-failure) || status=1
    ;;
  desktop)
    configure_and_build build-asan "$asan_flags"
    # Slow unwinding: the desktop's system libraries have no frame pointers, and a suppression
    # needs their frames in the stack.
    ASAN_OPTIONS="$ASAN_OPTIONS:fast_unwind_on_malloc=0" \
      DESKTOP_SESSION_LOGS="$PWD/build-asan/desktop-logs" ./scripts/desktop-session.sh \
      bash -c 'cd build-asan && ctest -L desktop --timeout 600 --output-on-failure' || status=1
    ;;
  *)
    echo "sanitize.sh: unknown step $step (asan, tsan, desktop)" >&2
    exit 2
    ;;
  esac
done
exit $status
