# Shared part of the end-to-end checks: the real program under its own Xvfb,
# driven by real key presses through xdotool. Each check sources this file,
# calls e2e_begin with its arguments and then uses the e2e_* functions; any
# failure ends the check with a message and a non-zero status, and the exit
# trap takes down whatever was started.
#
# Without a window manager nothing moves the keyboard focus, so every key is
# sent only after the target window has been given the focus and holds it.
# What the program shows is read back as a digest of the main window's pixels:
# the same entry in the same state gives the same digest.
#
# E2E_KEEP=1 keeps the check's folder (logs, and failure.png of the window
# on a failure); E2E_PYTHON names the Python 3 to use.

# shellcheck shell=bash

E2E_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# The open dialog's caption, as the program sets it.
E2E_DIALOG_TITLE='Open Book'
# Seconds granted to anything the program is waited for.
E2E_LIMIT=15

E2E_NAME=
E2E_TMP=
BRANCHBOOK=
XVFB_PID=
PROGRAM_PID=
PROGRAM_STATUS=
MAIN_WINDOW=
VIEW=
BOOK=

e2e_note() {
    printf '%s: %s\n' "$E2E_NAME" "$*"
}

e2e_fail() {
    printf '%s: FAIL: %s\n' "$E2E_NAME" "$*" >&2
    if [[ -n $E2E_TMP && -s $E2E_TMP/program.log ]]; then
        printf '%s: the program printed:\n' "$E2E_NAME" >&2
        tail -n 40 "$E2E_TMP/program.log" >&2
    fi
    if [[ -n $MAIN_WINDOW && -n ${DISPLAY:-} && ${E2E_KEEP:-} == 1 ]]; then
        "$E2E_PYTHON" "$E2E_DIR/xwin.py" digest "$MAIN_WINDOW" "$E2E_TMP/failure.png" \
            >/dev/null 2>&1 || true
    fi
    exit 1
}

# True while the process runs; a zombie has ended.
e2e_process_runs() {
    local state
    state=$(ps -o stat= -p "$1" 2>/dev/null) || return 1
    [[ -n $state && $state != Z* ]]
}

e2e_stop_process() {
    local pid=$1 tries
    e2e_process_runs "$pid" || return 0
    kill -TERM "$pid" 2>/dev/null || return 0
    for ((tries = 0; tries < 30; tries++)); do
        e2e_process_runs "$pid" || return 0
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
}

e2e_cleanup() {
    local status=$?
    if [[ -n $PROGRAM_PID ]]; then
        e2e_stop_process "$PROGRAM_PID"
        wait "$PROGRAM_PID" 2>/dev/null || true
    fi
    if [[ -n $XVFB_PID ]]; then
        e2e_stop_process "$XVFB_PID"
        wait "$XVFB_PID" 2>/dev/null || true
    fi
    if [[ -n $E2E_TMP ]]; then
        if [[ ${E2E_KEEP:-} == 1 ]]; then
            printf '%s: kept %s\n' "$E2E_NAME" "$E2E_TMP" >&2
        else
            rm -rf -- "$E2E_TMP"
        fi
    fi
    exit "$status"
}

