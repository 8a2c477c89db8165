#!/bin/sh
# The part of scripts/test-real-device that runs inside the test machine, as
# root right after boot: SRC and BUILD are the shared source and build trees.
# Prints one "RESULT PASS|FAIL <step>" line per step and a summary; the exit
# status is the number of failed steps.
SRC=$1
BUILD=$2
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
export HOME=/root LANG=C.UTF-8
RUN=/run/tavrix
G=/sys/kernel/config/usb_gadget/tavrix
EMU=$BUILD/emulator/tavrix-token-emulator
USBTOKEN=$BUILD/emulator/tavrix-usb-token
CTL=$BUILD/cli/tavrixctl
PROBE=$BUILD/tests/realdevice/tavrix-device-probe
OWNER=owner
T0=$(cut -d. -f1 /proc/uptime)
FAILED=0
PASSED=0

note() { echo "[guest $(( $(cut -d. -f1 /proc/uptime) - T0 ))s] $*"; }
stepped() { cut -d. -f1 /proc/uptime > $RUN/last-step; }
pass() { echo "RESULT PASS $*"; PASSED=$((PASSED + 1)); stepped; }
fail() { echo "RESULT FAIL $(echo "$*" | tr '\n' '|')"; FAILED=$((FAILED + 1)); stepped; }
# as_owner CMD...: the command as the unprivileged owner, in a fresh login-less environment.
# Each is cut off after STEP_TIMEOUT seconds, so a hang is a failed step with
# its diagnostics, not a silent machine.
STEP_TIMEOUT=120
as_owner() {
    timeout -k 5 $STEP_TIMEOUT runuser -u "$OWNER" -- env HOME=/home/$OWNER XDG_RUNTIME_DIR=/run/user/1000 "$@"
}
# Our token's SCSI generic nodes, one per line.
token_nodes() {
    for d in /sys/class/scsi_generic/sg*; do
        [ -e "$d" ] || continue
        usb=$(readlink -f "$d/device")
        while [ "$usb" != / ] && [ ! -f "$usb/idVendor" ]; do usb=$(dirname "$usb"); done
        [ -f "$usb/idVendor" ] && [ "$(cat "$usb/idVendor")" = "$VID" ] && [ "$(cat "$usb/idProduct")" = "$PID" ] \
            && echo "/dev/$(basename "$d")"
    done
}
# wait_nodes N SECONDS: until exactly N nodes of the token exist and udev is done.
wait_nodes() {
    i=0
    while [ $i -lt $(( $2 * 5 )) ]; do
        udevadm settle -t 5 2>/dev/null
        [ "$(token_nodes | wc -l)" -eq "$1" ] && return 0
        sleep 0.2
        i=$((i + 1))
    done
    return 1
}
summary() {
    echo "SUMMARY $PASSED passed, $FAILED failed ($(( $(cut -d. -f1 /proc/uptime) - T0 ))s in the guest)"
    exit "$FAILED"
}
fatal() { fail "$*"; [ -f $RUN/usb.err ] && sed 's/^/  responder: /' $RUN/usb.err | tail -20; summary; }

mkdir -p $RUN /run/user/1000 && chmod 700 $RUN && chown 1000:1000 /run/user/1000 && chmod 700 /run/user/1000
hostname tavrix-guest
stepped
# A step that stalls for a minute (a command stuck in the kernel outlives its
# timeout) gets the blocked tasks and the responder's last commands printed.
(
    while sleep 15; do
        if [ $(( $(cut -d. -f1 /proc/uptime) - $(cat $RUN/last-step) )) -gt 60 ] && [ ! -e $RUN/dumped ]; then
            touch $RUN/dumped
            echo "WATCHDOG: no step ended for 60 s; blocked tasks and the responder's last commands follow"
            echo w > /proc/sysrq-trigger
            tail -n 15 $RUN/usb.err 2>/dev/null | sed 's/^/  responder: /'
            dmesg | tail -n 30 | sed 's/^/  kernel: /'
        fi
    done
) &

# udev with our rule. uaccess gives the seat's user an ACL through logind,
# which this bare machine does not run: a guest-only rule stands in for it
# and gives the group of the seat user what the uaccess tag asks for.
note "starting udev"
mkdir -p /run/udev/rules.d
cp "$BUILD/packaging/60-tavrix-token.rules" /run/udev/rules.d/ || fatal "udev rule: not in the build tree"
cat > /run/udev/rules.d/79-test-seat.rules <<'RULE'
SUBSYSTEM=="scsi_generic", TAG=="uaccess", GROUP="tokenseat", MODE="0660"
RULE
/lib/systemd/systemd-udevd --daemon || fatal "systemd-udevd"
udevadm trigger --action=add >/dev/null 2>&1
udevadm settle -t 30

