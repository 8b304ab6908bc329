#!/usr/bin/env bash
# The Windows build, made on Linux: cross-builds libqorv3.dll with Debian's
# MinGW-w64 toolchain, packs the zip a Windows user unpacks, and runs under
# Wine the test suites that need no qorsim, then the C example and the C++
# one over qorv3_cxx.h against the Linux build's qorsim.
#
#   bash scripts/windows.sh          set up, build, pack, test
#   bash scripts/windows.sh build    set up, build, pack (no Wine needed)
#
# Everything is idempotent: packages, sources and libraries already there are
# not fetched or built again, and the builds reuse earlier ones. Outputs:
#   build-windows/qorv3-<version>-windows-x64.zip    the SDK for Windows
#   build-windows/bin/                               the DLL and test programs
# When Wine cannot run on this machine, the tests are skipped (and said so);
# the build and the zip are still made.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

WBUILD="${QORV3_WINDOWS_BUILD_DIR:-$ROOT/build-windows}"
DEPS="$WBUILD/deps"        # cJSON and GoogleTest, built for Windows
TOOLCHAIN="$ROOT/cmake/mingw-w64.cmake"
WINE=/usr/lib/wine/wine64  # Debian's wine64 package
WINESERVER=/usr/lib/wine/wineserver

# Debian's source packages come from the archive the machine's binary
# packages come from: the same entries, as deb-src.
add_deb_src() {
  apt-cache showsrc cjson >/dev/null 2>&1 && return
  log "Adding Debian's source packages to apt"
  if compgen -G "/etc/apt/sources.list.d/*.sources" >/dev/null; then
    # deb822 stanzas: those of the Debian archive, as deb-src.
    awk -v RS= -v ORS='\n\n' '/Types:[^\n]*deb/ && /URIs:[^\n]*debian/ {
        sub(/Types:[^\n]*/, "Types: deb-src"); print }' /etc/apt/sources.list.d/*.sources |
      as_root tee /etc/apt/sources.list.d/qorv3-deb-src.sources >/dev/null
  fi
  local lines
  lines="$(sed -n 's/^deb \(.*debian.*\)$/deb-src \1/p' /etc/apt/sources.list 2>/dev/null || true)"
  if [ -n "$lines" ]; then
    printf '%s\n' "$lines" | as_root tee /etc/apt/sources.list.d/qorv3-deb-src.list >/dev/null
  fi
  as_root apt-get update -qq
}

# The newest version of cJSON's source package that apt knows (no epoch, as
# in the file names).
cjson_source_version() {
  apt-cache showsrc --only-source cjson 2>/dev/null | sed -n 's/^Version: \(.*\)$/\1/p' | sort -V | tail -1 |
    sed 's/^[0-9]*://'
}

# cJSON from Debian's source package, with Debian's patches applied (apt-get
# source unpacks it with dpkg-source), built as a static library that the DLL
# links in without exporting it. Fetched again only when Debian publishes a
# new version (a security fix).
build_cjson() {
  local src="$DEPS/src" version
  add_deb_src
  version="$(cjson_source_version)"
  [ -n "$version" ] || { echo "apt knows no source package of cjson" >&2; return 1; }
  if [ -f "$DEPS/cjson.version" ] && [ "$(cat "$DEPS/cjson.version")" = "$version" ]; then return; fi
  if [ ! -f "$src/cjson_$version.dsc" ]; then
    log "Fetching Debian's cJSON sources ($version)"
    rm -rf "$src"
    mkdir -p "$src"
    (cd "$src" && apt-get source -qq "cjson=$version" >/dev/null 2>&1)
  fi
  local dir
  dir="$(dirname "$(compgen -G "$src/cjson-*/cJSON.c" | head -1)")"
  log "Building cJSON $version for Windows"
  rm -rf "$DEPS/build/cjson"
  cmake -S "$dir" -B "$DEPS/build/cjson" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$DEPS" -DBUILD_SHARED_LIBS=OFF \
    -DENABLE_CJSON_TEST=OFF -DENABLE_CJSON_UTILS=OFF -DENABLE_TARGET_EXPORT=ON \
    -DCMAKE_C_FLAGS=-DCJSON_HIDE_SYMBOLS -DCMAKE_POLICY_VERSION_MINIMUM=3.5 >/dev/null
  cmake --build "$DEPS/build/cjson" -j 2 >/dev/null
  cmake --install "$DEPS/build/cjson" >/dev/null
  echo "$version" > "$DEPS/cjson.version"
}

