#!/usr/bin/env bash
# Runs benchmarks and prints their figures (ratios against a baseline measured in the same run).
#   scripts/bench.sh shell   start-up vs a bare web view; bridge replies vs the page's own JSON.parse
# Uses its own X display (xvfb-run); not part of the test command.
set -euo pipefail
cd "$(dirname "$0")/.."
what=${1:-shell}
scripts/build.sh build >/dev/null
case "$what" in
  shell)
    xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" \
      node bench/shell_bench.mjs build/bench/tabulo-bench-shell
    ;;
  *)
    echo "usage: $0 shell" >&2
    exit 2
    ;;
esac
