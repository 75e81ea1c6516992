#!/usr/bin/env bash
# End to end, the case a retransmitting terminal is brought in for: the real Ulmido records
# (--capture) a terminal that reports from port 9000 while Ulmido answers at its "Port terminala",
# 8024, where nothing listens. The terminal never gets an answer; the record must say so: tshark
# with the dissector shows each report unacknowledged, with a warning naming both ports on the
# report and on the answer, and the retransmission flagged; `ulmido-terminal decode` says the
# same. The namespaces and Ulmido come from e2e.sh.
#
#   wrong-port-recording.sh STATE ULMIDO SIMULATOR DISSECTOR
#
# DISSECTOR is the plugin ulmido.so. Needs root for the namespaces and tshark for the dissector;
# without either it exits 77 (skipped).
set -euo pipefail

readonly SKIP=77
state=$(readlink -f "$1")
ulmido=$2
simulator=$(readlink -f "$3")
dissector=$(readlink -f "$4")
e2e="$(dirname "$(readlink -f "$0")")/e2e.sh"
capture="$state/wrong-port.pcap"

fail()
{
    echo "FAILED: $*" >&2
    exit 1
}

if ! command -v tshark >/dev/null 2>&1; then
    echo "SKIPPED: tshark is not installed (scripts/deps.sh installs it)"
    exit $SKIP
fi
mkdir -p "$state"
rm -f "$capture"
home=$(mktemp -d)
trap '"$e2e" cleanup "$state" >/dev/null 2>&1 || true; rm -rf "$home"' EXIT

status=0
"$e2e" setup "$state" "$ulmido" "$simulator" --capture "$capture" || status=$?
[ $status -eq 0 ] || exit $status

# The terminal listens at port 9000, sends from there, waits 300 ms and retransmits once.
status=0
run=$("$e2e" run "$state" Y 8024 --listen 192.0.2.2:9000 --timeout 300 --retries 1 \
    event 03 130 102) || status=$?
echo "$run"
[ $status -eq 1 ] || fail "the simulator's status is $status, not 1 (never acknowledged)"
grep -q "never acknowledged" <<<"$run" || fail "the simulator did not report the report unacknowledged"

# Stopped with SIGTERM, Ulmido writes out everything it recorded.
"$e2e" cleanup "$state"
[ -s "$capture" ] || fail "Ulmido wrote no recording to $capture"

# tshark with the dissector and nothing else of this machine's set-up: the plugin in the personal
# plugin folder of a home of its own, tshark run as nobody when we are root (Wireshark loads no
# personal plugin for root); a copy installed in the global plugin folder is loaded anyway and
# cannot be loaded twice.
as_user=()
folders=$(HOME="$home" tshark -G folders 2>/dev/null)
global=$(sed -n 's/^Global Plugins:[[:space:]]*//p' <<<"$folders")
if [ -z "$global" ] || [ ! -f "$global/epan/ulmido.so" ]; then
    personal=$(sed -n 's/^Personal Plugins:[[:space:]]*//p' <<<"$folders")
    mkdir -p "$personal/epan"
    cp "$dissector" "$personal/epan/"
    if [ "$(id -u)" -eq 0 ]; then
        chmod -R a+rX "$home"
        chmod a+r "$capture"
        as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
    fi
fi
tshark_run()
{
    "${as_user[@]}" env HOME="$home" tshark -n -2 -r "$capture" "$@" 2>/dev/null
}

reports=$(tshark_run -Y 'ulmido.direction == 1 && udp.srcport == 9000' -T fields -e frame.number)
echo "tshark: reports from port 9000 in frames" $reports
[ "$(wc -w <<<"$reports")" -eq 2 ] || fail "tshark shows $(wc -w <<<"$reports") reports from port 9000, not 2"
acknowledged=$(tshark_run -Y 'ulmido.ack_in || ulmido.ack_of' -T fields -e frame.number)
[ -z "$acknowledged" ] || fail "tshark pairs frames $acknowledged as acknowledged"
retransmissions=$(tshark_run -Y 'ulmido.retransmission' -T fields -e frame.number)
[ "$(wc -w <<<"$retransmissions")" -eq 1 ] || fail "tshark flags retransmissions in frames: $retransmissions"
expert=$(tshark_run -q -z expert,warn)
echo "$expert"
for frame in $reports; do
    answer=$(tshark_run -Y "frame.number == $frame" -T fields -e ulmido.wrong_port_in)
    [ -n "$answer" ] || fail "tshark names no answer to another port for the report in frame $frame"
    grep -qF "Wrong port: answer sent to port 8024, report came from port 9000 (answer in frame $answer)" <<<"$expert" \
        || fail "no wrong-port warning on the report in frame $frame"
    grep -qF "Wrong port: answer sent to port 8024, report came from port 9000 (report in frame $frame)" <<<"$expert" \
        || fail "no wrong-port warning on the answer in frame $answer"
done
[ "$(grep -c "Not acknowledged in the capture" <<<"$expert")" -ge 1 ] || fail "no report is marked unacknowledged"

status=0
decoded=$("$simulator" decode "$capture") || status=$?
echo "$decoded"
# Its status says so too: 1, some report not acknowledged.
[ "$status" -eq 1 ] || fail "ulmido-terminal decode exits with $status, not 1, over unacknowledged reports"
[ "$(grep -c "=> NOT ACKNOWLEDGED: answer sent to port 8024, report came from port 9000" <<<"$decoded")" -eq 2 ] \
    || fail "ulmido-terminal decode does not show both reports unacknowledged for the wrong port"
if grep -q "acknowledged after" <<<"$decoded"; then
    fail "ulmido-terminal decode calls a report acknowledged"
fi
echo "ok   the wrong-port run is shown unacknowledged, with the warning, by tshark and by decode"
