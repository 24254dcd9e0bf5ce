#!/usr/bin/env bash
# Installs the Debian packages the build needs (when missing) and fetches JUCE 8.0.6
# from Debian 13's source package into .cache/juce (re-used when already there).
# The machine's own apt configuration is left untouched: the source package is fetched
# with a private apt state.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cache="$here/.cache"
juce_version="8.0.6+ds-2"
juce_dir="$cache/juce"

missing=()
while read -r pkg; do
    [[ -z "$pkg" || "$pkg" == \#* ]] && continue
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done < "$here/scripts/debian-packages.txt"
if ((${#missing[@]})); then
    echo "setup: installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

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

# The Debian mirror this machine already uses.
mirror=""
for f in /etc/apt/sources.list.d/*.sources; do
    [[ -f "$f" ]] || continue
    mirror=$(awk '/^URIs:/ {print $2; exit}' "$f")
    [[ -n "$mirror" ]] && break
done
if [[ -z "$mirror" && -f /etc/apt/sources.list ]]; then
    mirror=$(awk '$1 == "deb" { for (i = 2; i <= NF; ++i) if ($i ~ /^[a-z]+:\/\//) { print $i; exit } }' /etc/apt/sources.list)
fi
[[ -n "$mirror" ]] || { echo "setup: no Debian mirror found in the apt sources" >&2; exit 1; }

tmp="$cache/apt"
mkdir -p "$tmp/lists/partial" "$tmp/cache/archives/partial" "$tmp/src"
echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror trixie main" > "$tmp/sources.list"
aptopts=(-o "Dir::Etc::SourceList=$tmp/sources.list" -o Dir::Etc::SourceParts=/dev/null
         -o "Dir::State::Lists=$tmp/lists" -o "Dir::Cache=$tmp/cache")
if [[ ! -f "$tmp/src/juce_${juce_version}.dsc" ]]; then
    apt-get "${aptopts[@]}" update -qq
    (cd "$tmp/src" && apt-get "${aptopts[@]}" source --download-only "juce=$juce_version")
fi
rm -rf "$juce_dir.partial"
dpkg-source -x "$tmp/src/juce_${juce_version}.dsc" "$juce_dir.partial" > /dev/null
for p in "${juce_patches[@]}"; do
    patch -d "$juce_dir.partial" -p1 --batch --forward --quiet < "$p" \
        || { echo "setup: $(basename "$p") does not apply to JUCE $juce_version" >&2; exit 1; }
done
echo "$patch_stamp" > "$juce_dir.partial/.tindral-patches"
rm -rf "$juce_dir"
mv "$juce_dir.partial" "$juce_dir"
echo "setup: JUCE unpacked in $juce_dir"
