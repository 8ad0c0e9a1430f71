#!/usr/bin/env bash
# Runs a benchmark against the test servers and prints its figures.
#   scripts/bench.sh sessions [runs]   execute of 100,000 rows through the runner vs psql / mariadb
# Uses the servers of TABULO_TEST_ENV_FILE when set, else starts its own (and stops them at the end).
set -euo pipefail
cd "$(dirname "$0")/.."
what=${1:-sessions}
runs=${2:-5}
scripts/build.sh test >/dev/null
if [ -z "${TABULO_TEST_ENV_FILE:-}" ]; then
  TABULO_TEST_ENV_FILE=$(scripts/test-servers.sh start)
  trap 'scripts/test-servers.sh stop' EXIT
fi
case "$what" in
  sessions) build/bench/tabulo-bench-sessions build/tests/tabulo-runner "$TABULO_TEST_ENV_FILE" "$runs" ;;
  *) echo "unknown benchmark: $what" >&2; exit 2 ;;
esac
