// kvd-check's warnings about a nickname's message and call: a message that cannot translate,
// a page longer than the display, a wait too short for the dial and the centre. Reported as
// the data files' warnings are.
#pragma once

#include "check/lint_files.h"

// After a failed translate_message: the character or word that no entry fits, its place in
// the message, and the fix.
void lint_translation(int i, const message_source& from);

// After the i-th nickname's message is translated: a free-word header before digits meant
// as numbers, a page longer than the pager's display.
void lint_page(int i, const message_source& from);

// Once for the i-th nickname, after its message: a wait too short for the dial and the
// centre, keying that runs past the delay, the same number as an earlier nickname.
void lint_call(int i);

// The shortest whole wait in seconds after which the current nickname's message is keyed
// once its centre takes digits.
int lint_wait_needed();