# The gadget: dummy_hcd joins it to this machine's own USB host.
note "setting up the gadget"
set -- $("$USBTOKEN" usb-id)
VID=$1 PID=$2
modprobe dummy_hcd && modprobe libcomposite && modprobe sg || fatal "kernel modules"
mountpoint -q /sys/kernel/config || mount -t configfs none /sys/kernel/config
mkdir -p $G/strings/0x409 $G/configs/c.1/strings/0x409 $G/functions/ffs.tavrix || fatal "configfs gadget"
echo 0x$VID > $G/idVendor
echo 0x$PID > $G/idProduct
echo 0x0200 > $G/bcdUSB
echo "Tavrix" > $G/strings/0x409/manufacturer
echo "Tavrix token" > $G/strings/0x409/product
echo "VM0001" > $G/strings/0x409/serialnumber
echo "Token" > $G/configs/c.1/strings/0x409/configuration
echo 100 > $G/configs/c.1/MaxPower
ln -s $G/functions/ffs.tavrix $G/configs/c.1/
mkdir -p /dev/ffs-tavrix
mount -t functionfs tavrix /dev/ffs-tavrix || fatal "functionfs mount"
UDC=$(ls /sys/class/udc | head -n 1)
[ -n "$UDC" ] || fatal "no UDC from dummy_hcd"

SERIAL=$(printf '1234\n87654321\n' | "$EMU" provision --state $RUN/token.state --name "VM token" | awk '{print $3}')
[ -n "$SERIAL" ] || fatal "token provisioning"
"$USBTOKEN" serve --state $RUN/token.state --ffs /dev/ffs-tavrix --udc-file $G/UDC --udc "$UDC" --trace \
    > $RUN/usb.out 2> $RUN/usb.err &
USBPID=$!
i=0
until grep -q ready $RUN/usb.out 2>/dev/null; do
    sleep 0.2; i=$((i + 1))
    [ $i -lt 100 ] && kill -0 $USBPID 2>/dev/null || fatal "responder start"
done
echo "$UDC" > $G/UDC || fatal "binding the gadget to $UDC"
if wait_nodes 4 60; then pass "4 SCSI generic nodes of $VID:$PID after plugging into $UDC"; else
    fatal "SCSI generic nodes: $(token_nodes | wc -l) of 4 appeared"; fi
NODE=$(token_nodes | head -n 1)
note "token $SERIAL on $(token_nodes | tr '\n' ' ')"

# The rule matched the real device and the node is the seat user's.
if udevadm info -q property -n "$NODE" | grep -q '^TAGS=.*:uaccess:' \
    && [ "$(stat -c %G:%a "$NODE")" = tokenseat:660 ]; then pass "udev rule tags $NODE for the seat"; else
    fail "udev rule: $(udevadm info -q property -n "$NODE" | grep TAGS) $(stat -c %G:%a "$NODE")"; fi

out=$(as_owner "$CTL" list 2>&1)
if echo "$out" | grep -qi "$SERIAL"; then pass "tavrixctl list finds the token"; else
    fail "tavrixctl list: $out"; fi
out=$(as_owner "$CTL" info --json 2>&1)
if echo "$out" | grep -qi "$SERIAL" && echo "$out" | grep -q '"firmware"'; then pass "tavrixctl info --json"; else
    fail "tavrixctl info --json: $out"; fi
out=$(as_owner "$CTL" ping 2>&1)
if [ $? -eq 0 ]; then pass "tavrixctl ping"; else fail "tavrixctl ping: $out"; fi
out=$(printf '87654321\n' | as_owner "$CTL" events --pin-fd 0 2>&1)
if [ $? -eq 0 ]; then pass "tavrixctl events (administrator PIN, record list)"; else fail "tavrixctl events: $out"; fi

# A refusal's token status travels back in the sense data: a wrong PIN.
out=$(printf '9999\n' | as_owner "$PROBE" stream 4096 2>&1)
if echo "$out" | grep -q "wrong pin"; then pass "wrong PIN reported through the sense data"; else
    fail "wrong PIN: $out"; fi

# A stream through SG_IO: 1 MiB in 64 KiB blocks, encrypted and decrypted back.
out=$(printf '1234\n' | as_owner "$PROBE" stream 1048576 2>&1)
if echo "$out" | grep -q "ciphertext differs, decrypted back"; then pass "random-key stream of 1 MiB decrypts back"; else
    fail "stream: $out"; fi

