#!/usr/bin/env bash
# Runs benchmarks and prints their figures (ratios against a baseline measured in the same run).
#   scripts/bench.sh shell            start-up vs a bare web view; bridge replies vs the page's own JSON.parse
#   scripts/bench.sh sessions [runs]  execute of 100,000 rows through the command runner vs psql / mariadb
#   scripts/bench.sh queries          fetch_table and search_database through the command runner vs psql / mariadb
#   scripts/bench.sh readonly         execute_readonly vs execute of the same SELECTs; its memory refusing a large result
#   scripts/bench.sh ai               ai_ask on 2,000 tables x 20 columns to the request sent vs psql / mariadb
#   scripts/bench.sh query            the query tab in a web view: first paint and memory of a 100,000-row result vs
#                                     100 rows, typing in a 10,000-line script, completion over 5,000 tables
#   scripts/bench.sh sql [runs]       splitStatements and isReadOnlySql over a 50 MB dump vs a 5 MB one
#   scripts/bench.sh backup [rows]    backup_database through the command runner vs pg_dump / mysqldump
#   scripts/bench.sh transfer [runs]  CSV export of 1,000,000 rows and import of them vs psql \copy / the mariadb client
#   scripts/bench.sh grid             the table data tab in a web view: first paint and scrolling of 100,000 rows vs
#                                     100 rows, and the page memory a 100,000-row page holds vs its reply's size
#   scripts/bench.sh memory           total PSS of the application with the connection window and 1, then 3,
#                                     workspaces vs a bare web view (test servers' display and PostgreSQL)
# shell uses its own X display (xvfb-run); sessions and queries use the servers of TABULO_TEST_ENV_FILE when
# set, else start their own (and stop them at the end). Not part of the test command.
set -euo pipefail
cd "$(dirname "$0")/.."
what=${1:-shell}
case "$what" in
  shell)
    scripts/build.sh build >/dev/null
    (cd ui && ./node_modules/.bin/vite build --config ../bench/bridge/vite.config.mjs)
    xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" \
      node bench/shell_bench.mjs build/bench/tabulo-bench-shell
    ;;
  grid)
    scripts/build.sh build >/dev/null
    (cd ui && ./node_modules/.bin/vite build --config ../bench/grid/vite.config.mjs)
    # One process per figure: timings, then the memory of the tab and of the parsed reply alone.
    for mode in timing hold small raw; do
      xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" build/bench/tabulo-bench-grid build/bench/grid-page "$mode"
    done | node bench/grid_report.mjs
    ;;
  query)
    scripts/build.sh build >/dev/null
    (cd ui && ./node_modules/.bin/vite build --config ../bench/query/vite.config.mjs)
    for mode in timing hold small raw; do
      xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" build/bench/tabulo-bench-grid build/bench/query-page "$mode"
    done | node bench/query_report.mjs
    ;;
  sql)
    (cd ui && [ -d node_modules ] || npm ci --no-audit --no-fund --loglevel=error)
    (cd ui && ./node_modules/.bin/vite build --config ../bench/sql/vite.config.mjs)
    node --expose-gc --max-old-space-size=4096 build/bench/sql/split_bench.mjs "${2:-7}"
    ;;
  memory)
    scripts/build.sh test >/dev/null
    if [ -z "${TABULO_TEST_ENV_FILE:-}" ]; then
      TABULO_TEST_ENV_FILE=$(scripts/test-servers.sh start)
      trap 'scripts/test-servers.sh stop' EXIT
    fi
    # shellcheck disable=SC1090
    . "$TABULO_TEST_ENV_FILE"
    (cd tests/e2e && { [ -d node_modules/selenium-webdriver ] || npm ci --no-audit --no-fund --loglevel=error; })
    scripts/with-keyring.sh node bench/memory_bench.mjs build/bench/tabulo-bench-shell
    ;;
  transfer)
    scripts/build.sh test >/dev/null
    (cd ui && ./node_modules/.bin/vite build --config ../bench/transfer/vite.config.mjs)
    if [ -z "${TABULO_TEST_ENV_FILE:-}" ]; then
      TABULO_TEST_ENV_FILE=$(scripts/test-servers.sh start)
      trap 'scripts/test-servers.sh stop' EXIT
    fi
    node --max-old-space-size=6144 build/bench/transfer/transfer_bench.mjs build/tests/tabulo-runner "$TABULO_TEST_ENV_FILE" "${2:-3}"
    ;;
  sessions | queries | backup | ai | readonly)
    scripts/build.sh test >/dev/null
    if [ -z "${TABULO_TEST_ENV_FILE:-}" ]; then
      TABULO_TEST_ENV_FILE=$(scripts/test-servers.sh start)
      trap 'scripts/test-servers.sh stop' EXIT
    fi
    if [ "$what" = sessions ]; then
      build/bench/tabulo-bench-sessions build/tests/tabulo-runner "$TABULO_TEST_ENV_FILE" "${2:-5}"
    elif [ "$what" = backup ]; then
      TABULO_TEST_ENV_FILE=$TABULO_TEST_ENV_FILE build/bench/tabulo-bench-backup "${2:-1000000}"
    elif [ "$what" = readonly ]; then
      TABULO_TEST_ENV_FILE=$TABULO_TEST_ENV_FILE build/bench/tabulo-bench-read-only
    elif [ "$what" = ai ]; then
      TABULO_TEST_ENV_FILE=$TABULO_TEST_ENV_FILE scripts/with-keyring.sh build/bench/tabulo-bench-ai
    else
      TABULO_TEST_ENV_FILE=$TABULO_TEST_ENV_FILE build/bench/tabulo-bench-queries
    fi
    ;;
  *)
    echo "usage: $0 shell|sessions|queries|readonly|backup|ai|transfer|grid|query|sql|memory" >&2
    exit 2
    ;;
esac
