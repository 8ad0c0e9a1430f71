#!/usr/bin/env bash
# Installs what is missing, builds the page (ui/) and the core (build/).
#   scripts/build.sh [build|test]   which dependency set to install first (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh "${1:-build}"

# The page: install exactly the locked packages when the lock file changed, then build.
(
  cd ui
  stamp=node_modules/.tabulo-lock-stamp
  sum=$(sha256sum package-lock.json | cut -d' ' -f1)
  if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$sum" ]; then
    npm ci --no-audit --no-fund --loglevel=error
    echo "$sum" >"$stamp"
  fi
  npm run --silent build
)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTABULO_WERROR=ON >/dev/null
cmake --build build
