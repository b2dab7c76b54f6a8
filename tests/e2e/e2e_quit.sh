#!/usr/bin/env bash
# Both ways out end the program with status 0 and ask nothing: the exit
# key, and the close request that a window manager's close button sends.
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "$0")/lib.sh"
e2e_begin e2e_quit "$@"
e2e_start_xvfb

e2e_start_program
e2e_key "$MAIN_WINDOW" ctrl+q
e2e_expect_exit_zero "Ctrl+Q"
e2e_note "Ctrl+Q ended the program with status 0"

e2e_start_program
e2e_request_close "$MAIN_WINDOW"
e2e_expect_exit_zero "the window's close request"
e2e_note "closing the window ended the program with status 0"

# An unsaved edit changes neither: closing still asks nothing and writes nothing.
e2e_copy_book forest.txt
cp -- "$BOOK" "$E2E_TMP/forest.orig"
e2e_start_program
e2e_read_view
welcome=$VIEW
e2e_open_book "$BOOK"
e2e_wait_view_change "after opening the book" "$welcome"
first=$VIEW
e2e_key "$MAIN_WINDOW" ctrl+e
e2e_type "$MAIN_WINDOW" Unsavedword
e2e_key "$MAIN_WINDOW" ctrl+e
e2e_wait_view_change "after typing into entry 0" "$first"
e2e_request_close "$MAIN_WINDOW"
e2e_expect_exit_zero "the window's close request with an unsaved edit"
cmp -s -- "$BOOK" "$E2E_TMP/forest.orig" || e2e_fail "closing the window changed the book file"
e2e_note "closing with an unsaved edit ended the program with status 0, book untouched"
