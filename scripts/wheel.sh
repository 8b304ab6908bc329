#!/usr/bin/env bash
# Builds the distributable wheel (manylinux-tagged) into dist/ or the folder
# given: bash scripts/wheel.sh [OUT]
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
setup
build_wheel "$(realpath -m "${1:-$ROOT/dist}")"
