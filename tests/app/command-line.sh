#!/bin/sh
# The command line of the built program, one case a run:
#
#   command-line.sh CASE ULMIDO VERSION
#
# --help, --version and every refusal but one of Qt's own are answered before Qt starts, so these
# cases run with the X11 platform and no display at all: a program that opened its window system
# would fail there.
set -u
case_name="$1"
ulmido="$2"
version="$3"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
out="$scratch/stdout"
err="$scratch/stderr"

run_without_display() {
    (cd "$scratch" && env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb "$ulmido" "$@") \
        >"$out" 2>"$err"
    status=$?
}

# The window asked for with QT_QPA_PLATFORM set to $1 ("-": unset) and no display at all.
run_on_platform_without_display() {
    platform="$1"
    shift
    mkdir -p -m 700 "$scratch/runtime"
    if [ "$platform" = - ]; then
        (cd "$scratch" && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
            XDG_RUNTIME_DIR="$scratch/runtime" "$ulmido" "$@") >"$out" 2>"$err"
    else
        (cd "$scratch" && env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM="$platform" \
            XDG_RUNTIME_DIR="$scratch/runtime" "$ulmido" "$@") >"$out" 2>"$err"
    fi
    status=$?
}

# No display: status 1 and one line that names what is missing and where to go instead.
expect_no_display() {
    expect_status 1
    expect_empty "$out"
    [ "$(cat "$err")" = "ulmido: Brak ekranu dla okna ($1); bez okna działa ulmido-cli" ] \
        || fail "expected exactly the line about the missing display"
}

run_offscreen() {
    # A runtime folder of its own, so that Qt has nothing to say about a missing one.
    mkdir -m 700 "$scratch/runtime"
    (cd "$scratch" && env QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$scratch/runtime" \
        "$ulmido" "$@") >"$out" 2>"$err"
    status=$?
}

fail() {
    echo "FAIL $case_name: $*"
    echo "--- exit status $status"
    echo "--- standard output"
    cat "$out"
    echo "--- standard error"
    cat "$err"
    exit 1
}

expect_status() { [ "$status" -eq "$1" ] || fail "exit status $status, expected $1"; }
expect_empty() { [ ! -s "$1" ] || fail "$1 is not empty"; }
expect_line() { grep -qxF -- "$2" "$1" || fail "no line '$2' in $1"; }
expect_text() { grep -qF -- "$2" "$1" || fail "no '$2' in $1"; }

# A refusal: status 2, the reason on standard error with the way to the help, in one line.
expect_refusal() {
    expect_status 2
    expect_empty "$out"
    expect_line "$err" "$ulmido: $1 (see $ulmido --help)"
    [ "$(wc -l <"$err")" -eq 1 ] || fail "more than the reason on standard error"
}

case "$case_name" in
help)
    run_without_display --help
    expect_status 0
    expect_empty "$err"
    expect_line "$out" "Usage: $ulmido [OPTION]..."
    for option in "--address ADDR" "--capture FILE" "--capture-dir DIR" "--pane-lines N" \
        "-h, --help" "--version" "(default 192.0.2.1)"; do
        expect_text "$out" "$option"
    done
    ;;
short-help)
    run_without_display -h
    expect_status 0
    expect_empty "$err"
    expect_line "$out" "Usage: $ulmido [OPTION]..."
    ;;
version)
    run_without_display --version
    expect_status 0
    expect_empty "$err"
    [ "$(cat "$out")" = "ulmido $version" ] || fail "expected exactly 'ulmido $version'"
    ;;
unknown-option)
    run_without_display --bogus
    expect_refusal "unknown option: --bogus"
    ;;
unknown-option-beside-help)
    run_without_display --help --bogus
    expect_refusal "unknown option: --bogus"
    ;;
unknown-one-dash-option)
    # Not Qt's either: refused before Qt starts, which without a display would abort.
    run_without_display -x
    expect_refusal "unknown option: -x"
    ;;
unknown-one-dash-option-offscreen)
    run_offscreen -platform offscreen -notaqtoption
    expect_refusal "unknown option: -notaqtoption"
    ;;
qt-options-without-display)
    # Qt's own options are taken as Qt's before Qt starts; --version needs no display.
    run_without_display -platform offscreen -style Fusion -stylesheet=look.qss -reverse \
        -geometry 600x400 -qwindowtitle Ulmido --version
    expect_status 0
    expect_empty "$err"
    [ "$(cat "$out")" = "ulmido $version" ] || fail "expected exactly 'ulmido $version'"
    ;;
qt-option-without-value)
    run_without_display -style
    expect_refusal "option -style needs a value"
    ;;
missing-value)
    run_without_display --address
    expect_refusal "option --address needs a value"
    ;;
both-captures)
    run_without_display --capture a.pcap --capture-dir .
    expect_refusal "give either --capture or --capture-dir, not both"
    ;;
bad-pane-lines)
    run_without_display --pane-lines 0
    expect_refusal "option --pane-lines needs a whole number of lines from 1 to 1000000000: 0"
    ;;
stray-argument)
    run_without_display 10.0.0.5
    expect_refusal "unknown argument: 10.0.0.5"
    ;;
left-over-by-qt)
    # An X11 option of Qt's goes to Qt; on another platform Qt does not take it, and it is
    # refused once Qt has started.
    run_offscreen -geometry 600x400
    expect_refusal "unknown argument: -geometry"
    ;;
no-display-x11)
    run_on_platform_without_display xcb
    expect_no_display "zmienna DISPLAY nie jest ustawiona"
    ;;
no-display-wayland)
    run_on_platform_without_display wayland
    expect_no_display "zmienna WAYLAND_DISPLAY nie jest ustawiona"
    ;;
no-display-either)
    # Qt's own choice, or a list of platforms tried in turn: either display would do.
    for platform in - "wayland;xcb"; do
        run_on_platform_without_display "$platform"
        expect_no_display "zmienne DISPLAY i WAYLAND_DISPLAY nie są ustawione"
    done
    ;;
no-display-needed)
    # A platform that needs no display starts Qt: here Qt's own option is then refused.
    for platform in offscreen - xcb; do
        run_on_platform_without_display "$platform" -platform offscreen -geometry 600x400
        expect_refusal "unknown argument: -geometry"
    done
    ;;
*)
    echo "unknown case $case_name"
    exit 1
    ;;
esac
echo "ok   $case_name"
