#!/usr/bin/env bash
# Prints the folder of the Node.js that builds and tests the page (see lib/node.sh), for the CMake
# build; fails with what to do when there is none.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/node.sh"
required_node_bin_dir
