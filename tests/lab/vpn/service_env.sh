# The Linux product's setting in the lab, sourced after lab.sh: the group
# marlo, two members and an outsider (throw-away users), the program (the
# installed one with MARLO_BIN, else the build's), the service started by
# hand in the client namespace, and the command line run as a user.
#   service_env_up BUILD_DIR; as USER ARGS...; as_client USER ARGS...;
#   start_service; stop_service
# shellcheck shell=bash

member=marlolabm$$ member2=marlolabn$$ outsider=marlolabo$$ svc= bin=
_svc_made_group=0

service_env_down() {
  stop_service
  lab_vpn_down
  userdel "$member" 2>/dev/null
  userdel "$member2" 2>/dev/null
  userdel "$outsider" 2>/dev/null
  [ "$_svc_made_group" = 1 ] && groupdel marlo 2>/dev/null
  return 0
}

service_env_up() {
  local build=$1
  command -v runuser >/dev/null || { echo "lab: runuser missing; skipped"; exit 77; }
  lab_vpn_up || return 1
  getent group marlo >/dev/null || { groupadd --system marlo && _svc_made_group=1; }
  useradd --no-create-home --home-dir "$LAB_DIR/$member" --shell /bin/sh -G marlo "$member"
  useradd --no-create-home --home-dir "$LAB_DIR/$member2" --shell /bin/sh -G marlo "$member2"
  useradd --no-create-home --home-dir "$LAB_DIR/$outsider" --shell /bin/sh "$outsider"
  local u
  for u in "$member" "$member2" "$outsider"; do install -d -m 0700 -o "$u" "$LAB_DIR/$u"; done
  # The build's program gets its native files and the lab's "mainland"
  # network added to the route data; the installed one is used as it is.
  if [ -n "${MARLO_BIN:-}" ]; then
    bin=$MARLO_BIN
  else
    local app=$LAB_DIR/svc-app
    mkdir -p "$app/data"
    cp "$build/marlo" "$build/liboc_progress_bridge.so" "$build/vpnc-script-hostroute.sh" "$app/"
    { cat "$build/data/chnroutes-v4"; echo "198.18.2.0/24"; } >"$app/data/chnroutes-v4"
    chmod -R a+rX "$app"
    bin=$app/marlo
  fi
  mkdir -p "$LAB_DIR/svc-varlib"
}

# as USER ARGS...: the command line in the client namespace, as that user.
as() {
  local u=$1
  shift
  ip netns exec "$LAB_CLI" runuser -u "$u" -- env -i HOME="$LAB_DIR/$u" PATH=/usr/bin:/bin LANG=C.UTF-8 \
    XDG_CONFIG_HOME="$LAB_DIR/$u/.config" XDG_CACHE_HOME="$LAB_DIR/$u/.cache" XDG_STATE_HOME="$LAB_DIR/$u/.local/state" \
    timeout 150 "$bin" "$@"
}

# as_client USER ARGS...: service_clients.py (hostile clients) as that user.
as_client() {
  local u=$1
  shift
  ip netns exec "$LAB_CLI" runuser -u "$u" -- timeout 150 python3 "$here/service_clients.py" "$@"
}

# The service as systemd would run it, by hand: its own /var/lib (the
# machine folder), the unit's umask, no memory both writable and executable
# (the kernel's PR_SET_MDWE, what MemoryDenyWriteExecute= asks for) and a
# bounded life.
_mdwe='import ctypes, os, sys
if ctypes.CDLL(None).prctl(65, 1, 0, 0, 0) != 0:  # PR_SET_MDWE, PR_MDWE_REFUSE_EXEC_GAIN
    print("lab: this kernel has no PR_SET_MDWE; the service runs without it", file=sys.stderr)
os.execvp(sys.argv[1], sys.argv[1:])'
start_service() {
  rm -f /run/marlo/marlo.sock
  ip netns exec "$LAB_CLI" unshare --mount --propagation private \
    sh -c 'umask 077 && mount --bind "$0" /var/lib && exec python3 -c "$2" timeout --foreground 600 "$1" service' \
    "$LAB_DIR/svc-varlib" "$bin" "$_mdwe" \
    >>"$LAB_DIR/service.log" 2>&1 &
  svc=$!
  local i
  for i in $(seq 1 200); do [ -S /run/marlo/marlo.sock ] && return 0; kill -0 "$svc" 2>/dev/null || break; sleep 0.05; done
  echo "the service did not start:"; cat "$LAB_DIR/service.log"; return 1
}

# The service's own process (start_service's is the unshare/timeout chain).
service_pid() {
  local p=$svc c
  while c=$(pgrep -P "$p" | head -1) && [ -n "$c" ]; do p=$c; done
  echo "$p"
}

stop_service() {
  [ -n "$svc" ] || return 0
  kill "$svc" 2>/dev/null
  wait "$svc" 2>/dev/null
  svc=
}
