// Translation of the chosen message into the touch-tone digits a pager receives, using the
// loaded conversion dictionary.
#pragma once

// Turns rs.message into pager digits in rs.translated. 0 on success; on failure prints the
// failure line, leaves rs.translated empty and returns 1.
int translate_message();
