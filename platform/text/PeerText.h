#pragma once

#include <QString>

// What a server, a listing or a file sends is shown, never interpreted: a terminal would obey an escape sequence
// in an FTP reply (set its title, clear the screen, move the cursor), and a bidirectional control would turn a
// name or a message around on a terminal and in a window alike.

// Whether line breaks (CR, LF) and tabs stay as they are; every other control character is shown escaped.
enum class TLineBreaks {
    Keep,
    Escape,
};

// The text with every control character (C0 but the kept line breaks and tabs, DEL, C1) shown as "\xNN" and every
// bidirectional control (U+061C, U+200E, U+200F, U+202A-U+202E, U+2066-U+2069) as "\uNNNN", so that it is seen,
// never obeyed. Other text is unchanged.
QString VisibleText(const QString &text, TLineBreaks lineBreaks = TLineBreaks::Keep);

// Whether text holds the secret in any form a server might echo it: in any case, inside or around quotes or
// backslashes. An empty secret is never held.
bool HoldsSecret(const QString &text, const QString &secret);

// The text unless it holds the secret; then a Dutch line that says the peer's text was left out for that reason
// (guessing which part to blank out could leave a variant of the secret readable).
QString WithoutSecret(const QString &text, const QString &secret);
