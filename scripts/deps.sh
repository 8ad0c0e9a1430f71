#!/usr/bin/env bash
# Installs what Tabulo needs on Debian 12, only what is missing. Idempotent; run as root (or with sudo available).
#   scripts/deps.sh build   libraries and tools to build and run the application
#   scripts/deps.sh test    plus the servers and tools the test suites start (PostgreSQL, MariaDB, sshd, keyring, Xvfb)
set -euo pipefail
what=${1:-build}

build_pkgs=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  libgtk-3-dev libwebkit2gtk-4.1-dev libsecret-1-dev libssh-dev libpq-dev libmariadb-dev
  nlohmann-json3-dev libcurl4-openssl-dev libssl-dev libbrotli-dev brotli libicu-dev
  librsvg2-bin file
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  nodejs npm
  postgresql-client mariadb-client
  xvfb xauth dbus dbus-x11 gnome-keyring
)
test_pkgs=(
  postgresql-15 mariadb-server openssh-server openssh-client
  libsecret-tools webkit2gtk-driver xdotool imagemagick procps psmisc iproute2 openssl sshpass lsof
  desktop-file-utils appstream x11-utils
)

pkgs=("${build_pkgs[@]}")
[ "$what" = test ] && pkgs+=("${test_pkgs[@]}")

missing=()
for p in "${pkgs[@]}"; do
  # node from another packaging already on the machine is fine
  if [ "$p" = nodejs ] && command -v node >/dev/null; then continue; fi
  if [ "$p" = npm ] && command -v npm >/dev/null; then continue; fi
  st=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [ "$st" = "install ok installed" ] || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  echo "deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
echo "deps: $what dependencies present"
