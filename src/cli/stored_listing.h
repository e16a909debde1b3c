#pragma once
// quillon-cli stored: what the machine-wide store holds, as the window's
// load commands would bring it back. Touches no serial port.

#include <QString>
#include <QTextStream>

// Prints the store at location; gives back the exit status: Done, also
// for a store that is missing or empty (said plainly), StoreUnusable for a
// store that cannot be read (damaged, not a store, not readable).
int PrintStoredSettings(const QString& location, bool json, QTextStream& out, QTextStream& err);
