#!/usr/bin/env bash
# Builds the program and its Qt Test suites for 64-bit Windows on this Debian
# machine (MinGW-w64 cross compilers, a Qt built here from Debian's own source
# of the host's Qt) and runs every suite under Wine. Exits non-zero when a
# suite fails. Everything lands in build-windows/ (WINDOWS_BUILD_DIR); a Qt
# already built there for the same source, patches and options is reused.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=${WINDOWS_BUILD_DIR:-$root/build-windows}
mkdir -p "$out"
out=$(cd "$out" && pwd)
jobs=$(nproc)
export DEBIAN_FRONTEND=noninteractive

step() {
    printf '\n--- windows: %s (%ds)\n' "$1" "$SECONDS"
}

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)

step "packages"
# qt6-base-dev: a Qt cross build takes moc, rcc and uic, and their CMake
# packages, from the host's Qt of the same version (QT_HOST_PATH).
packages=(g++-mingw-w64-x86-64-posix wine64 wine libwine-dev ninja-build cmake
    qt6-base-dev dpkg-dev patch xz-utils fonts-dejavu-core)
source "$root/.ci/packages.sh"
install_missing "${packages[@]}"

# The Windows Qt is built from the source of exactly the host's Qt package.
qt_source_version=$(dpkg-query -W -f='${source:Version}' qt6-base-dev)
host_configs=(/usr/lib/*/cmake/Qt6/Qt6Config.cmake)
host_cmake_dir=${host_configs[0]%/Qt6/Qt6Config.cmake}
qt_prefix=$out/qt6
toolchain=$root/.ci/windows/mingw-w64-x86_64.cmake
patches=("$root"/.ci/windows/qtbase-*.patch)

# Only what the program and its tests use; each module or feature left out
# is build time saved, and OpenGL, Direct2D and Vulkan have nothing to run
# on under Wine without a display anyway.
qt_options=(
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR="$host_cmake_dir"
    -DFEATURE_pkg_config=OFF
    -DFEATURE_opengl=OFF -DFEATURE_dbus=OFF -DFEATURE_icu=OFF -DFEATURE_sql=OFF
    -DFEATURE_network=OFF -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF
    -DFEATURE_xml=OFF -DFEATURE_vulkan=OFF -DFEATURE_direct2d=OFF -DFEATURE_zstd=OFF
    -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_freetype=OFF
    -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_libpng=OFF -DFEATURE_system_jpeg=OFF
    -DFEATURE_system_doubleconversion=OFF
)
# What the Qt in qt_prefix was built from; a match skips the whole Qt build.
qt_stamp=$qt_prefix/built-from
qt_recipe=$(
    echo "qt6-base $qt_source_version"
    echo "${qt_options[*]}"
    cat "$toolchain" "${patches[@]}"
)

if [ -f "$qt_stamp" ] && [ "$(cat "$qt_stamp")" = "$qt_recipe" ]; then
    step "Qt $qt_source_version for Windows: already built in $qt_prefix"
else
    step "Qt source (qt6-base $qt_source_version)"
    if ! apt-cache showsrc qt6-base 2>/dev/null | grep -qx "Version: $qt_source_version"; then
        # The machine's own package sources, as source lines, in a file of
        # their own: the machine's files stay as they are.
        if [ -f /etc/apt/sources.list.d/debian.sources ]; then
            sed 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
                "${sudo[@]}" tee /etc/apt/sources.list.d/windows-ci-source.sources >/dev/null
        else
            grep -h '^deb ' /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
                sed 's/^deb /deb-src /' |
                "${sudo[@]}" tee /etc/apt/sources.list.d/windows-ci-source.list >/dev/null
        fi
        "${sudo[@]}" apt-get update
    fi
    rm -rf "$out/qtbase-source" "$out/qtbase-build" "$qt_prefix"
    mkdir -p "$out/qtbase-source"
    # apt fetches as its own user where that user may write.
    [ "$(id -u)" -eq 0 ] && id -u _apt >/dev/null 2>&1 && chown _apt "$out/qtbase-source"
    (cd "$out/qtbase-source" && apt-get source --only-source "qt6-base=$qt_source_version")
    qt_sources=("$out"/qtbase-source/qt6-base-*/)
    qt_source=${qt_sources[0]%/}

    step "patches"
    mkdir -p "$qt_source/src/3rdparty/wintab/wine"
    cp /usr/include/wine/wine/windows/wintab.h /usr/include/wine/wine/windows/pktdef.h \
        "$qt_source/src/3rdparty/wintab/wine/"
    for p in "${patches[@]}"; do
        echo "${p##*/}"
        patch -d "$qt_source" -p1 --quiet --forward <"$p"
    done

    step "Qt configure"
    cmake -S "$qt_source" -B "$out/qtbase-build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$qt_prefix" \
        "${qt_options[@]}" >"$out/qtbase-configure.log" 2>&1 ||
        {
            tail -n 50 "$out/qtbase-configure.log"
            exit 1
        }

    step "Qt build ($jobs jobs)"
    cmake --build "$out/qtbase-build" --parallel "$jobs" >"$out/qtbase-build.log" 2>&1 ||
        {
            grep -B 5 -A 20 -m 5 'FAILED\|error:' "$out/qtbase-build.log" || tail -n 50 "$out/qtbase-build.log"
            exit 1
        }
    cmake --install "$out/qtbase-build" >"$out/qtbase-install.log" 2>&1 ||
        {
            tail -n 30 "$out/qtbase-install.log"
            exit 1
        }
    printf '%s\n' "$qt_recipe" >"$qt_stamp"
    # The installed Qt is all that a rerun needs.
    rm -rf "$out/qtbase-source" "$out/qtbase-build"
