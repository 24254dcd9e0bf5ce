#!/usr/bin/env bash
# The set-up fetches Debian 13's source packages from the machine's Debian mirror: checks which apt
# entry it takes, over a table of apt configurations (an apt folder per case, TINDRAL_APT_ETC).
set -uo pipefail
source "$(dirname "$0")/../../scripts/lib.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# check NAME EXPECTED: EXPECTED is a URI, or "none" when the choice must fail.
check()
{
    local got
    got=$(TINDRAL_APT_ETC="$work/$1" debian_mirror 2> /dev/null) || got=none
    if [[ "$got" == "$2" ]]; then echo "ok   $1"; else echo "FAIL $1: got '$got', expected '$2'"; failures=$((failures + 1)); fi
}

# new_case NAME: an empty apt folder; then write its files.
new_case() { mkdir -p "$work/$1/sources.list.d"; }
codename=$(. /etc/os-release && echo "$VERSION_CODENAME")

new_case third-party-first
cat > "$work/third-party-first/sources.list.d/a-vendor.sources" <<END
Types: deb
URIs: https://vendor.example/apt
Suites: $codename
Components: stable
Signed-By: /etc/apt/keyrings/vendor.asc
END
cat > "$work/third-party-first/sources.list.d/b-node.sources" <<END
Types: deb
URIs: https://node.example/deb
Suites: nodistro
Components: main
END
cat > "$work/third-party-first/sources.list.d/debian.sources" <<END
# Debian
Types: deb
URIs: http://mirror.example/debian http://second.example/debian
Suites: $codename $codename-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
END
check third-party-first http://mirror.example/debian

new_case security-stanza-first
cat > "$work/security-stanza-first/sources.list.d/debian.sources" <<END
Types: deb
URIs: http://mirror.example/debian-security
Suites: $codename-security
Components: main

Types: deb
URIs: http://mirror.example/debian
Suites: $codename
Components: main
END
check security-stanza-first http://mirror.example/debian

new_case disabled-entry
cat > "$work/disabled-entry/sources.list.d/debian.sources" <<END
Types: deb
URIs: http://old.example/debian
Suites: $codename
Components: main
Enabled: no

Types: deb
URIs: http://mirror.example/debian
Suites: $codename
Components: main
END
check disabled-entry http://mirror.example/debian

new_case one-line-list
cat > "$work/one-line-list/sources.list" <<END
deb [signed-by=/etc/apt/keyrings/vendor.gpg] https://vendor.example/apt $codename main
deb http://mirror.example/debian-security $codename-security main
deb [arch=amd64] http://mirror.example/debian $codename main
END
check one-line-list http://mirror.example/debian

new_case only-third-party
cat > "$work/only-third-party/sources.list.d/vendor.sources" <<END
Types: deb
URIs: https://vendor.example/apt
Suites: $codename
Components: main
Signed-By: /etc/apt/keyrings/vendor.asc
END
check only-third-party none

new_case nothing
check nothing none

((failures == 0))
