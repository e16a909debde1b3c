#pragma once
// The network ports (serial servers' addresses) this user last chose in the
// window, most recent first, kept as plain text among the user's settings
// (the machine-wide store is for what the operator saves on purpose): an
// address is typed once and then picked from the Port menu.

#include "platform/port_address.h"

#include <QString>
#include <QStringList>

// At most this many addresses are kept.
constexpr int kMostRecentNetworkPorts = 8;

// $XDG_CONFIG_HOME/quillon/network-ports (~/.config/... by default): one
// address a line, as TNetworkPortAddress::Text() writes it.
QString RecentNetworkPortsFile();

// The addresses kept, most recent first, each as Text() writes it: a line
// that is no well-written address (an edit, damage) is passed over, as is
// one naming an address already listed; at most kMostRecentNetworkPorts.
// Empty when there is no file or it is no regular file.
QStringList RecentNetworkPorts();

// Puts address first (an address already kept moves up, however its host's
// letters were cased) and keeps the kMostRecentNetworkPorts most recent. An
// empty text when kept, else why the file could not be written.
QString RememberNetworkPort(const TNetworkPortAddress& address);
