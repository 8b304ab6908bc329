# Shared by the set-up scripts: paths, the virtual environment, and the
# idempotent installation of what the build and the tests need.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
VENV="${QORV3_VENV:-$ROOT/.venv}"
BUILD="${QORV3_BUILD_DIR:-$ROOT/build}"
export PATH="$VENV/bin:$PATH"

APT_PACKAGES=(g++ make pkg-config libcjson-dev libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev python3-dev python3-venv)

log() { printf '\033[1m==> %s\033[0m\n' "$*"; }

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

install_system_packages() {
  local missing=()
  for p in "${APT_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ "${#missing[@]}" -gt 0 ]; then
    log "Installing system packages: ${missing[*]}"
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
  fi
}

install_python_packages() {
  if [ ! -x "$VENV/bin/python" ]; then
    log "Creating the virtual environment $VENV"
    python3 -m venv "$VENV"
  fi
  log "Checking Python packages in $VENV"
  "$VENV/bin/python" -m pip install -q --disable-pip-version-check -r "$ROOT/requirements-dev.txt"
}

setup() {
  install_system_packages
  install_python_packages
}

build_cpp() {
  log "Building the library, tests, tools and examples in $BUILD"
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$BUILD" -j "$(nproc)"
}

install_python_module() {
  log "Installing the Python package (nq_qor_v3, qorctl) into $VENV"
  "$VENV/bin/python" -m pip install -q --disable-pip-version-check --no-build-isolation "$ROOT"
}
