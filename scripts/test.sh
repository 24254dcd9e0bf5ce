#!/usr/bin/env bash
# Installs what the tests need (Debian packages, a decimal-comma locale, the page tests' Node, the
# VST3 validator), builds everything (Release) in build/ and runs every test. Fails when any test
# did not run, so that a missing set-up step never passes for green.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
bash "$here/scripts/setup.sh"
install_package_list "$here/scripts/packages-build.txt" "$here/scripts/packages-test.txt"

# The Scala parsers are checked under a locale whose decimal separator is a comma.
if ! locale -a 2>/dev/null | grep -qx 'de_DE\.utf8'; then
    ((EUID == 0)) || fail "the locale de_DE.UTF-8 is missing; as root: enable it in /etc/locale.gen and run locale-gen"
    say "generating the locale de_DE.UTF-8 (log: .cache/logs/locale.log)"
    grep -qx 'de_DE.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null || echo 'de_DE.UTF-8 UTF-8' >> /etc/locale.gen
    run_logged locale locale-gen
fi

node=$(bash "$here/scripts/setup-node.sh")
validator=$(bash "$here/scripts/setup-validator.sh")

say "configuring build/ (log: .cache/logs/configure.log)"
run_logged configure cmake -S "$here" -B "$here/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DTINDRAL_BUILD_TESTS=ON -DTINDRAL_BUILD_BENCH=ON -DTINDRAL_PAGE_TESTS=ON \
    -DTINDRAL_NODE="$node" -DTINDRAL_NPM="$(command -v npm)" -DTINDRAL_VST3_VALIDATOR="$validator"
cmake --build "$here/build" --parallel "$(nproc)"

cd "$here/build"
ctest --output-on-failure --parallel "$(nproc)" 2>&1 | tee "$here/build/ctest.log"
if grep -q '^The following tests did not run' "$here/build/ctest.log"; then
    echo "test: some tests did not run (listed above): the machine lacks something they need" >&2
    exit 1
fi