# tavrixctl's file transactions through SG_IO: a small tree encrypted with a
# random key and decrypted back.
W=/home/$OWNER/files
as_owner mkdir -p $W/plain/tree/sub
as_owner sh -c "head -c 300000 /dev/urandom > $W/plain/tree/b.bin; echo hello > $W/plain/tree/a.txt; \
    head -c 70000 /dev/urandom > $W/plain/tree/sub/c.bin"
out=$(cd $W && printf '1234\n' | as_owner "$CTL" encrypt --key random --out $W/enc --recursive --pin-fd 0 plain/tree 2>&1 \
    && printf '1234\n' | as_owner "$CTL" decrypt --key random --out $W/dec --recursive --pin-fd 0 enc/tree 2>&1 \
    && diff -r $W/plain/tree $W/dec/tree 2>&1 && ! cmp -s $W/plain/tree/b.bin $W/enc/tree/b.bin.crypt)
if [ $? -eq 0 ]; then pass "tavrixctl encrypt and decrypt a file tree back"; else fail "tavrixctl encrypt/decrypt: $out"; fi

# Unplug and plug through the UDC, seen by the device model.
as_owner "$PROBE" watch 40 > $RUN/watch.out 2>&1 &
WATCH=$!
i=0
until grep -q "^added $SERIAL" $RUN/watch.out 2>/dev/null || [ $i -ge 100 ]; do sleep 0.2; i=$((i + 1)); done
echo "" > $G/UDC
wait_nodes 0 30 || fail "unplug: nodes stay"
i=0
until grep -q "^removed $SERIAL" $RUN/watch.out 2>/dev/null || [ $i -ge 100 ]; do sleep 0.2; i=$((i + 1)); done
echo "$UDC" > $G/UDC
wait_nodes 4 60 || fail "plug: nodes do not come back"
i=0
until [ "$(grep -c "^added $SERIAL mode firmware drives 4" $RUN/watch.out)" -ge 2 ] || [ $i -ge 150 ]; do
    sleep 0.2; i=$((i + 1)); done
kill $WATCH 2>/dev/null
wait $WATCH 2>/dev/null
if grep -q "^watching with udev" $RUN/watch.out && [ "$(grep -c "^added $SERIAL mode firmware drives 4" $RUN/watch.out)" -ge 2 ] \
    && grep -q "^removed $SERIAL" $RUN/watch.out; then
    pass "unplug and plug seen by the device list (udev monitor)"
else
    fail "hotplug: $(tr '\n' '|' < $RUN/watch.out)"
fi

# A mode restart: the token leaves the bus and comes back with one unit.
out=$(as_owner "$PROBE" reload loader 2>&1)
if echo "$out" | grep -q "reloaded $SERIAL mode loader drives 1" && wait_nodes 1 30; then
    pass "restart into loader mode shows 1 logical unit"; else fail "loader restart: $out / $(token_nodes | wc -l) nodes"; fi
out=$(as_owner "$CTL" info --json 2>&1)
if echo "$out" | grep -q '"loader"'; then pass "tavrixctl info in loader mode"; else fail "info in loader mode: $out"; fi
out=$(as_owner "$PROBE" reload firmware 2>&1)
if echo "$out" | grep -q "reloaded $SERIAL mode firmware drives 4" && wait_nodes 4 30; then
    pass "restart back into firmware mode shows 4 logical units"; else fail "firmware restart: $out"; fi

# Without the seat's access the node is refused by the kernel, and tavrixctl
# says which node and which rule instead of finding no token.
NODE=$(token_nodes | head -n 1)
for n in $(token_nodes); do chgrp disk "$n"; done
out=$(as_owner "$CTL" list 2>&1)
rc=$?
udevadm trigger --action=change --subsystem-match=scsi_generic
udevadm settle -t 10
if [ $rc -ne 0 ] && echo "$out" | grep -q "found at $NODE, but this user may not open it"; then
    pass "a node the user may not open is named with the udev rule"; else fail "inaccessible node: rc $rc: $out"; fi

kill $USBPID 2>/dev/null
wait $USBPID 2>/dev/null
if [ $FAILED -gt 0 ]; then
    sed 's/^/  responder: /' $RUN/usb.err | tail -60
    dmesg | grep -iE "usb|scsi|sd |sg" | tail -40 | sed 's/^/  kernel: /'
fi
summary
