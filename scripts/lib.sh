# Shared by the set-up scripts (sourced, not run). Each step's full output goes to a log file
# under .cache/logs/ and is shown only when the step fails.

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cache="$here/.cache"
logs="$cache/logs"
mkdir -p "$logs"

say()  { echo "setup: $*"; }
fail() { echo "setup: $*" >&2; exit 1; }

# run_logged LOG_NAME COMMAND...: runs the command with its output in .cache/logs/LOG_NAME.log;
# on failure prints the end of that log and stops.
run_logged()
{
    local log="$logs/$1.log"
    shift
    if ! "$@" >> "$log" 2>&1 < /dev/null; then
        echo "setup: failed: $*" >&2
        echo "---- last lines of $log ----" >&2
        tail -n 60 "$log" >&2
        echo "----" >&2
        exit 1
    fi
}

# install_package_list FILE...: installs the Debian packages named in the files (one per line,
# '#' starts a comment) that are not on the machine yet. A package counts as present when it is
# installed or when an installed package provides it (so a packaged npm that comes with another
# Node is left alone).
install_package_list()
{
    local present missing=() file pkg
    present=$(dpkg-query -W -f='${db:Status-Abbrev}|${Package}|${Provides}\n' 2>/dev/null \
        | awk -F'|' '$1 ~ /^ii/ { print $2; n = split($3, p, ","); for (i = 1; i <= n; ++i) { sub(/^ +/, "", p[i]); sub(/[ (].*/, "", p[i]); print p[i] } }' \
        | sort -u)
    for file in "$@"; do
        while read -r pkg _; do
            [[ -z "$pkg" || "$pkg" == \#* ]] && continue
            grep -qxF "$pkg" <<< "$present" || missing+=("$pkg")
        done < "$file"
    done
    ((${#missing[@]})) || return 0
    ((EUID == 0)) || fail "these Debian packages are missing; run as root or install them: ${missing[*]}"
    say "installing ${#missing[@]} Debian packages (log: .cache/logs/apt.log)"
    export DEBIAN_FRONTEND=noninteractive
    run_logged apt apt-get update
    run_logged apt apt-get install -y --no-install-recommends "${missing[@]}"
}

# debian_mirror: the URI of this machine's Debian archive, taken from the apt entry whose suites
# are Debian's own release (the codename in /etc/os-release) and which is signed by Debian's
# archive key or names no key. Third-party entries (their own key, or other suite names) are passed over.
# TINDRAL_APT_ETC points it at another apt folder (the set-up's tests use that).
debian_mirror()
{
    local codename mirror="" f apt_etc="${TINDRAL_APT_ETC:-/etc/apt}"
    codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
    [[ -n "$codename" ]] || fail "no Debian codename in /etc/os-release"
    for f in "$apt_etc"/sources.list.d/*.sources; do
        [[ -f "$f" ]] || continue
        mirror=$(awk -v codename="$codename" '
            function flush() {
                if (uris != "" && enabled != "no" && types ~ /(^| )deb( |$)/ &&
                    (" " suites " ") ~ (" " codename " ") && (signedby == "" || signedby ~ /debian-archive-keyring/)) {
                    split(uris, u, " "); print u[1]; found = 1; exit
                }
                types = uris = suites = signedby = enabled = ""
            }
            /^[ \t]*$/ { flush(); next }
            /^#/ { next }
            /^Types:/     { $1 = ""; types = $0 }
            /^URIs:/      { $1 = ""; uris = $0; sub(/^ +/, "", uris) }
            /^Suites:/    { $1 = ""; suites = $0; sub(/^ +/, "", suites) }
            /^Signed-By:/ { $1 = ""; signedby = $0 }
            /^Enabled:/   { enabled = tolower($2) }
            END { if (!found) flush() }' "$f")
        [[ -n "$mirror" ]] && break
    done
    if [[ -z "$mirror" && -f "$apt_etc/sources.list" ]]; then
        mirror=$(awk -v codename="$codename" '
            $1 == "deb" {
                opts = ""; i = 2
                if ($2 ~ /^\[/) { while (i <= NF && $i !~ /\]$/) { opts = opts " " $i; ++i }; opts = opts " " $i; ++i }
                if ($(i + 1) == codename && (opts !~ /signed-by=/ || opts ~ /debian-archive-keyring/)) { print $i; exit }
            }' "$apt_etc/sources.list")
    fi
    [[ -n "$mirror" ]] || fail "no Debian mirror for '$codename' in the apt sources (/etc/apt/sources.list.d/*.sources, /etc/apt/sources.list)"
    echo "$mirror"
}

# A private apt state for Debian 13's source packages, so that the machine's own apt
# configuration is never touched. Sets aptopts.
debian13_sources()
{
    local mirror
    mirror=$(debian_mirror)
    apt_state="$cache/apt"
    mkdir -p "$apt_state/lists/partial" "$apt_state/cache/archives/partial"
    echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror trixie main" > "$apt_state/sources.list"
    aptopts=(-o "Dir::Etc::SourceList=$apt_state/sources.list" -o Dir::Etc::SourceParts=/dev/null
             -o "Dir::State::Lists=$apt_state/lists" -o "Dir::Cache=$apt_state/cache")
    [[ -n "${apt_updated:-}" ]] && return 0
    run_logged apt-sources apt-get "${aptopts[@]}" update
    apt_updated=1
}

# source_version PACKAGE UPSTREAM: the newest Debian revision of the given upstream version of
# a Debian 13 source package (after debian13_sources); fails naming what is missing.
source_version()
{
    local versions version
    versions=$(apt-cache "${aptopts[@]}" showsrc "$1" 2>> "$logs/apt-sources.log" | awk '/^Version:/ { print $2 }')
    version=$(grep -F "$2-" <<< "$versions" | awk -v prefix="$2-" 'index($0, prefix) == 1' | sort -V | tail -n 1)
    [[ -n "$version" ]] || fail "Debian 13 (trixie) has no source package $1 of upstream version $2 (it has: $(echo ${versions:-nothing}))"
    echo "$version"
}
