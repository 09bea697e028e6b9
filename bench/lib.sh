# Shared by the bench scripts that run the real program: a free loopback port, a temporary
# bundle, home and temporary folder with the program's settings, the program started over
# them offscreen, waiting for its web service, and a login. Source it:
#   . "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

# A loopback port that nothing listens on at the moment.
bench_free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

# Waits until something listens on the loopback port (30 s at most); fails otherwise.
bench_wait_port() {  # port
  for _ in $(seq 1 300); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.1
  done
  echo "nothing listens on port $1" >&2
  return 1
}

# count random letters and digits.
bench_random_text() {  # count
  LC_ALL=C tr -dc 'A-Za-z0-9' </dev/urandom | head -c "$1" || true
}

# Makes WORK/bundle/Resources, WORK/home/Movies/Vidorra and WORK/tmp and writes the settings:
# a fresh password (left in BENCH_PASSWORD) and authentication key, the web service on port,
# then the extra TOML lines, which may add to the [vidorra] table.
bench_settings() {  # work port [extra toml]
  local work="$1" port="$2" extra="${3:-}"
  mkdir -p "$work/bundle/Resources" "$work/home/Movies/Vidorra" "$work/tmp"
  BENCH_PASSWORD="bench-$(bench_random_text 12)"
  printf '[install]\npassword = "%s"\nauthkey = "%s"\n[vidorra]\nserver = true\nport = %s\n%s' \
    "$BENCH_PASSWORD" "$(bench_random_text 16)" "$port" "$extra" >"$work/bundle/Resources/vidorra.toml"
}

# Points the program at WORK's bundle, home and temporary folder, on Qt's offscreen platform.
bench_env() {  # work
  export REELWICK_BUNDLE="$1/bundle" REELWICK_HOME="$1/home" TMPDIR="$1/tmp" QT_QPA_PLATFORM=offscreen
  export XDG_CONFIG_HOME="$1/home/.config"
}

# Starts the program over WORK in the background with its output in log; BENCH_PID is its
# process ID (the caller ends it).
bench_start() {  # work binary log [arguments...]
  local work="$1" binary="$2" log="$3"
  shift 3
  (bench_env "$work" && exec "$binary" "$@") >"$log" 2>&1 &
  BENCH_PID=$!
}

# Waits until url answers at all; fails, showing the log, when the process ends first or after
# patience seconds.
bench_wait_http() {  # url pid log [patience]
  local deadline=$((SECONDS + ${4:-120}))
  until curl -s -o /dev/null "$1"; do
    if ! kill -0 "$2" 2>/dev/null || [ $SECONDS -ge $deadline ]; then
      echo "nothing answered at $1" >&2
      cat "$3" >&2
      return 1
    fi
    sleep 0.05
  done
}

# Logs in at base with password and prints the session cookie (name=value); fails when no
# cookie comes back.
bench_login() {  # base password
  local cookie
  cookie="$(curl -s -D - -o /dev/null -H 'Content-Type: application/json' \
    --data "{\"password\":\"$2\"}" "$1/api/v1/user/login" |
    tr -d '\r' | sed -n 's/^[Ss]et-[Cc]ookie: \(auth_rvk=[^;]*\).*/\1/p')"
  [ -n "$cookie" ] || { echo "login at $1 failed" >&2; return 1; }
  echo "$cookie"
}

# Starts Debian's nginx (installed when missing) serving library at /hls/ on port, with
# sendfile, as a reference server; its pid in BENCH_NGINX_PID. Its files live in work/nginx.
bench_start_nginx() {  # work library port
  local nginx
  nginx="$(command -v nginx || echo /usr/sbin/nginx)"
  if [ ! -x "$nginx" ]; then
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo=sudo
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends nginx >/dev/null
  fi
  mkdir -p "$1/nginx"
  cat >"$1/nginx/nginx.conf" <<CONF
worker_processes auto;
pid $1/nginx/nginx.pid;
error_log stderr crit;
events { worker_connections 4096; }
http {
  sendfile on;
  tcp_nopush on;
  tcp_nodelay on;
  access_log off;
  keepalive_requests 1000000;
  keepalive_timeout 65;
  types { video/mp2t ts; }
  client_body_temp_path $1/nginx/body;
  proxy_temp_path $1/nginx/proxy;
  fastcgi_temp_path $1/nginx/fastcgi;
  uwsgi_temp_path $1/nginx/uwsgi;
  scgi_temp_path $1/nginx/scgi;
  server {
    listen 127.0.0.1:$3;
    location /hls/ { alias $2/; }
  }
}
CONF
  "$nginx" -p "$1/nginx" -c "$1/nginx/nginx.conf" -g 'daemon off;' &
  BENCH_NGINX_PID=$!
  bench_wait_http "http://127.0.0.1:$3/" "$BENCH_NGINX_PID" /dev/null 20
}
