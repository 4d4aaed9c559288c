# Sourced by the benchmark scripts that need a feed on a local HTTP server.
#
#   serve_folder FOLDER LOG
#
# Serves FOLDER on 127.0.0.1 with Python's http.server on a free port, its
# output into LOG; sets $port, and $server to the server's process id (the
# caller's EXIT trap stops it); returns once FOLDER's index.xml answers, or
# after five seconds.
serve_folder() {
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  python3 -m http.server --bind 127.0.0.1 --directory "$1" "$port" > "$2" 2>&1 &
  server=$!
  for _ in $(seq 50); do
    python3 -c "import urllib.request; urllib.request.urlopen('http://127.0.0.1:$port/index.xml')" 2> /dev/null && return 0
    sleep 0.1
  done
}
