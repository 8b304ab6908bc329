#!/usr/bin/env bash
# The main job: sets up what is missing, builds, then runs the demo robot
# program against the virtual actuator (several actuators on loopback).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
setup
build_cpp
install_python_module
log "Running the demo against qorsim on loopback"
cd "$ROOT"
QORSIM="$BUILD/tools/qorsim/qorsim" exec "$VENV/bin/python" examples/demo.py "$@"
