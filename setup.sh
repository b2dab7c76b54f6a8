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
[ "$mode" = test ] && packages+=(xvfb xauth xdotool python3)

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
        missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" apt-get update
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y --no-install-recommends "${missing[@]}"
fi

build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" --parallel

if [ "$mode" = run ]; then
    exec "$build/src/branchbook" "${@:2}"
fi
cd "$build"
exec ctest --output-on-failure --parallel "$(nproc)"