# GoogleTest from the sources Debian's googletest package installs, built
# again when that package changes.
build_gtest() {
  local src=/usr/src/googletest version
  version="$(dpkg-query -W -f='${Version}' googletest)"
  if [ -f "$DEPS/gtest.version" ] && [ "$(cat "$DEPS/gtest.version")" = "$version" ]; then return; fi
  log "Building GoogleTest $version for Windows"
  rm -rf "$DEPS/build/gtest"
  cmake -S "$src" -B "$DEPS/build/gtest" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$DEPS" -DBUILD_GMOCK=OFF >/dev/null
  cmake --build "$DEPS/build/gtest" -j 2 >/dev/null
  cmake --install "$DEPS/build/gtest" >/dev/null
  echo "$version" > "$DEPS/gtest.version"
}

windows_build() {
  log "Cross-building the library and its tests for Windows in $WBUILD"
  cmake -S "$ROOT" -B "$WBUILD" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_FIND_ROOT_PATH="$DEPS" -DQORV3_BUILD_TESTS=ON -DQORV3_BUILD_TOOLS=OFF -DQORV3_BUILD_EXAMPLES=ON >/dev/null
  cmake --build "$WBUILD" -j 2
  check_c_imports
}

# The programs a Visual Studio user would build (the C example, and the C++
# one over qorv3_cxx.h) take nothing from the DLL but C functions: no C++
# (mangled) name in what they import from libqorv3.dll.
check_c_imports() {
  local exe imports
  for exe in basic_c basic_cxx; do
    imports="$(x86_64-w64-mingw32-objdump -p "$WBUILD/bin/$exe.exe" |
      awk '/DLL Name: libqorv3.dll/ {on = 1; next} /DLL Name:/ {on = 0} on && NF >= 3 && $3 != "Member-Name" {print $3}')"
    if [ -z "$imports" ] || grep -q '^_Z' <<<"$imports"; then
      echo "$exe.exe must import C functions only from libqorv3.dll; it imports:" >&2
      printf '%s\n' "$imports" >&2
      return 1
    fi
  done
}

# The SDK as a Windows user gets it: the DLL, its import libraries (MinGW's,
# and one made from the .def that Visual Studio's linker reads), the .def
# itself (for lib.exe), the headers, the CMake package, the licence and a
# short README. Unpacked anywhere, it is used in place.
windows_pack() {
  local version name stage
  version="$(sed -n 's/^project(qorv3 VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")"
  name="qorv3-$version-windows-x64"
  stage="$WBUILD/pack/$name"
  rm -rf "$WBUILD/pack"
  cmake --install "$WBUILD" --prefix "$stage" >/dev/null
  cp "$WBUILD/qorv3.def" "$stage/lib/qorv3.def"
  # The examples a Visual Studio project starts from, and the Wireshark
  # dissector (Wireshark for Windows loads it from its plugins folder).
  mkdir -p "$stage/examples" "$stage/wireshark"
  cp "$ROOT/examples/basic.c" "$ROOT/examples/basic_cxx.cpp" "$stage/examples/"
  cp "$ROOT/tools/wireshark/qorv3.lua" "$stage/wireshark/"
  x86_64-w64-mingw32-dlltool -d "$WBUILD/qorv3.def" -D libqorv3.dll -l "$stage/lib/qorv3.lib"
  # Debug information stays in the build: the shipped DLL is stripped.
  x86_64-w64-mingw32-strip --strip-unneeded "$stage/bin/libqorv3.dll"
  cat > "$stage/README.txt" <<EOF
qorv3 $version for 64-bit Windows (10 or later)

bin\\libqorv3.dll        the library; copy it beside your program's .exe
include\\                the public headers (add this folder to the include path)
lib\\qorv3.lib           import library for Visual Studio's linker
lib\\qorv3.def           the DLL's exports, to make your own import library:
                          lib /def:lib\\qorv3.def /machine:x64 /out:qorv3.lib
lib\\libqorv3.dll.a      import library for MinGW-w64 (GCC, Clang)
lib\\cmake\\qorv3\\        CMake package: find_package(qorv3) gives qorv3::qorv3 (MinGW)

examples\\basic.c        the C tour: one actuator, a group, every stream frame, the power board
examples\\basic_cxx.cpp  the same with the classes of qorv3_cxx.h
wireshark\\qorv3.lua     the Wireshark dissector (copy it into Wireshark's plugins folder)

From Visual Studio (MSVC) use the C functions (qorv3_c.h, qorv3_group.h,
qorv3_stream.h, qorv3_power.h) or the classes of qorv3_cxx.h, which are
written in the header over them: the library's own C++ classes are compiled
by GCC, whose C++ names MSVC cannot link. With MinGW-w64, both work.
The library needs nothing but Windows' own DLLs (kernel32, advapi32, msvcrt, ws2_32).
See docs/windows.md in the source tree for more.
EOF
  rm -f "$WBUILD/$name.zip"
  (cd "$WBUILD/pack" && cmake -E tar cf "$WBUILD/$name.zip" --format=zip "$name")
  log "Windows SDK: $WBUILD/$name.zip"
}

