#!/usr/bin/env bash
# Which Node.js setup and the build take (scripts/lib/node.sh): the machine's when it fits the page
# toolchain's engines range and has npm, else the project's copy when it holds the pinned version, else
# none, and then setup installs the pinned copy. Runs against stub node and npm programs on a PATH
# without the machine's own, in a copy of the scripts, so it never downloads or touches .tools.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/repo/frontend" "$work/repo/scripts" "$work/tools"
cp -r "$repo/scripts/lib" "$repo/scripts/node" "$repo/scripts/node_bin_dir.sh" "$work/repo/scripts/"
cp "$repo/frontend/package.json" "$work/repo/frontend/"
for tool in bash dirname timeout; do ln -s "$(command -v "$tool")" "$work/tools/"; done

source "$repo/scripts/lib/node.sh"
pinned="$(project_node_version)"
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# stub DIR VERSION [npm|no-npm]: a node in DIR that reports VERSION ("none": no node at all).
stub() {
  rm -rf "$1"
  mkdir -p "$1"
  [ "$2" = none ] && return
  printf '#!/bin/sh\necho "%s"\n' "$2" >"$1/node"
  [ "${3:-npm}" = no-npm ] || printf '#!/bin/sh\nexit 0\n' >"$1/npm"
  chmod +x "$1"/*
}

project="$work/repo/.tools/node/node_modules/.bin"
system="$work/system"
# what | the machine's node | npm beside it | the project's copy | the folder chosen
cases=(
  "no node at all|none|npm|none|"
  "Debian 12's Node 18|v18.19.0|npm|none|"
  "Node 20 older than the toolchain's 20.19|v20.18.3|npm|none|"
  "Node 20.19|v20.19.0|npm|none|$system"
  "Node 22.12|v22.12.0|npm|none|$system"
  "Node 23, which the test runner does not support|v23.11.0|npm|none|"
  "Node 24|v24.1.0|npm|none|$system"
  "a fitting node without npm|v22.12.0|no-npm|none|"
  "a node that reports no version|not a version|npm|none|"
  "Node 18 beside the project's pinned copy|v18.19.0|npm|v$pinned|$project"
  "no node beside the project's pinned copy|none|npm|v$pinned|$project"
  "Node 18 beside a project copy of another version|v18.19.0|npm|v24.1.0|"
  "a fitting node beside the project's copy|v22.12.0|npm|v$pinned|$system"
)
for row in "${cases[@]}"; do
  IFS='|' read -r what system_node system_npm project_node expected <<<"$row"
  stub "$system" "$system_node" "$system_npm"
  rm -rf "$work/repo/.tools"
  [ "$project_node" = none ] || stub "$project" "$project_node"
  status=0
  chosen="$(PATH="$system:$work/tools" "$work/tools/bash" "$work/repo/scripts/node_bin_dir.sh" 2>"$work/err")" ||
    status=$?
  if [ -n "$expected" ]; then
    [ "$status" -eq 0 ] && [ "$chosen" = "$expected" ] ||
      fail "$what: chose '$chosen' (exit $status), expected '$expected'"
  else
    [ "$status" -ne 0 ] && [ -z "$chosen" ] && grep -q "run scripts/setup.sh" "$work/err" ||
      fail "$what: chose '$chosen' (exit $status) instead of none, with a message naming scripts/setup.sh"
  fi
done

# The pinned copy must itself fit the range, or setup would install a Node the build then refuses.
version_satisfies "$pinned" "$(node_required_range)" || fail "the pinned Node.js $pinned is outside $(node_required_range)"

# Ranges in forms the check cannot read are refused, not taken as fitting.
for range in "~20.19.0" "20.x" "^0.1.0" ">=20 ||"; do
  status=0
  version_satisfies 22.12.0 "$range" 2>/dev/null || status=$?
  [ "$status" -eq 2 ] || fail "the range '$range' gave $status, expected 2 (unreadable)"
done

# Where setup has installed the project's copy, it runs and is the pinned version.
if [ -e "$project_node_bin/node" ]; then
  [ "$(node_version "$project_node_bin/node")" = "$pinned" ] ||
    fail "$project_node_bin/node is not Node.js $pinned: run scripts/setup.sh"
fi

if ((failures)); then
  echo "node choice: $failures failed" >&2
  exit 1
fi
echo "node choice: all ${#cases[@]} cases and the range checks passed"
