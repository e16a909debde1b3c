#pragma once
// A port reached over the network through a serial server: rfc2217://HOST:PORT
// (Telnet with the COM port option, which also sets the line's speed and
// framing) or tcp://HOST:PORT (the line's bytes as they are). Everywhere a
// port is named, such an address may stand in place of a device file.

#include <QString>
#include <optional>

struct TNetworkPortAddress {
    enum class TKind {
        Rfc2217,   // rfc2217://
        RawTcp,    // tcp://
    };
    TKind Kind = TKind::Rfc2217;
    QString Host;      // a name, an IPv4 address, or an IPv6 address without its brackets
    quint16 Port = 0;  // 1..65535

    // The address as it is written: the scheme in lower case, an IPv6 host in
    // brackets ("rfc2217://[::1]:2217").
    QString Text() const;
};

// Whether text names a network port (it starts with rfc2217:// or tcp://, in
// any case), well written or not.
bool IsNetworkPortAddress(const QString& text);

// The address text names; nothing when it is no network port's address, or
// when it is one written wrong, with what is wrong in *error (empty for a
// text that is no network address at all).
std::optional<TNetworkPortAddress> ParseNetworkPortAddress(const QString& text, QString* error = nullptr);
