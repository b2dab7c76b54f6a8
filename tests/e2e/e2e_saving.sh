#!/usr/bin/env bash
# Editing and saving as a user does: a link followed by key, edit mode on,
# a word typed into the shown entry, edit mode off, Ctrl+S. The file must
# then hold the word in exactly that entry and every other entry as it was;
# both sample books are saved, the Persian one keeping its own digits and
# joiners. An edit left unsaved at Ctrl+Q must leave the file untouched.
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "$0")/lib.sh"
e2e_begin e2e_saving "$@"
e2e_start_xvfb
e2e_start_program

WORD=Zephyrword

book_differs_from() {
    ! cmp -s -- "$BOOK" "$1"
}

# edit_entry_one DESCRIPTION TEXT: follows the first link of entry 0 (to
# entry 1) and types the text into it in edit mode; the view is read-only
# again afterwards, so saving is offered.
edit_entry_one() {
    e2e_key "$MAIN_WINDOW" 1
    e2e_wait_view_change "$1: key 1 at entry 0 (to entry 1)" "$ENTRY0_VIEW"
    local before=$VIEW
    e2e_key "$MAIN_WINDOW" ctrl+e
    e2e_type "$MAIN_WINDOW" "$2"
    e2e_key "$MAIN_WINDOW" ctrl+e
    # The cursor blinks while editing; only the read-only view is steady.
    e2e_wait_view_change "$1: the typed text in entry 1" "$before" "$ENTRY0_VIEW"
}

# save_book NAME OLD-VIEW: opens a copy of the sample book, edits entry 1 and
# saves it; the old view is what the window showed before opening.
save_book() {
    local name=$1
    e2e_copy_book "$name"
    cp -- "$BOOK" "$E2E_TMP/$name.orig"
    e2e_open_book "$BOOK"
    e2e_wait_view_change "$name: entry 0 after opening" "$2"
    ENTRY0_VIEW=$VIEW
    edit_entry_one "$name" "$WORD"
    e2e_key "$MAIN_WINDOW" ctrl+s
    e2e_wait_for "$name: Ctrl+S to write the book" book_differs_from "$E2E_TMP/$name.orig"
    "$E2E_PYTHON" "$E2E_DIR/bookcheck.py" "$E2E_TMP/$name.orig" "$BOOK" 1 "$WORD" ||
        e2e_fail "$name: the saved book is not the original with '$WORD' in entry 1"
    e2e_note "$name: saved with '$WORD' in entry 1, every other entry unchanged"
}

e2e_read_view
save_book forest.txt "$VIEW"
save_book jangal.txt "$VIEW"

# The book in memory is the saved one; an edit after it, with saving offered
# but not asked for, must not reach the file when the program is left.
cp -- "$BOOK" "$E2E_TMP/saved"
e2e_key "$MAIN_WINDOW" BackSpace
e2e_wait_view "jangal.txt: entry 0 after Backspace at entry 1" "$ENTRY0_VIEW"
edit_entry_one "jangal.txt again" Unsavedword
e2e_key "$MAIN_WINDOW" ctrl+q
e2e_expect_exit_zero "Ctrl+Q with an unsaved edit"
cmp -s -- "$BOOK" "$E2E_TMP/saved" || e2e_fail "Ctrl+Q with an unsaved edit changed the book file"
e2e_note "Ctrl+Q with an unsaved edit ended the program with status 0, book untouched"
