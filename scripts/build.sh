#!/usr/bin/env bash
# Builds the plug-in in build/ (Release) and installs the Tindral.vst3 bundle into ~/.vst3.
# Installs only what the plug-in needs: a new build/ is configured without tests and benchmarks
# (scripts/test.sh turns them on; build.sh leaves an existing build/'s choice as it is).
set -euo pipefail
source "$(dirname "$0")/lib.sh"
bash "$here/scripts/setup.sh"
options=()
[[ -f "$here/build/CMakeCache.txt" ]] || options=(-DTINDRAL_BUILD_TESTS=OFF -DTINDRAL_BUILD_BENCH=OFF)
say "configuring build/ (log: .cache/logs/configure.log)"
run_logged configure cmake -S "$here" -B "$here/build" -G Ninja -DCMAKE_BUILD_TYPE=Release "${options[@]}"
cmake --build "$here/build" --target Tindral_VST3 --parallel "$(nproc)"
bundle="$here/build/Tindral_artefacts/Release/VST3/Tindral.vst3"
[[ -f "$bundle/Contents/x86_64-linux/Tindral.so" ]] || fail "the build made no $bundle"
mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/Tindral.vst3"
cp -r "$bundle" "$HOME/.vst3/"
echo "Installed $HOME/.vst3/Tindral.vst3"
