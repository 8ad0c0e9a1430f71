#!/usr/bin/env bash
# Starts and stops the real servers the test suites use, all on loopback with non-default ports:
#   PostgreSQL 15 (TLS on, scram-sha-256) with a hot standby streaming from it, MariaDB 10.11 (utf8mb4, TLS on),
#   one more instance of each without TLS, OpenSSH (host key, a test user with a key and a password, local
#   forwarding) and an Xvfb display.
#
#   scripts/test-servers.sh start   start everything, write the environment file, print its path
#   scripts/test-servers.sh stop    stop everything started from the same state folder
#   scripts/test-servers.sh env     print the environment file's path
#
# TABULO_TEST_PORT_BASE (default 25400) moves every port, so several checkouts can run side by side. Keep it
# below 32700: ports in the kernel's ephemeral range (32768-60999) can be taken by outgoing connections.
#   PostgreSQL base+32, MariaDB base+33, PostgreSQL without TLS base+34, MariaDB without TLS base+35,
#   the PostgreSQL hot standby base+36, sshd base+22, WebDriver base+44, Xvfb display :(50 + base/100 % 40).
# TABULO_TEST_STATE (default /tmp/tabulo-servers-<base>) holds data, logs, keys and the environment file `env`.
# Passwords are generated at every start and written only to the environment file (mode 0600).
set -euo pipefail

base=${TABULO_TEST_PORT_BASE:-25400}
state=${TABULO_TEST_STATE:-/tmp/tabulo-servers-$base}
pg_port=$((base + 32))
my_port=$((base + 33))
pg_plain_port=$((base + 34))
my_plain_port=$((base + 35))
pg_standby_port=$((base + 36))
ssh_port=$((base + 22))
display=":$((50 + (base / 100) % 40))"
pg_bin=/usr/lib/postgresql/15/bin
ssh_user=tabulo$base  # one user per port base, so side-by-side checkouts keep their own passwords
envfile=$state/env

log() { echo "test-servers: $*" >&2; }

wait_for() {  # wait_for <what> <seconds> <command...>
  local what=$1 secs=$2; shift 2
  local i
  for ((i = 0; i < secs * 10; i++)); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  log "$what did not come up"; return 1
}