# ---- Tests under Wine --------------------------------------------------------
#
# Two things of Wine (8.0) shape how the tests run:
# - Its server makes every socket of every Windows program, so it must live in
#   the network namespace of the test run: each run stops the prefix's
#   server, starts its own, and stops it at the end.
# - A UDP socket that a program binds to 127.x.y.z (any but 127.0.0.1) is
#   bound to 0.0.0.0 instead. So each scripted peer listens on its port for
#   all of loopback (the suites run one at a time: the ports are fixed), and
#   its answers leave from the loopback route's source address, which the
#   library's connected socket would not take for its peer's. The run's own
#   loopback therefore has a local route without a preferred source: the
#   system then answers from the address the datagram is sent to, which is
#   the peer's own address, as on a real network.
# Hence a private network namespace (unshare: root, or user namespaces).

wine_env() {
  export WINEPREFIX="$WBUILD/wine" WINEDEBUG=-all
  # No Mono or Gecko installers at prefix creation; no display at all.
  export WINEDLLOVERRIDES="mscoree,mshtml="
  unset DISPLAY WAYLAND_DISPLAY
}

netns_command() {
  if unshare -n true 2>/dev/null; then
    echo "unshare -n"
  elif unshare -rn true 2>/dev/null; then
    echo "unshare -rn"
  else
    return 1
  fi
}

# Runs inside the private namespace.
netns_test() {
  ip link set lo up
  ip -4 addr flush dev lo
  ip addr add 127.0.0.1/32 dev lo
  ip route add local 127.0.0.0/8 dev lo table local
  wine_env
  "$WINESERVER" -k >/dev/null 2>&1 || true
  mkdir -p "$WINEPREFIX"
  "$WINESERVER" -p
  # Creates the prefix the first time (some seconds) and starts Wine's
  # services, detached from ctest's output pipes (which ctest would otherwise
  # wait on until the services end).
  if ! "$WINE" wineboot >/dev/null 2>&1 || ! "$WINE" "$WBUILD/bin/test_err_code.exe" --gtest_list_tests >/dev/null 2>&1; then
    log "Wine cannot run programs here: the Windows tests are skipped (the DLL and the zip were built)"
    "$WINESERVER" -k >/dev/null 2>&1 || true
    return 0
  fi
  local status=0
  ctest --test-dir "$WBUILD" --output-on-failure -j 1 --timeout 300 || status=1
  examples_against_qorsim || status=1
  "$WINESERVER" -k >/dev/null 2>&1 || true
  return $status
}

# The C example and the C++ one over qorv3_cxx.h, run under Wine against the
# Linux build's qorsim in the same namespace: what a Windows program does
# against a robot. Checked through qorsim's control channel too: every joint
# disabled at the end.
examples_against_qorsim() {
  local qorsim="$BUILD/tools/qorsim/qorsim" base=127.16.9.1 exe log status=0
  if [ ! -x "$qorsim" ]; then
    log "No Linux qorsim in $BUILD: the examples are not run under Wine (build it: cmake --build build)"
    return 0
  fi
  for exe in basic_c basic_cxx; do
    log "$exe.exe under Wine against qorsim"
    log="$WBUILD/$exe-qorsim.log"
    "$qorsim" --count 3 --base "$base" --power-board "$base" --errors 0x2,0,0 >"$log" 2>&1 &
    local pid=$!
    until grep -q "^qorsim ready" "$log" || ! kill -0 "$pid" 2>/dev/null; do sleep 0.05; done
    if ! "$WINE" "$WBUILD/bin/$exe.exe" "$base" 3 "$base" ||
       ! "$qorsim" --base "$base" --send-control '{"cmd":"status"}' | grep -q '"enabled":false'; then
      echo "$exe.exe failed under Wine against qorsim" >&2
      status=1
    elif "$qorsim" --base "$base" --send-control '{"cmd":"status"}' | grep -q '"enabled":true'; then
      echo "$exe.exe left a joint enabled" >&2
      status=1
    fi
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null || true
  done
  return $status
}

windows_test() {
  if [ ! -x "$WINE" ]; then
    log "Wine (wine64) is not installed: the Windows tests are skipped (the DLL and the zip were built)"
    return 0
  fi
  local netns
  if ! netns="$(netns_command)"; then
    log "No private network namespace can be made here (unshare): the Windows tests are skipped"
    return 0
  fi
  log "Windows tests under Wine"
  $netns bash "$ROOT/scripts/windows.sh" netns-test
}

main() {
  case "${1:-all}" in
    netns-test)
      netns_test
      return
      ;;
  esac
  install_windows_packages
  build_cjson
  build_gtest
  windows_build
  windows_pack
  if [ "${1:-all}" != build ]; then windows_test; fi
}

main "$@"
