/*
 * Presents a serial and a network port as one, handing calls to whichever active_ points at. Open
 * makes that choice anew from the path, while the notifications of both inner ports are wired
 * once, in the constructor, and passed to the owner's handlers.
 */
#include "platform/any_com_port.h"

#include "platform/port_address.h"

TAnyComPort::TAnyComPort()
{
    PassOnNotifications(serial_);
    PassOnNotifications(network_);
}

TAnyComPort::~TAnyComPort()
{
    // No notifications into an owner that is being destroyed.
    OnPortClose = nullptr;
    // The inner ports are members and are destroyed after this body, so a notification they send
    // while closing finds these handlers empty.
    OnOpenFailed = nullptr;
}

// Handlers are looked up at each notification, so the owner may set or replace them after
// construction.
void TAnyComPort::PassOnNotifications(TComPort& inner)
{
    inner.OnTrigger = [this](quint16 count) {
        if (OnTrigger)
            OnTrigger(count);
    };
    inner.OnPortOpen = [this] {
        if (OnPortOpen)
            OnPortOpen();
    };
    inner.OnPortClose = [this, &inner] {
        // Stored before the handler runs, so the reason is already in place when the owner reacts
        // to the closing.
        lastError_ = inner.LastError();
        if (OnPortClose)
            OnPortClose();
    };
    inner.OnOpenFailed = [this](const QString& reason) {
        lastError_ = reason;
        if (OnOpenFailed)
            OnOpenFailed(reason);
    };
    inner.OnTriggerLineError = [this] {
        if (OnTriggerLineError)
            OnTriggerLineError();
    };
    inner.OnNote = [this](const QString& text) {
        if (OnNote)
            OnNote(text);
    };
}

bool TAnyComPort::Open()
{
    // The port open before (or being opened) is the one that closes first.
    if (active_->IsOpen() || active_->IsOpening())
        active_->Close();
    // Chosen after the old port was closed through active_; switching first would leave the old
    // one open.
    TComPort& next = IsNetworkPortAddress(Path()) ? static_cast<TComPort&>(network_) : static_cast<TComPort&>(serial_);
    active_ = &next;
    next.SetComNumber(comNumber_);
    next.SetDevicePath(devicePath_);
    // Cleared after the close above, whose notification may have set it.
    lastError_.clear();
    const bool opened = next.Open();
    if (!opened)
        lastError_ = next.LastError();
    return opened;
}

// The network port's log is started only once the serial port's has succeeded; lastError_ comes
// from the one that refused.
bool TAnyComPort::StartLog(const QString& path)
{
    const bool serialLog = serial_.StartLog(path);
    if (!serialLog) {
        lastError_ = serial_.LastError();
        return false;
    }
    if (!network_.StartLog(path)) {
        lastError_ = network_.LastError();
        return false;
    }
    return true;
}
