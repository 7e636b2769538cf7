// Text from outside the utility (a device's USB strings, a file's name) made safe to print on a
// terminal and in the run log: a serial number carrying an escape sequence must not drive the
// owner's terminal, and a TAB must not break --list's "path<TAB>serial" lines.
#pragma once

#include <QByteArray>
#include <QString>

namespace orvel {

// The text with every control character written as an escape: \t, \n, \r, and \xNN for the
// other C0 and C1 controls and DEL; the bidirectional overrides as \uNNNN. Everything else,
// backslashes too, stays as it is.
QString printable(const QString& text);

// A name in the system's bytes (a path from the command line, a port's device name): its
// UTF-8 as text, and each byte that is not part of valid UTF-8 as \xNN; then as printable().
QString printableName(const QByteArray& name);

} // namespace orvel
