#!/usr/bin/env bash
# Builds Steinberg's VST3 validator from Debian 13's vst3sdk source package (any Debian revision
# of upstream 3.7.10.14+~4.13.3) into .cache/vst3sdk-build/bin/Release/validator, re-used when
# already there. Prints its path. Only the upstream tarballs are fetched, each checked against the
# hash in Debian's signed source index.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
vst3sdk_upstream="3.7.10.14+~4.13.3"
sdk="$cache/vst3sdk"
out="$cache/vst3sdk-build"
validator="$out/bin/Release/validator"
if [[ -x "$validator" ]]; then
    echo "$validator"
    exit 0
fi

tarballs="$cache/apt/vst3src"
mkdir -p "$tarballs"
parts=(base cmake pluginterfaces public-sdk)
have_all() { ls "$tarballs/vst3sdk_$vst3sdk_upstream.orig.tar."* > /dev/null 2>&1 || return 1
             for part in "${parts[@]}"; do ls "$tarballs/vst3sdk_$vst3sdk_upstream.orig-$part.tar."* > /dev/null 2>&1 || return 1; done; }
if ! have_all; then
    say "fetching the VST3 SDK $vst3sdk_upstream from Debian 13's source package (log: .cache/logs/validator.log)" >&2
    debian13_sources
    version=$(source_version vst3sdk "$vst3sdk_upstream")
    uris=$(cd "$tarballs" && apt-get "${aptopts[@]}" source --print-uris "vst3sdk=$version" 2>> "$logs/validator.log")
    while read -r uri name _size hash; do
        [[ "$name" == *.orig*.tar.* ]] || continue
        run_logged validator /usr/lib/apt/apt-helper download-file "${uri//\'/}" "$tarballs/$name" "$hash"
    done < <(grep "^'" <<< "$uris")
    have_all || fail "the vst3sdk $version source package lacks some of its upstream tarballs (see .cache/logs/validator.log)"
fi

say "building the VST3 validator (log: .cache/logs/validator.log)" >&2
rm -rf "$sdk" && mkdir -p "$sdk"
tarball_of() { ls "$tarballs/vst3sdk_$vst3sdk_upstream.$1.tar."* | head -n 1; }
tar -xf "$(tarball_of orig)" -C "$sdk" --strip-components=1
for part in "${parts[@]}"; do
    dir="$part"
    [[ "$part" == public-sdk ]] && dir=public.sdk
    rm -rf "${sdk:?}/$dir" && mkdir -p "$sdk/$dir"
    tar -xf "$(tarball_of "orig-$part")" -C "$sdk/$dir" --strip-components=1
done
grep -q '"VST 3\.7\.10"' "$sdk/pluginterfaces/vst/vsttypes.h" 2>/dev/null \
    || fail "the unpacked VST3 SDK is not 3.7.10 (pluginterfaces/vst/vsttypes.h)"

run_logged validator cmake -S "$sdk" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSMTG_CREATE_PLUGIN_LINK=OFF \
    -DSMTG_ENABLE_VST3_PLUGIN_EXAMPLES=OFF -DSMTG_ENABLE_VST3_HOSTING_EXAMPLES=OFF -DSMTG_ENABLE_VSTGUI_SUPPORT=OFF
run_logged validator cmake --build "$out" --target validator --parallel "$(nproc)"
[[ -x "$validator" ]] || fail "the validator was not built (see .cache/logs/validator.log)"
echo "$validator"
