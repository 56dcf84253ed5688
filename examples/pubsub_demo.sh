#!/usr/bin/env bash
# The publish-subscribe demo: starts the stand-in message server on a free loopback port,
# starts the subscriber and waits for its "ready", runs the publisher, shows what the
# subscriber received, stops the server, and fails when a message is missing.
#
#   pubsub_demo.sh RERIDIRA PUBLISHER SUBSCRIBER [COUNT]
set -euo pipefail

if [ $# -lt 3 ]; then
    echo "usage: $0 reridira publisher subscriber [count]" >&2
    exit 2
fi
reridira=$1
publisher=$2
subscriber=$3
count=${4:-10}
subject=demo/news
wait_seconds=30

work=$(mktemp -d "${TMPDIR:-/tmp}/pubsub_demo.XXXXXX")
server_pid=
subscriber_pid=
cleanup() {
    # Closing the control input stops the server.
    exec 3>&- 2>/dev/null || true
    [ -n "$subscriber_pid" ] && kill "$subscriber_pid" 2>/dev/null || true
    [ -n "$server_pid" ] && wait "$server_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "pubsub demo: $*" >&2
    for log in "$work"/*.err; do
        [ -s "$log" ] && { echo "--- $(basename "$log")" >&2; cat "$log" >&2; }
    done
    exit 1
}

# The server's control channel: its input is held open here, its answers come on a fifo.
mkfifo "$work/control" "$work/answers" "$work/subscriber"
"$reridira" --host 127.0.0.1 --port 0 --control <"$work/control" >"$work/answers" \
    2>"$work/server.err" &
server_pid=$!
exec 3>"$work/control" 4<"$work/answers"
read -r -t "$wait_seconds" -u 4 banner || fail "the server did not start"
set -- $banner
[ "${1:-} ${2:-}" = "reridira listening" ] || fail "unexpected server banner: $banner"
server="tcp:127.0.0.1:$3"
echo "reridira listening on $server"

"$subscriber" "$server" "$subject" "$count" >"$work/subscriber" 2>"$work/subscriber.err" &
subscriber_pid=$!
exec 5<"$work/subscriber"
# The library's own notices may come first.
while :; do
    read -r -t "$wait_seconds" -u 5 line || fail "the subscriber did not get ready"
    [ "$line" = "ready" ] && break
    echo "  $line"
done
echo "subscriber ready"

"$publisher" "$server" "$subject" "$count" 2>"$work/publisher.err" || fail "the publisher failed"

# What the subscriber prints until it ends.
received=()
while read -r -t "$wait_seconds" -u 5 line; do
    echo "  $line"
    [[ "$line" == *" message "*" of "* ]] && received+=("$line")
done
status=0
wait "$subscriber_pid" || status=$?
subscriber_pid=
[ "$status" -eq 0 ] || fail "the subscriber ended with status $status"

# Every message once and in order.
for ((i = 1; i <= count; i++)); do
    expected="message $i of $count"
    [[ "${received[$((i - 1))]:-}" == *" $expected" ]] || fail "missing: $expected"
done

echo "quit" >&3
exec 3>&-
wait "$server_pid" || fail "the server ended with an error"
server_pid=
echo "pubsub demo done: $count messages"
