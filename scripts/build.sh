#!/usr/bin/env bash
# Builds the plug-in in build/ (Release) and installs the Tindral.vst3 bundle into ~/.vst3.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/setup.sh"
cmake -S "$here" -B "$here/build" -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$here/build" --target Tindral_VST3 --parallel "$(nproc)"
bundle="$here/build/Tindral_artefacts/Release/VST3/Tindral.vst3"
if [[ -d "$bundle" ]]; then
    mkdir -p "$HOME/.vst3"
    rm -rf "$HOME/.vst3/Tindral.vst3"
    cp -r "$bundle" "$HOME/.vst3/"
    echo "Installed $HOME/.vst3/Tindral.vst3"
fi
