#pragma once
// quillon-cli ports: COM1..COM10 with the device file each leads to and
// what the system knows of it, then the other serial ports found.

#include "platform/port_catalog.h"

#include <QTextStream>

void PrintPorts(const TPortCatalog& catalog, bool json, QTextStream& out);