fi

app=$out/app
step "the program and its test suites for Windows"
# Qt's toolchain file brings the MinGW one and points the build at this Qt
# and at the host's tools.
cmake -S "$root" -B "$app" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$qt_prefix/lib/cmake/Qt6/qt.toolchain.cmake" >"$out/app-configure.log" 2>&1 ||
    {
        tail -n 40 "$out/app-configure.log"
        exit 1
    }
cmake --build "$app" --parallel "$jobs"

step "Qt and the MinGW runtime beside the executables"
cp "$qt_prefix"/bin/Qt6*.dll "$app/"
for dll in libgcc_s_seh-1.dll libstdc++-6.dll libwinpthread-1.dll; do
    cp "$(x86_64-w64-mingw32-g++-posix -print-file-name="$dll")" "$app/"
done
for plugins in platforms styles; do
    rm -rf "${app:?}/$plugins"
    cp -r "$qt_prefix/plugins/$plugins" "$app/"
done

step "Wine"
# A Wine prefix of the build's own, made once: the machine's ~/.wine is left
# alone, and a rerun skips setting it up.
export WINEPREFIX=$out/wine WINEARCH=win64 WINEDEBUG=-all
# No Mono or Gecko install prompt; nothing here uses them.
export WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot --init >"$out/wineboot.log" 2>&1
fi
# Wine passes no QT_* variable of the Unix environment to a Windows program:
# they go into the prefix's user environment. Offscreen, as on Linux; its
# font database on Windows is FreeType's over a folder of font files; and
# output to stdout and stderr even without a console, where Qt would send it
# to the debugger instead.
set_windows_variable() {
    wine reg add 'HKCU\Environment' /v "$1" /d "$2" /f >/dev/null 2>&1
}
set_windows_variable QT_QPA_PLATFORM offscreen
set_windows_variable QT_QPA_FONTDIR "$(winepath -w /usr/share/fonts/truetype/dejavu 2>/dev/null)"
set_windows_variable QT_FORCE_STDERR_LOGGING 1

step "the program starts"
# A GUI-subsystem program started through Qt's entry point: still running
# after a few seconds means it got as far as its event loop.
wine "$app/branchbook.exe" >"$out/branchbook.log" 2>&1 &
program=$!
sleep 5
if ! kill -0 "$program" 2>/dev/null; then
    status=0
    wait "$program" || status=$?
    echo "FAIL: branchbook.exe ended by itself (exit $status):" >&2
    cat "$out/branchbook.log" >&2
    exit 1
fi
kill "$program"
wait "$program" 2>/dev/null || true
echo "branchbook.exe runs"

step "test suites under Wine"
passed=0
failed=0
failed_names=()
cd "$app"
for suite in tst_*.exe; do
    name=${suite%.exe}
    status=0
    timeout 300 wine "$suite" >"$name.out" 2>&1 || status=$?
    # Windows line ends off, for grep and the log reader.
    tr -d '\r' <"$name.out" >"$name.log"
    rm -f "$name.out"
    totals=$(grep -a '^Totals:' "$name.log" | tail -n 1 || true)
    if [ "$status" -eq 0 ] && [ -n "$totals" ]; then
        passed=$((passed + 1))
        echo "PASS $name: ${totals#Totals: }"
    else
        failed=$((failed + 1))
        failed_names+=("$name")
        echo "FAIL $name (exit $status): ${totals#Totals: }"
        # Each failure with its message and location; the whole log when the
        # suite ended without a failure of its own (a crash, a timeout).
        if grep -a -q '^FAIL!' "$name.log"; then
            awk '/^FAIL!/ { on = 1; print; next }
                 on && (/^   / || /: failure location$/) { print; next }
                 { on = 0 }' "$name.log"
        else
            tail -n 30 "$name.log"
        fi
    fi
done
cd "$root"
wineserver -w || true

echo
echo "Windows suites (logs in $app/tst_*.log):"
[ ${#failed_names[@]} -eq 0 ] || echo "failed: ${failed_names[*]}"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
