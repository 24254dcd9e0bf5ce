#!/usr/bin/env bash
# Builds the .scl and .kbm fuzz targets with clang's libFuzzer (with address and
# undefined-behaviour sanitizers) and runs each for a short time: no crash, no hang
# (5 s per input) and no allocation above 64 MB are allowed.
#   TINDRAL_FUZZ_SECONDS  seconds per target (default 20)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${TINDRAL_FUZZ_SECONDS:-20}
cxx=${TINDRAL_FUZZ_CXX:-clang++-14}
out="$here/build/fuzz"
mkdir -p "$out"

for target in scl kbm; do
    "$cxx" -std=c++17 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
        -I"$here" "$here/tuning/ScalaFormat.cpp" "$here/fuzz/${target}_fuzzer.cpp" -o "$out/${target}_fuzzer"
    corpus="$out/${target}_corpus"
    mkdir -p "$corpus"
    echo "fuzz: ${target} for ${seconds} s"
    "$out/${target}_fuzzer" -max_total_time="$seconds" -timeout=5 -rss_limit_mb=1024 -malloc_limit_mb=64 \
        -max_len=16384 -print_final_stats=1 -artifact_prefix="$out/${target}-" \
        "$corpus" "$here/fuzz/corpus/$target" 2>&1 | tail -n 12
done
