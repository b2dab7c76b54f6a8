#!/usr/bin/env bash
# Reading as a user does: a book opened through the dialog, links followed
# with the number keys, steps back with Backspace. Both sample books share
# one map (0 -> 1,2; 1 -> 3; 2 -> 3,4; 3 -> 5; 4 -> 5,1; 5 ends), so one walk
# fits both; the Persian one writes its links in Persian digits. An entry
# reached on two roads, or again by stepping back, must look the same.
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "$0")/lib.sh"
e2e_begin e2e_reading "$@"
e2e_start_xvfb
e2e_start_program

# walk_book NAME OLD-VIEW...: opens the sample book and walks it; the old
# views are what the window showed before, which no entry may look like.
walk_book() {
    local name=$1
    shift
    e2e_copy_book "$name"
    e2e_open_book "$BOOK"
    e2e_wait_view_change "$name: entry 0 after opening" "$@"
    local v0=$VIEW
    e2e_key "$MAIN_WINDOW" 2
    e2e_wait_view_change "$name: key 2 at entry 0 (to entry 2)" "$@" "$v0"
    local v2=$VIEW
    # Entry 2 has no fourth link, so 4 must do nothing and 2 go on to entry 4.
    e2e_key "$MAIN_WINDOW" 4 2
    e2e_wait_view_change "$name: keys 4 2 at entry 2 (to entry 4)" "$@" "$v0" "$v2"
    local v4=$VIEW
    e2e_key "$MAIN_WINDOW" BackSpace
    e2e_wait_view "$name: entry 2 after Backspace at entry 4" "$v2"
    e2e_key "$MAIN_WINDOW" BackSpace
    e2e_wait_view "$name: entry 0 after Backspace at entry 2" "$v0"
    # At the start there is nothing to go back to.
    e2e_key "$MAIN_WINDOW" BackSpace 1
    e2e_wait_view_change "$name: keys Backspace 1 at entry 0 (to entry 1)" \
        "$@" "$v0" "$v2" "$v4"
    local v1=$VIEW
    e2e_key "$MAIN_WINDOW" 1
    e2e_wait_view_change "$name: key 1 at entry 1 (to entry 3)" "$@" "$v0" "$v1" "$v2" "$v4"
    local v3=$VIEW
    e2e_key "$MAIN_WINDOW" BackSpace
    e2e_wait_view "$name: entry 1 after Backspace at entry 3" "$v1"
    e2e_key "$MAIN_WINDOW" BackSpace
    e2e_wait_view "$name: entry 0 after Backspace at entry 1" "$v0"
    e2e_key "$MAIN_WINDOW" 2
    e2e_wait_view "$name: entry 2 after key 2 at entry 0" "$v2"
    e2e_key "$MAIN_WINDOW" 1
    e2e_wait_view "$name: entry 3 after key 1 at entry 2" "$v3"
    # Entry 5 offers no link: 1 must do nothing, and Backspace lead to entry 3.
    e2e_key "$MAIN_WINDOW" 1
    e2e_wait_view_change "$name: key 1 at entry 3 (to entry 5)" \
        "$@" "$v0" "$v1" "$v2" "$v3" "$v4"
    e2e_key "$MAIN_WINDOW" 1 BackSpace
    e2e_wait_view "$name: entry 3 after keys 1 Backspace at entry 5" "$v3"
    e2e_require_window_shown
    e2e_note "$name: opened and walked, window up"
    WALKED_VIEWS=("$v0" "$v1" "$v2" "$v3" "$v4")
}

e2e_read_view
WALKED_VIEWS=()
walk_book forest.txt "$VIEW"
walk_book jangal.txt "${WALKED_VIEWS[@]}"
e2e_key "$MAIN_WINDOW" ctrl+q
e2e_expect_exit_zero "Ctrl+Q"
