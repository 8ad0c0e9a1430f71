#!/usr/bin/env bash
# Runs benchmarks and prints their figures (ratios against a baseline measured in the same run).
#   scripts/bench.sh shell     start-up vs a bare web view; bridge replies vs the page's own JSON.parse
#   scripts/bench.sh queries   fetch_table and search_database through the runner vs psql / mariadb
#                              (uses the servers of TABULO_TEST_ENV_FILE when set, else starts its own)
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
  queries)
    scripts/build.sh test >/dev/null
    if [ -z "${TABULO_TEST_ENV_FILE:-}" ]; then
      TABULO_TEST_ENV_FILE=$(scripts/test-servers.sh start)
      trap 'scripts/test-servers.sh stop' EXIT
    fi
    TABULO_TEST_ENV_FILE=$TABULO_TEST_ENV_FILE build/bench/tabulo-bench-queries
    ;;
  *)
    echo "usage: $0 shell|queries" >&2
    exit 2
    ;;
esac
