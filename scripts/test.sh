#!/usr/bin/env bash
# Builds everything (Release) in build/ and runs every test.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/setup.sh"
bash "$here/scripts/setup-validator.sh" > /dev/null
cmake -S "$here" -B "$here/build" -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$here/build" --parallel "$(nproc)"
cd "$here/build"
ctest --output-on-failure --parallel "$(nproc)"
