#!/usr/bin/env bash
# The main job: sets up what is missing, builds the Python package (the
# library, the module and qorsim; no test programs), then runs the demo robot
# program against the virtual actuator (several actuators on loopback).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
setup
install_python_module
log "Running the demo against qorsim on loopback"
cd "$ROOT"
QORSIM="$VENV/bin/qorsim" exec "$VENV/bin/python" examples/demo.py "$@"
