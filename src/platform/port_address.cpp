/*
 * Recognises, takes apart and writes back the text form of a network port address. The scheme
 * alone decides whether a text counts as one; the parser then splits the rest into host and port
 * and checks each, stopping at the first fault with a reason. The host is held without brackets,
 * which are put back when the address is written.
 */
#include "platform/port_address.h"

#include <QHostAddress>
#include <QRegularExpression>

namespace {

constexpr QLatin1StringView kRfc2217Scheme("rfc2217://");
constexpr QLatin1StringView kRawTcpScheme("tcp://");

// A host name as the resolver takes it: letters, digits, hyphens and dots
// (labels of at most 63 characters, 253 in all); an underscore is allowed,
// as some local names have one.
bool IsHostName(const QString& host)
{
    // Each label is one character plus at most 62 more, and cannot begin with a hyphen. A dotted
    // IPv4 address passes too, its numbers being labels, and so does one closing dot.
    static const QRegularExpression name(QStringLiteral("^[A-Za-z0-9_]([A-Za-z0-9_-]{0,62})(\\.[A-Za-z0-9_]([A-Za-z0-9_-]{0,62}))*\\.?$"));
    return host.size() <= 253 && name.match(host).hasMatch();
}

} // namespace

QString TNetworkPortAddress::Text() const
{
    const QString scheme = Kind == TKind::Rfc2217 ? QString(kRfc2217Scheme) : QString(kRawTcpScheme);
    // Only an IPv6 host has colons; the brackets keep them apart from the one before the port.
    const QString host = Host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(Host) : Host;
    return QStringLiteral("%1%2:%3").arg(scheme, host).arg(Port);
}

bool IsNetworkPortAddress(const QString& text)
{
    return text.startsWith(kRfc2217Scheme, Qt::CaseInsensitive) || text.startsWith(kRawTcpScheme, Qt::CaseInsensitive);
}

std::optional<TNetworkPortAddress> ParseNetworkPortAddress(const QString& text, QString* error)
{
    QString failure;
    // Both texts go into a single arg call, so a percent sign in the typed address is not taken
    // for a place marker.
    auto refuse = [&](const QString& why) -> std::optional<TNetworkPortAddress> {
        if (error)
            *error = QStringLiteral("%1: %2").arg(text, why);
        return std::nullopt;
    };
    if (error)
        error->clear();
    // No result with an empty error means the text is not a network address at all; a malformed
    // one leaves a reason.
    if (!IsNetworkPortAddress(text))
        return std::nullopt;

    TNetworkPortAddress address;
    QString rest;
    if (text.startsWith(kRfc2217Scheme, Qt::CaseInsensitive)) {
        address.Kind = TNetworkPortAddress::TKind::Rfc2217;
        rest = text.mid(kRfc2217Scheme.size());
    } else {
        address.Kind = TNetworkPortAddress::TKind::RawTcp;
        rest = text.mid(kRawTcpScheme.size());
    }
    // HOST:PORT and nothing more: no user, no path, no options.
    if (rest.contains(QLatin1Char('/')) || rest.contains(QLatin1Char('@')) || rest.contains(QLatin1Char('?')))
        return refuse(QStringLiteral("an address is HOST:PORT and nothing more"));
    qsizetype colon;
    if (rest.startsWith(QLatin1Char('['))) {
        const qsizetype close = rest.indexOf(QLatin1Char(']'));
        if (close < 0)
            return refuse(QStringLiteral("an IPv6 address without its closing ]"));
        address.Host = rest.mid(1, close - 1);
        QHostAddress ip;
        if (!ip.setAddress(address.Host) || ip.protocol() != QAbstractSocket::IPv6Protocol)
            return refuse(QStringLiteral("\"%1\" is no IPv6 address").arg(address.Host));
        // In "[::1]:2217" the bracket closes at 4, so the host is "::1" and the colon must be at
        // 5.
        colon = close + 1;
        if (colon >= rest.size() || rest[colon] != QLatin1Char(':'))
            return refuse(QStringLiteral("no :PORT after the host"));
    } else {
        // Splitting at the last colon leaves "::1" as the host of "::1:2217"; the colons still in
        // it bring the hint about brackets, ahead of the general host name refusal.
        colon = rest.lastIndexOf(QLatin1Char(':'));
        if (colon < 0)
            return refuse(QStringLiteral("no :PORT after the host"));
        address.Host = rest.left(colon);
        if (address.Host.contains(QLatin1Char(':')))
            return refuse(QStringLiteral("an IPv6 address is written in brackets: [%1]").arg(address.Host));
        if (address.Host.isEmpty())
            return refuse(QStringLiteral("no host before :PORT"));
        if (!IsHostName(address.Host))
            return refuse(QStringLiteral("\"%1\" is no host name or address").arg(address.Host));
    }
    const QString portText = rest.mid(colon + 1);
    bool number = false;
    const uint port = portText.toUInt(&number);
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}$"));
    // The pattern refuses signs and leading blanks, whatever toUInt makes of them; the range check
    // stops 65536, so the cast to quint16 loses nothing.
    if (!number || !digits.match(portText).hasMatch() || port < 1 || port > 65535)
        return refuse(QStringLiteral("the port must be a number from 1 to 65535"));
    address.Port = quint16(port);
    return address;
}
