#!/bin/sh
# Compiles and links the fuzz target with clang's libFuzzer and AddressSanitizer in place of the
# project's compiler. Called as: clang-fuzz-launcher.sh <clang++> <project compiler> <arguments...>
fuzz_cxx="$1"
shift 2
exec "$fuzz_cxx" -fsanitize=fuzzer,address -fno-omit-frame-pointer -g "$@"