gen_certs() {
  local d=$state/tls
  mkdir -p "$d"
  openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=Tabulo Test CA" \
    -keyout "$d/ca.key" -out "$d/ca.crt" 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" -keyout "$d/server.key" -out "$d/server.csr" 2>/dev/null
  printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\n' >"$d/san.ext"
  openssl x509 -req -in "$d/server.csr" -CA "$d/ca.crt" -CAkey "$d/ca.key" -CAcreateserial -days 3650 \
    -extfile "$d/san.ext" -out "$d/server.crt" 2>/dev/null
  chmod 600 "$d"/*.key
}

start_pg() {  # start_pg <folder> <port> <on|off>: one cluster, TLS on or off
  local d=$1 port=$2 ssl=$3
  mkdir -p "$d/sock"
  openssl rand -hex 16 >"$d/admin.pw"
  install -m 600 "$state/tls/server.crt" "$d/server.crt"
  install -m 600 "$state/tls/server.key" "$d/server.key"
  chown -R postgres:postgres "$d"
  runuser -u postgres -- "$pg_bin/initdb" -D "$d/data" --username=tabulo_admin --pwfile="$d/admin.pw" \
    --auth-local=trust --auth-host=scram-sha-256 -E UTF8 --locale=C.UTF-8 >"$d/initdb.log" 2>&1
  cat >>"$d/data/postgresql.conf" <<CONF
listen_addresses = '127.0.0.1'
port = $port
unix_socket_directories = '$d/sock'
ssl = $ssl
ssl_cert_file = '$d/server.crt'
ssl_key_file = '$d/server.key'
password_encryption = 'scram-sha-256'
max_connections = 300
fsync = off
synchronous_commit = off
full_page_writes = off
CONF
  runuser -u postgres -- "$pg_bin/pg_ctl" -D "$d/data" -l "$d/server.log" -w -t 60 start >/dev/null
  local psql=(psql -X -q -h "$d/sock" -p "$port" -U tabulo_admin -d postgres -v ON_ERROR_STOP=1)
  "${psql[@]}" -c "CREATE ROLE tabulo_test LOGIN CREATEDB CREATEROLE PASSWORD '$pg_pw'" \
    -c "CREATE DATABASE tabulo_test OWNER tabulo_test" >/dev/null
  log "PostgreSQL on 127.0.0.1:$port (TLS $ssl)"
}

start_pg_standby() {  # start_pg_standby <primary folder> <primary port> <folder> <port>: a hot standby of the primary
  local p=$1 primary_port=$2 d=$3 port=$4
  mkdir -p "$d/sock"
  chown -R postgres:postgres "$d"
  # -R writes the standby's settings (standby.signal, primary_conninfo over the primary's socket).
  runuser -u postgres -- "$pg_bin/pg_basebackup" -h "$p/sock" -p "$primary_port" -U tabulo_admin -D "$d/data" \
    -R -X stream -c fast >"$d/basebackup.log" 2>&1
  cat >>"$d/data/postgresql.conf" <<CONF
port = $port
unix_socket_directories = '$d/sock'
hot_standby = on
CONF
  runuser -u postgres -- "$pg_bin/pg_ctl" -D "$d/data" -l "$d/server.log" -w -t 60 start >/dev/null
  log "PostgreSQL hot standby on 127.0.0.1:$port"
}

start_mariadb() {  # start_mariadb <folder> <port> <on|off>: one server, TLS on or off
  local d=$1 port=$2 ssl=()
  [ "$3" = on ] && ssl=(--ssl-ca="$state/tls/ca.crt" --ssl-cert="$state/tls/server.crt" --ssl-key="$state/tls/server.key")
  [ "$3" = off ] && ssl=(--skip-ssl)
  # Each server has its own temporary folder: two installs sharing /tmp can trip over each other's tables.
  mkdir -p "$d/tmp"
  if ! mariadb-install-db --no-defaults --datadir="$d/data" --tmpdir="$d/tmp" --user=root --skip-test-db >"$d/install.log" 2>&1; then
    log "MariaDB on port $port could not be installed:"; tail -n 20 "$d/install.log" >&2; return 1
  fi
  mariadbd --no-defaults --datadir="$d/data" --tmpdir="$d/tmp" --socket="$d/sock" --port="$port" --bind-address=127.0.0.1 \
    --user=root --pid-file="$d/mariadb.pid" --log-error="$d/server.log" --skip-name-resolve \
    --character-set-server=utf8mb4 --collation-server=utf8mb4_unicode_ci "${ssl[@]}" \
    --innodb-flush-log-at-trx-commit=2 --innodb-buffer-pool-size=256M --max-connections=300 \
    >/dev/null 2>&1 &
  wait_for MariaDB 60 mariadb-admin --no-defaults --socket="$d/sock" ping
  mariadb --no-defaults --socket="$d/sock" -u root <<SQL
CREATE USER 'tabulo_test'@'%' IDENTIFIED BY '$my_pw';
GRANT ALL PRIVILEGES ON *.* TO 'tabulo_test'@'%' WITH GRANT OPTION;
CREATE DATABASE tabulo_test CHARACTER SET utf8mb4;
SQL
  log "MariaDB on 127.0.0.1:$port (TLS $3)"
}

start_sshd() {
  local d=$state/ssh
  mkdir -p "$d" /run/sshd
  chmod 755 /run/sshd
  id "$ssh_user" >/dev/null 2>&1 || useradd -m -s /bin/bash "$ssh_user"
  echo "$ssh_user:$ssh_pw" | chpasswd
  ssh-keygen -q -t ed25519 -N '' -C tabulo-test-host -f "$d/host_ed25519"
  ssh-keygen -q -t ed25519 -N '' -C tabulo-test-key -f "$d/client_ed25519"
  ssh-keygen -q -t ed25519 -N "$key_pass" -C tabulo-test-key-pass -f "$d/client_ed25519_pass"
  ssh-keygen -q -t rsa -b 3072 -N '' -m PEM -C tabulo-test-rsa -f "$d/client_rsa"
  cat "$d/client_ed25519.pub" "$d/client_ed25519_pass.pub" "$d/client_rsa.pub" >"$d/authorized_keys"
  chmod 644 "$d/authorized_keys"
  cat >"$d/sshd_config" <<CONF
Port $ssh_port
ListenAddress 127.0.0.1
HostKey $d/host_ed25519
PidFile $d/sshd.pid
AuthorizedKeysFile $d/authorized_keys
StrictModes no
UsePAM no
PubkeyAuthentication yes
PasswordAuthentication yes
KbdInteractiveAuthentication no
PermitRootLogin no
AllowUsers $ssh_user
AllowTcpForwarding local
PermitOpen any
MaxStartups 200
MaxSessions 200
LogLevel VERBOSE
CONF
  /usr/sbin/sshd -f "$d/sshd_config" -E "$d/sshd.log"
  wait_for sshd 20 bash -c "exec 3<>/dev/tcp/127.0.0.1/$ssh_port"
  log "sshd on 127.0.0.1:$ssh_port (user $ssh_user)"
}

start_xvfb() {
  local d=$state/x
  mkdir -p "$d"
  Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp -noreset >"$d/xvfb.log" 2>&1 &
  echo $! >"$d/xvfb.pid"
  wait_for Xvfb 20 test -e "/tmp/.X11-unix/X${display#:}"
  log "Xvfb on $display"
}

write_env() {
  local fp
  fp=$(ssh-keygen -l -E sha256 -f "$state/ssh/host_ed25519.pub" | awk '{print $2}')
  umask 077
  cat >"$envfile" <<ENV
export TABULO_TEST_STATE='$state'
export TABULO_TEST_CA_CERT='$state/tls/ca.crt'
export TABULO_TEST_PG_HOST='127.0.0.1'
export TABULO_TEST_PG_PORT='$pg_port'
export TABULO_TEST_PG_USER='tabulo_test'
export TABULO_TEST_PG_PASSWORD='$pg_pw'
export TABULO_TEST_PG_DB='tabulo_test'
export TABULO_TEST_PG_ADMIN_USER='tabulo_admin'
export TABULO_TEST_PG_ADMIN_PASSWORD='$(cat "$state/pg/admin.pw")'
export TABULO_TEST_PG_SOCKET_DIR='$state/pg/sock'
export TABULO_TEST_PG_BIN='$pg_bin'
export TABULO_TEST_MY_HOST='127.0.0.1'
export TABULO_TEST_MY_PORT='$my_port'
export TABULO_TEST_MY_USER='tabulo_test'
export TABULO_TEST_MY_PASSWORD='$my_pw'
export TABULO_TEST_MY_DB='tabulo_test'
export TABULO_TEST_MY_SOCKET='$state/my/sock'
export TABULO_TEST_PG_PLAIN_PORT='$pg_plain_port'
export TABULO_TEST_PG_STANDBY_PORT='$pg_standby_port'
export TABULO_TEST_PG_PLAIN_ADMIN_PASSWORD='$(cat "$state/pg-plain/admin.pw")'
export TABULO_TEST_MY_PLAIN_PORT='$my_plain_port'
export TABULO_TEST_SSH_HOST='127.0.0.1'
export TABULO_TEST_SSH_PORT='$ssh_port'
export TABULO_TEST_SSH_USER='$ssh_user'
export TABULO_TEST_SSH_PASSWORD='$ssh_pw'
export TABULO_TEST_SSH_KEY='$state/ssh/client_ed25519'
export TABULO_TEST_SSH_RSA_KEY='$state/ssh/client_rsa'
export TABULO_TEST_SSH_KEY_WITH_PASSPHRASE='$state/ssh/client_ed25519_pass'
export TABULO_TEST_SSH_KEY_PASSPHRASE='$key_pass'
export TABULO_TEST_SSH_HOST_FINGERPRINT='$fp'
export TABULO_TEST_DISPLAY='$display'
export TABULO_TEST_WEBDRIVER_PORT='$((base + 44))'
ENV
}

stop_all() {
  local d
  for d in "$state/pg-standby" "$state/pg" "$state/pg-plain"; do
    if [ -f "$d/data/postmaster.pid" ]; then
      runuser -u postgres -- "$pg_bin/pg_ctl" -D "$d/data" -m immediate -w stop >/dev/null 2>&1 || true
    fi
  done
  local my_pids=()
  for d in "$state/my" "$state/my-plain"; do
    if [ -f "$d/mariadb.pid" ]; then
      my_pids+=("$(cat "$d/mariadb.pid")")
      kill "${my_pids[-1]}" 2>/dev/null || true
    fi
  done
  if [ -f "$state/ssh/sshd.pid" ]; then
    kill "$(cat "$state/ssh/sshd.pid")" 2>/dev/null || true
  fi
  if [ -f "$state/x/xvfb.pid" ]; then
    kill "$(cat "$state/x/xvfb.pid")" 2>/dev/null || true
  fi
  # Give the servers a moment to release their ports before a restart.
  local i
  for ((i = 0; i < 100; i++)); do
    if ! (exec 3<>/dev/tcp/127.0.0.1/$my_port) 2>/dev/null && ! (exec 3<>/dev/tcp/127.0.0.1/$pg_port) 2>/dev/null &&
      ! (exec 3<>/dev/tcp/127.0.0.1/$my_plain_port) 2>/dev/null && ! (exec 3<>/dev/tcp/127.0.0.1/$pg_plain_port) 2>/dev/null &&
      ! (exec 3<>/dev/tcp/127.0.0.1/$pg_standby_port) 2>/dev/null; then
      break
    fi
    sleep 0.1
  done
  # A MariaDB server closes its port before it has finished with its data folder, which a restart removes.
  local pid
  for pid in "${my_pids[@]}"; do
    for ((i = 0; i < 200; i++)); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.05
    done
  done
}

case "${1:-}" in
  start)
    stop_all
    rm -rf "$state"
    mkdir -p "$state"
    chmod 755 "$state"
    pg_pw=$(openssl rand -hex 12)
    my_pw=$(openssl rand -hex 12)
    ssh_pw=$(openssl rand -hex 12)
    key_pass=$(openssl rand -hex 8)
    gen_certs
    { start_pg "$state/pg" "$pg_port" on && start_pg_standby "$state/pg" "$pg_port" "$state/pg-standby" "$pg_standby_port"; } &
    pg_job=$!
    start_pg "$state/pg-plain" "$pg_plain_port" off &
    pg_plain_job=$!
    start_mariadb "$state/my" "$my_port" on &
    my_job=$!
    start_mariadb "$state/my-plain" "$my_plain_port" off &
    my_plain_job=$!
    start_sshd
    start_xvfb
    wait "$pg_job"
    wait "$pg_plain_job"
    wait "$my_job"
    wait "$my_plain_job"
    write_env
    echo "$envfile"
    ;;
  stop)
    stop_all
    log "stopped"
    ;;
  env)
    echo "$envfile"
    ;;
  *)
    echo "usage: $0 start|stop|env" >&2
    exit 2
    ;;
esac
