#pragma once
// How the identified values are shown: by the window's labels and by
// quillon-cli alike.

#include <QString>

// The serial number with at least four digits ("0042").
QString SerialNumberText(qint32 serialNumber);

// The memory size of a memory type code ("128кб", …; "-----" when unknown).
QString MemorySizeText(quint8 memoryType);
