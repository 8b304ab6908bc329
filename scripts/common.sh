# Shared by the set-up scripts: paths, the virtual environment, and the
# idempotent installation of what the build and the tests need.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
VENV="${QORV3_VENV:-$ROOT/.venv}"
BUILD="${QORV3_BUILD_DIR:-$ROOT/build}"
# scikit-build-core's own build folder, kept between runs so that pip rebuilds
# only what changed ({wheel_tag}: one per interpreter).
PY_BUILD="$BUILD/py/{wheel_tag}"
export PATH="$VENV/bin:$PATH"

APT_PACKAGES=(g++ make pkg-config libcjson-dev libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev python3-dev python3-venv tshark tmux
  chromium chromium-driver)  # the browser tests of qorctl ui
# The Windows cross build (scripts/windows.sh): MinGW-w64 with the posix
# thread model, dpkg-dev for apt-get source (cJSON), Debian's GoogleTest
# sources, Wine to run the tests, iproute2 for their private loopback.
# Installed without the recommended packages: Wine recommends a desktop's
# worth (fonts, sound, printing) that programs without windows never use.
WINDOWS_APT_PACKAGES=(g++-mingw-w64-x86-64-posix dpkg-dev googletest wine64 iproute2)

log() { printf '\033[1m==> %s\033[0m\n' "$*"; }

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing_packages() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || echo "$p"
  done
}

install_system_packages() {
  local missing
  mapfile -t missing < <(missing_packages "${APT_PACKAGES[@]}")
  if [ "${#missing[@]}" -gt 0 ]; then
    log "Installing system packages: ${missing[*]}"
    as_root apt-get update -qq
    # tshark's wireshark-common asks whether non-superusers may capture;
    # nothing here captures (qorsim --pcap writes its own file), so: no.
    echo "wireshark-common wireshark-common/install-setuid boolean false" | as_root debconf-set-selections
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
  fi
  install_windows_packages
}

install_windows_packages() {
  local missing
  mapfile -t missing < <(missing_packages "${WINDOWS_APT_PACKAGES[@]}")
  if [ "${#missing[@]}" -gt 0 ]; then
    log "Installing the Windows cross build's packages: ${missing[*]}"
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
}

install_python_packages() {
  if [ ! -x "$VENV/bin/python" ]; then
    log "Creating the virtual environment $VENV"
    python3 -m venv "$VENV"
  fi
  # pip takes seconds even when everything is there: skip it while the list
  # is the one last installed.
  local stamp="$VENV/.qorv3-requirements"
  if ! cmp -s "$ROOT/requirements-dev.txt" "$stamp"; then
    log "Installing Python packages into $VENV"
    "$VENV/bin/python" -m pip install -q --disable-pip-version-check -r "$ROOT/requirements-dev.txt"
    cp "$ROOT/requirements-dev.txt" "$stamp"
  fi
}

setup() {
  install_system_packages
  install_python_packages
}

# Everything the C++ tests need: the library, tests, qorsim and examples
# (the tests and examples are off unless asked for).
build_cpp() {
  log "Building the library, tests, tools and examples in $BUILD"
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQORV3_BUILD_TESTS=ON -DQORV3_BUILD_TOOLS=ON -DQORV3_BUILD_EXAMPLES=ON >/dev/null
  cmake --build "$BUILD" -j "$(nproc)"
}

# The package as users get it (module, qorctl with its "cli" and "ui" extras, qorsim),
# built in $PY_BUILD: only what changed since the last run is compiled again,
# and nothing is reinstalled while the sources are those last installed.
install_python_module() {
  local stamp="$VENV/.qorv3-package"
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$(python_package_state)" ]; then
    log "The Python package in $VENV is up to date"
    return
  fi
  log "Installing the Python package (nq_qor_v3, qorctl, qorsim) into $VENV"
  "$VENV/bin/python" -m pip install -q --disable-pip-version-check --no-build-isolation \
    -C build-dir="$PY_BUILD" "$ROOT[cli,ui]"
  python_package_state > "$stamp"
}

# A fingerprint of everything the package is built from (names, sizes and
# modification times) and of the installed package's file list, which
# changes with any other installation of it (pip install . by hand).
python_package_state() {
  (cd "$ROOT" && find CMakeLists.txt pyproject.toml LICENSE README.md cmake include src python tools \
     -type f -not -path '*/__pycache__/*' -printf '%p %s %T@\n' | sort | md5sum | cut -d' ' -f1)
  find "$VENV"/lib/python*/site-packages -maxdepth 2 -path '*/nq_qor_v3-*.dist-info/RECORD' -printf '%p %T@\n'
}

# A wheel for other machines: built in $PY_BUILD, then given a manylinux tag
# by auditwheel (which checks that it needs nothing beyond that platform).
build_wheel() {
  local out="$1" raw
  raw="$(mktemp -d)"
  log "Building the wheel into $out"
  "$VENV/bin/python" -m pip wheel -q --disable-pip-version-check --no-build-isolation --no-deps \
    -C build-dir="$PY_BUILD" -w "$raw" "$ROOT"
  "$VENV/bin/python" -m auditwheel repair -w "$out" "$raw"/nq_qor_v3-*.whl
  rm -rf "$raw"
}
