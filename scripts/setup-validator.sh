#!/usr/bin/env bash
# Builds Steinberg's VST3 validator from Debian 13's vst3sdk source package into
# .cache/vst3sdk-build/bin/Release/validator (re-used when already there). Prints its path.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cache="$here/.cache"
sdk="$cache/vst3sdk"
out="$cache/vst3sdk-build"
validator="$out/bin/Release/validator"
if [[ -x "$validator" ]]; then
    echo "$validator"
    exit 0
fi

tmp="$cache/apt"
[[ -f "$tmp/sources.list" ]] || { echo "setup-validator: run scripts/setup.sh first" >&2; exit 1; }
aptopts=(-o "Dir::Etc::SourceList=$tmp/sources.list" -o Dir::Etc::SourceParts=/dev/null
         -o "Dir::State::Lists=$tmp/lists" -o "Dir::Cache=$tmp/cache")
mkdir -p "$tmp/vst3src"
# The Debian revision files may be gone from the mirror; the original tarballs are all we need.
(cd "$tmp/vst3src" && apt-get "${aptopts[@]}" source --download-only vst3sdk >&2) || true
ls "$tmp"/vst3src/vst3sdk_*.orig.tar.* > /dev/null 2>&1 || { echo "setup-validator: vst3sdk source not found" >&2; exit 1; }

rm -rf "$sdk" && mkdir -p "$sdk"
main_tar=$(ls "$tmp"/vst3src/vst3sdk_*.orig.tar.* | head -n 1)
tar -xf "$main_tar" -C "$sdk" --strip-components=1
for part in base cmake pluginterfaces public-sdk; do
    tarball=$(ls "$tmp"/vst3src/vst3sdk_*.orig-"$part".tar.* | head -n 1)
    dir="$part"
    [[ "$part" == public-sdk ]] && dir=public.sdk
    rm -rf "${sdk:?}/$dir" && mkdir -p "$sdk/$dir"
    tar -xf "$tarball" -C "$sdk/$dir" --strip-components=1
done

cmake -S "$sdk" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSMTG_CREATE_PLUGIN_LINK=OFF \
      -DSMTG_ENABLE_VST3_PLUGIN_EXAMPLES=OFF -DSMTG_ENABLE_VST3_HOSTING_EXAMPLES=OFF \
      -DSMTG_ENABLE_VSTGUI_SUPPORT=OFF > /dev/null >&2
cmake --build "$out" --target validator --parallel "$(nproc)" > /dev/null >&2
echo "$validator"
