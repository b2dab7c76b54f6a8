#!/usr/bin/env bash
# Installs what this machine lacks (Debian packages), builds, and then starts
# the program (./setup.sh run) or runs every test (./setup.sh test).
set -euo pipefail
cd "$(dirname "$0")"

mode=${1:-run}
case "$mode" in
run | test) ;;
*)
    echo "usage: $0 [run|test]" >&2
    exit 2
    ;;
esac

packages=(cmake ninja-build g++ qt6-base-dev libgl-dev fonts-dejavu-core)
# The end-to-end checks use ps, which procps brings.
# acl: the tests check that saving keeps a book's ACL (setfacl, getfacl).
[ "$mode" = test ] && packages+=(xvfb xauth xdotool python3 procps acl)

# shellcheck source=.ci/packages.sh
source .ci/packages.sh
install_missing "${packages[@]}"

build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
if [ "$mode" = run ]; then
    # The program alone: the tests and the benchmark are not needed to read.
    cmake --build "$build" --parallel --target branchbook
    exec "$build/src/branchbook" "${@:2}"
fi
cmake --build "$build" --parallel
cd "$build"
exec ctest --output-on-failure --parallel "$(nproc)"
