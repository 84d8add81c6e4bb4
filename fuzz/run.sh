#!/usr/bin/env bash
# Runs one fuzz target for a while on its seed corpus, with its dictionary and
# bounds on input size, time per input and memory; prints libFuzzer's last
# lines (executions, coverage).
#   fuzz/run.sh <build dir> <target> [seconds, default 600] [extra libFuzzer flags...]
# The growing corpus is kept in <build dir>/fuzz/corpus/<target>, crashes in
# <build dir>/fuzz/crashes/<target>.
set -euo pipefail
build=$(cd "${1:?build dir}" && pwd)
target=${2:?target}
seconds=${3:-600}
shift $(( $# >= 3 ? 3 : $# ))
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

case "$target" in
  fuzz_clip_reader|fuzz_avi_reader) dict=$here/kvr.dict; max_len=65536 ;;
  fuzz_picture|fuzz_jpg_to_bmp)
    # Picture loading takes JPEGs and bitmap files alike: both dictionaries.
    dict=$build/fuzz/picture.dict
    mkdir -p "$build/fuzz"
    cat "$here/jpeg.dict" "$here/bmp.dict" >"$dict"
    max_len=65536 ;;
  fuzz_analyse_bmp) dict=$here/bmp.dict; max_len=131072 ;;
  *) echo "unknown target $target" >&2; exit 2 ;;
esac

corpus=$build/fuzz/corpus/$target
crashes=$build/fuzz/crashes/$target
mkdir -p "$corpus" "$crashes"
cp -n "$build/fuzz/seeds/$target"/* "$corpus"/ 2>/dev/null || true

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
exec "$build/fuzz/$target" "$corpus" \
  -dict="$dict" -max_len=$max_len -timeout=10 -rss_limit_mb=2560 \
  -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$crashes/" "$@"