# e2e_begin NAME BRANCHBOOK: checks the tools, makes the check's own folder
# and environment and sets the exit trap.
e2e_begin() {
    E2E_NAME=$1
    BRANCHBOOK=${2:-}
    [[ -n $BRANCHBOOK && -x $BRANCHBOOK ]] ||
        e2e_fail "usage: bash $E2E_NAME.sh PATH-OF-BRANCHBOOK (got '${BRANCHBOOK}')"
    BRANCHBOOK=$(cd "$(dirname "$BRANCHBOOK")" && pwd)/$(basename "$BRANCHBOOK")
    [[ -n ${EXAMPLES_DIR:-} && -f $EXAMPLES_DIR/forest.txt ]] ||
        e2e_fail "EXAMPLES_DIR must name the folder of the sample books (got '${EXAMPLES_DIR:-}')"
    # pyenv's shim costs a quarter second a call, and the window is read often.
    E2E_PYTHON=${E2E_PYTHON:-$(command -v /usr/bin/python3 || command -v python3 || true)}
    local tool
    for tool in Xvfb xdotool ps timeout cmp "$E2E_PYTHON"; do
        command -v "$tool" >/dev/null || e2e_fail "needs '$tool', which is not installed"
    done

    trap e2e_cleanup EXIT
    trap 'exit 130' INT TERM HUP
    E2E_TMP=$(mktemp -d "${TMPDIR:-/tmp}/$E2E_NAME.XXXXXX")
    chmod 0700 "$E2E_TMP"
    mkdir -m 0700 "$E2E_TMP/home" "$E2E_TMP/config" "$E2E_TMP/runtime"
    export HOME=$E2E_TMP/home XDG_CONFIG_HOME=$E2E_TMP/config XDG_RUNTIME_DIR=$E2E_TMP/runtime
    # Any desktop hint makes Qt offer that desktop's own dialog, which
    # xdotool cannot reach the way a user does.
    unset XDG_CURRENT_DESKTOP QT_QPA_PLATFORMTHEME DESKTOP_SESSION KDE_FULL_SESSION \
        GNOME_DESKTOP_SESSION_ID QT_STYLE_OVERRIDE XAUTHORITY
    export QT_QPA_PLATFORM=xcb LC_ALL=C.UTF-8
}

# Waits up to E2E_LIMIT seconds for the command to succeed; fails with the
# description otherwise.
e2e_wait_for() {
    local description=$1
    shift
    local deadline=$((SECONDS + E2E_LIMIT))
    until "$@"; do
        ((SECONDS < deadline)) || e2e_fail "timed out waiting for $description"
        sleep 0.05
    done
}

e2e_display_number_written() {
    e2e_process_runs "$XVFB_PID" || e2e_fail "Xvfb ended: $(tail -n 5 "$E2E_TMP/xvfb.log")"
    grep -q '^[0-9][0-9]*$' "$E2E_TMP/display"
}

# Starts an X server on the first free display: Xvfb picks and locks it
# itself, so checks running side by side never share one.
e2e_start_xvfb() {
    : >"$E2E_TMP/display"
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset \
        3>"$E2E_TMP/display" </dev/null >"$E2E_TMP/xvfb.log" 2>&1 &
    XVFB_PID=$!
    e2e_wait_for "Xvfb to start" e2e_display_number_written
    DISPLAY=":$(head -n 1 "$E2E_TMP/display")"
    export DISPLAY
    # The pointer stays off the window, so that no hover changes what it shows.
    xdotool mousemove 1020 765
}

# Starts the program in the check's folder (the open dialog starts there)
# and sets PROGRAM_PID and MAIN_WINDOW.
e2e_start_program() {
    [[ -z $PROGRAM_PID ]] || e2e_fail "the program is started twice"
    (cd "$E2E_TMP" && exec "$BRANCHBOOK") </dev/null >>"$E2E_TMP/program.log" 2>&1 &
    PROGRAM_PID=$!
    PROGRAM_STATUS=
    MAIN_WINDOW=$(timeout "$E2E_LIMIT" xdotool search --sync --onlyvisible --pid "$PROGRAM_PID" |
        head -n 1) || true
    [[ -n $MAIN_WINDOW ]] || e2e_fail "the program showed no window"
}

e2e_require_running() {
    e2e_process_runs "$PROGRAM_PID" && return 0
    local status=0
    wait "$PROGRAM_PID" || status=$?
    PROGRAM_PID=
    e2e_fail "the program ended unexpectedly, exit status $status"
}

e2e_window_has_focus() {
    [[ $(xdotool getwindowfocus 2>/dev/null) == "$1" ]]
}

e2e_focus() {
    e2e_window_has_focus "$1" && return 0
    e2e_require_running
    timeout "$E2E_LIMIT" xdotool windowfocus --sync "$1" ||
        e2e_fail "window $1 did not take the keyboard focus"
    e2e_window_has_focus "$1" || e2e_fail "window $1 lost the keyboard focus at once"
}

# e2e_key WINDOW KEY...: real key presses into the window.
e2e_key() {
    local window=$1
    shift
    e2e_focus "$window"
    xdotool key "$@"
}

# e2e_type WINDOW TEXT: the text typed key by key into the window.
e2e_type() {
    e2e_focus "$1"
    xdotool type --delay 5 -- "$2"
}

