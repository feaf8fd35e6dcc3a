#!/bin/sh
# Two private network namespaces joined by a veth pair, each with its own private D-Bus "system" bus and its own
# avahi-daemon, for the Bonjour tests. Nothing touches the host's network or bus.
#   sh mdns-netns.sh up   DIR     -> creates namespaces, buses, daemons (state in DIR)
#   sh mdns-netns.sh down DIR     -> kills what 'up' started (by PID) and removes namespaces
# Needs root, packages: avahi-daemon avahi-utils dbus-daemon iproute2.
set -eu
CMD=$1; DIR=$2
NSA=${NSA:-hcp-mdns-a}; NSB=${NSB:-hcp-mdns-b}
VA=${VA:-hcpva}; VB=${VB:-hcpvb}

write_bus_conf() { # $1 = socket path
cat <<XML
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
  </policy>
</busconfig>
XML
}

write_avahi_conf() { # $1 = host name, $2 = allowed interface
cat <<INI
[server]
host-name=$1
domain-name=local
use-ipv4=no
use-ipv6=yes
allow-interfaces=$2
enable-dbus=yes
ratelimit-interval-usec=1000000
ratelimit-burst=1000
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
publish-addresses=yes
[reflector]
enable-reflector=no
[rlimits]
INI
}

start_side() { # $1 = ns, $2 = iface, $3 = subdir, $4 = host name
  d=$DIR/$3; mkdir -p $d
  write_bus_conf $d/system_bus_socket > $d/bus.conf
  write_avahi_conf $4 $2 > $d/avahi.conf
  # private system bus (a filesystem socket, reachable from any namespace by path)
  dbus-daemon --config-file=$d/bus.conf --nofork --nopidfile --print-address=3 3>$d/bus.addr 2>$d/bus.log &
  echo $! > $d/bus.pid
  for i in $(seq 50); do [ -S $d/system_bus_socket ] && break; sleep 0.1; done
  # avahi-daemon in the namespace, with its own /run (pid file, socket) in a private mount namespace
  ip netns exec $1 unshare -m --propagation private sh -c "
      mount -t tmpfs tmpfs /run
      exec env DBUS_SYSTEM_BUS_ADDRESS=unix:path=$d/system_bus_socket \
        avahi-daemon -f $d/avahi.conf --no-chroot --no-drop-root --no-rlimits --no-proc-title --debug" \
      > $d/avahi.log 2>&1 &
  echo $! > $d/avahi.pid
}

case $CMD in
up)
  mkdir -p $DIR
  ip netns add $NSA; ip netns add $NSB
  ip link add $VA type veth peer name $VB
  ip link set $VA netns $NSA; ip link set $VB netns $NSB
  for p in "$NSA $VA" "$NSB $VB"; do set -- $p
    ip netns exec $1 sysctl -qw net.ipv6.conf.all.accept_dad=0 net.ipv6.conf.default.accept_dad=0
    ip netns exec $1 sysctl -qw net.ipv6.conf.$2.accept_dad=0
    ip netns exec $1 ip link set lo up
    ip netns exec $1 ip link set $2 multicast on up
  done
  sleep 1   # let the fe80:: link-local addresses appear
  start_side $NSA $VA a peer-a
  start_side $NSB $VB b peer-b
  for s in a b; do
    for i in $(seq 100); do grep -q 'Server startup complete' $DIR/$s/avahi.log && break; sleep 0.1; done
  done
  ;;
down)
  for s in a b; do for f in avahi bus; do
    [ -f $DIR/$s/$f.pid ] && kill $(cat $DIR/$s/$f.pid) 2>/dev/null || true
  done; done
  sleep 0.5
  ip netns del $NSA 2>/dev/null || true; ip netns del $NSB 2>/dev/null || true   # deleting a ns also deletes its veth end
  ;;
esac
