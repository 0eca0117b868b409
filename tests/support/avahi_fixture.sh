#!/bin/bash
# A private D-Bus system bus and one avahi-daemon on it, for tests that need a
# real DNS-SD responder: loopback only, IPv4 only, never touching the host's
# own bus. avahi-daemon keeps its pid file and socket in one place per
# machine, so there is one such daemon at a time: starting waits (up to two
# minutes) for another checkout's daemon to go, under a lock so two starts
# never race.
#
#   avahi_fixture.sh start|stop|restart-daemon|stop-daemon|start-daemon DIR
#
# DIR holds the bus configuration, its socket (system_bus_socket) and pid.
# Tests reach the bus with DBUS_SYSTEM_BUS_ADDRESS=unix:path=DIR/system_bus_socket.
set -euo pipefail

command=$1
dir=$2
avahi_pid_file=/run/avahi-daemon/pid
lock=/tmp/qvo-avahi-fixture.lock
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$dir/system_bus_socket"

alive() { [ -s "$1" ] && kill -0 "$(cat "$1")" 2>/dev/null; }

# The daemon answers GetState with 2 (running) once its host name is
# established; until then browsing and publishing would fail.
wait_running() {
    for _ in $(seq 1 300); do
        if dbus-send --system --print-reply --dest=org.freedesktop.Avahi / \
            org.freedesktop.Avahi.Server.GetState 2>/dev/null | grep -q 'int32 2'; then
            return 0
        fi
        sleep 0.1
    done
    echo "avahi-daemon did not reach the running state" >&2
    return 1
}

# The daemons must not inherit the start lock's descriptor: they would hold
# the lock for their whole life and every other checkout's start would wait
# on it instead of on the daemon's pid.
start_daemon() {
    avahi-daemon -f "$dir/avahi-daemon.conf" --no-drop-root --no-chroot --no-rlimits -D 9>&-
    wait_running
}

stop_daemon() {
    if alive "$avahi_pid_file"; then
        local pid
        pid=$(cat "$avahi_pid_file")
        kill "$pid"
        for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
        kill -9 "$pid" 2>/dev/null || true
    fi
}

start() {
    mkdir -p "$dir"
    chmod 700 "$dir"
    cat >"$dir/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$dir/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="$(id -un)"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
CONF
    cat >"$dir/avahi-daemon.conf" <<CONF
[server]
use-ipv4=yes
use-ipv6=no
allow-interfaces=lo
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
CONF
    exec 9>"$lock"
    flock 9
    for _ in $(seq 1 1200); do alive "$avahi_pid_file" || break; sleep 0.1; done
    if alive "$avahi_pid_file"; then
        echo "another avahi-daemon still runs (pid $(cat "$avahi_pid_file"))" >&2
        exit 1
    fi
    rm -f "$dir/system_bus_socket"
    dbus-daemon --config-file="$dir/bus.conf" --fork --print-pid=3 3>"$dir/bus.pid" 9>&-
    start_daemon
}

stop() {
    stop_daemon
    if alive "$dir/bus.pid"; then kill "$(cat "$dir/bus.pid")"; fi
    rm -f "$dir/bus.pid"
}

case "$command" in
    start) start ;;
    stop) stop ;;
    stop-daemon) stop_daemon ;;
    start-daemon) start_daemon ;;
    restart-daemon) stop_daemon && start_daemon ;;
    *) echo "usage: $0 start|stop|stop-daemon|start-daemon|restart-daemon DIR" >&2; exit 2 ;;
esac
