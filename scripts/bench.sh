#!/usr/bin/env bash
# Runs one benchmark against the test servers and prints its ratios:
#   scripts/bench.sh queries
# Benchmarks compare against a baseline measured in the same run; they never fail a build.
set -euo pipefail
cd "$(dirname "$0")/.."
name=${1:?usage: scripts/bench.sh <name>}
scripts/build.sh test
envfile=$(scripts/test-servers.sh start)
trap 'scripts/test-servers.sh stop' EXIT
export TABULO_TEST_ENV_FILE=$envfile
build/bench/tabulo-bench-"$name"
