#pragma once
// The Port menu's "Сетевой порт…": the address of a device behind a serial
// server, rfc2217://HOST:PORT or tcp://HOST:PORT. OK takes only a
// well-written address; for any other the dialog stays and says what is
// wrong with it.

#include "platform/port_address.h"

#include <QDialog>
#include <optional>

class QLabel;
class QLineEdit;

class TNetworkPortDialog : public QDialog {
    Q_OBJECT
public:
    // address: what the line shows at first (the network port chosen now,
    // or nothing).
    explicit TNetworkPortDialog(const QString& address, QWidget* parent = nullptr);

    // The address accepted; nothing before OK took one.
    const std::optional<TNetworkPortAddress>& Address() const { return address_; }

    // Takes the line's address, or stays open with what is wrong with it.
    void accept() override;

private:
    QLineEdit* AddressEdit = nullptr;
    // What is wrong with the address last refused; hidden until then.
    QLabel* Problem = nullptr;
    std::optional<TNetworkPortAddress> address_;
};
