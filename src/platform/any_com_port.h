#pragma once
// The port the programs give the core: at each open it takes the device
// file's serial port or, for a network address (rfc2217://, tcp://), the
// serial server's connection, by what the port's path names then. The core
// sees one port either way.

#include "platform/network_com_port.h"
#include "platform/serial_com_port.h"

class TAnyComPort final : public TComPort {
public:
    TAnyComPort();
    ~TAnyComPort() override;

    bool IsOpen() const override { return active_->IsOpen(); }
    bool IsOpening() const override { return active_->IsOpening(); }
    bool Open() override;
    void Close() override { active_->Close(); }
    quint8 GetChar() override { return active_->GetChar(); }
    QByteArray Read(quint16 count) override { return active_->Read(count); }
    void PutBlock(const QByteArray& bytes) override { active_->PutBlock(bytes); }
    // Both kinds write the one log, each line as it happens.
    bool StartLog(const QString& path) override;

    TSerialComPort& Serial() { return serial_; }
    TNetworkComPort& Network() { return network_; }

private:
    // The notifications of either port are this port's own.
    void PassOnNotifications(TComPort& inner);

    TSerialComPort serial_;
    TNetworkComPort network_;
    TComPort* active_ = &serial_;
};
