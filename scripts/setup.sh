#!/usr/bin/env bash
# Installs the Debian packages the plug-in's build needs (scripts/packages-build.txt, when missing)
# and fetches JUCE 8.0.6 from Debian 13's source package into .cache/juce (re-used when already
# there). Any Debian revision of upstream 8.0.6 will do. The machine's own apt configuration is
# left untouched: the source package is fetched with a private apt state in .cache/apt.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
juce_upstream="8.0.6+ds"
juce_dir="$cache/juce"

install_package_list "$here/scripts/packages-build.txt"

# Our own patches to JUCE (patches/juce/*.patch, applied in name order after Debian's). The
# unpacked tree records which set it carries, and is unpacked anew when that set changes.
patch_dir="$here/patches/juce"
shopt -s nullglob
juce_patches=("$patch_dir"/*.patch)
shopt -u nullglob
patch_stamp=$(cat /dev/null "${juce_patches[@]}" | sha256sum | cut -d' ' -f1)
if [[ -f "$juce_dir/CMakeLists.txt" && "$(cat "$juce_dir/.tindral-patches" 2>/dev/null)" == "$patch_stamp" ]]; then
    exit 0
fi

# A source package already fetched is re-used; dpkg-source checks its files against the .dsc.
src="$cache/apt/src"
mkdir -p "$src"
dsc=$(ls "$src"/juce_"$juce_upstream"-*.dsc 2>/dev/null | sort -V | tail -n 1 || true)
if [[ -z "$dsc" ]]; then
    say "fetching JUCE $juce_upstream from Debian 13's source package (log: .cache/logs/juce.log)"
    debian13_sources
    juce_version=$(source_version juce "$juce_upstream")
    (cd "$src" && run_logged juce apt-get "${aptopts[@]}" source --download-only "juce=$juce_version")
    dsc="$src/juce_$juce_version.dsc"
    [[ -f "$dsc" ]] || fail "juce_$juce_version.dsc was not fetched (see .cache/logs/juce.log)"
fi

say "unpacking $(basename "$dsc" .dsc) into .cache/juce"
rm -rf "$juce_dir.partial"
run_logged juce dpkg-source -x "$dsc" "$juce_dir.partial"
grep -q '^project(JUCE VERSION 8\.0\.6 ' "$juce_dir.partial/CMakeLists.txt" 2>/dev/null \
    || fail "$(basename "$dsc") does not hold JUCE 8.0.6 (no 'project(JUCE VERSION 8.0.6' in its CMakeLists.txt)"
for p in "${juce_patches[@]}"; do
    patch -d "$juce_dir.partial" -p1 --batch --forward -i "$p" >> "$logs/juce.log" 2>&1 \
        || { tail -n 30 "$logs/juce.log" >&2; fail "$(basename "$p") does not apply to $(basename "$dsc" .dsc)"; }
done
echo "$patch_stamp" > "$juce_dir.partial/.tindral-patches"
rm -rf "$juce_dir"
mv "$juce_dir.partial" "$juce_dir"
say "JUCE ready in .cache/juce"
