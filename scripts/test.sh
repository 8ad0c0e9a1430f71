#!/usr/bin/env bash
# Installs what is missing, builds, starts the test servers, runs every test suite and stops the servers.
# Exits non-zero when anything fails.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh test

# Stop the servers however the run ends, also when one of them failed to start.
trap 'scripts/test-servers.sh stop' EXIT
envfile=$(scripts/test-servers.sh start)
export TABULO_TEST_ENV_FILE=$envfile
export TABULO_TEST_STRICT=1
# shellcheck disable=SC1090
. "$envfile"
export DISPLAY=$TABULO_TEST_DISPLAY

failed=()
echo "== core unit and integration tests"
scripts/with-keyring.sh ctest --test-dir build --output-on-failure -j "$(nproc)" --timeout 600 || failed+=(core)

echo "== page unit tests"
(cd ui && npx vitest run) || failed+=(page)

echo "== end-to-end tests (real windows under Xvfb, driven by WebKitWebDriver)"
(
  cd tests/e2e
  # Install exactly the locked WebDriver client when the lock file changed.
  stamp=node_modules/.tabulo-lock-stamp
  sum=$(sha256sum package-lock.json | cut -d' ' -f1)
  if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$sum" ]; then
    npm ci --no-audit --no-fund --loglevel=error
    echo "$sum" >"$stamp"
  fi
  # Under a keyring of its own: profiles keep their passwords there, and workspaces reconnect with them.
  ../../scripts/with-keyring.sh npm test --silent -- ./*.test.mjs
) || failed+=(e2e)

if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "all tests passed"