# Sets VIEW to the digest of what the main window shows now.
e2e_read_view() {
    e2e_require_running
    VIEW=$("$E2E_PYTHON" "$E2E_DIR/xwin.py" digest "$MAIN_WINDOW") ||
        e2e_fail "the main window could not be read"
}

# e2e_wait_view_change DESCRIPTION OLD...: waits until the main window shows
# something that is none of the old views and stays so (a repaint may come in
# parts); sets VIEW to it.
e2e_wait_view_change() {
    local description=$1
    shift
    local deadline=$((SECONDS + E2E_LIMIT)) last='' old fresh
    while :; do
        e2e_read_view
        fresh=1
        for old in "$@"; do
            [[ $VIEW == "$old" ]] && fresh=0
        done
        if ((fresh)); then
            [[ $VIEW == "$last" ]] && return 0
            last=$VIEW
        else
            last=
        fi
        ((SECONDS < deadline)) || e2e_fail "the view did not change: $description"
        sleep 0.05
    done
}

# e2e_wait_view DESCRIPTION EXPECTED: waits until the main window shows the
# expected view.
e2e_wait_view() {
    local deadline=$((SECONDS + E2E_LIMIT))
    while :; do
        e2e_read_view
        [[ $VIEW == "$2" ]] && return 0
        ((SECONDS < deadline)) || e2e_fail "the window does not show $1"
        sleep 0.05
    done
}

e2e_dialog_window() {
    xdotool search --all --onlyvisible --pid "$PROGRAM_PID" --name "^$E2E_DIALOG_TITLE\$" |
        head -n 1
}

e2e_dialog_gone() {
    e2e_require_running
    [[ -z $(e2e_dialog_window) ]]
}

# e2e_open_book PATH: opens the book as a user does: Ctrl+O, the path typed
# into the dialog's file name field, Return. Returns once the dialog is gone
# and the main window has the focus again; the caller waits for the view.
e2e_open_book() {
    local path=$1 dialog
    e2e_key "$MAIN_WINDOW" ctrl+o
    dialog=$(timeout "$E2E_LIMIT" xdotool search --sync --all --onlyvisible \
        --pid "$PROGRAM_PID" --name "^$E2E_DIALOG_TITLE\$" | head -n 1) || true
    [[ -n $dialog ]] || e2e_fail "Ctrl+O showed no '$E2E_DIALOG_TITLE' dialog"
    e2e_type "$dialog" "$path"
    e2e_key "$dialog" Return
    e2e_wait_for "the open dialog to close after Return" e2e_dialog_gone
    # The focus went with the dialog: nothing hands it back without a
    # window manager.
    e2e_focus "$MAIN_WINDOW"
}

e2e_program_ended() {
    ! e2e_process_runs "$PROGRAM_PID"
}

# e2e_wait_exit DESCRIPTION: waits for the program to end and sets
# PROGRAM_STATUS to its exit status.
e2e_wait_exit() {
    e2e_wait_for "the program to end after $1" e2e_program_ended
    PROGRAM_STATUS=0
    wait "$PROGRAM_PID" || PROGRAM_STATUS=$?
    PROGRAM_PID=
    MAIN_WINDOW=
}

# e2e_expect_exit_zero DESCRIPTION: the program ends, with status 0.
e2e_expect_exit_zero() {
    e2e_wait_exit "$1"
    ((PROGRAM_STATUS == 0)) || e2e_fail "exit status $PROGRAM_STATUS after $1, not 0"
}

# The window still there, on screen, and the program running.
e2e_require_window_shown() {
    e2e_require_running
    xdotool search --onlyvisible --pid "$PROGRAM_PID" | grep -qx "$MAIN_WINDOW" ||
        e2e_fail "the main window is gone while the program runs"
}

# e2e_request_close WINDOW: the close request a window manager sends when
# the user clicks the window's close button.
e2e_request_close() {
    "$E2E_PYTHON" "$E2E_DIR/xwin.py" close "$1" || e2e_fail "could not ask window $1 to close"
}

# e2e_copy_book NAME: sets BOOK to a fresh copy of a sample book in the
# check's folder.
e2e_copy_book() {
    BOOK=$E2E_TMP/$1
    cp -- "$EXAMPLES_DIR/$1" "$BOOK"
}
