#pragma once
// The link to the device: the serial port, the receive buffer (which exists
// exactly while the port is open), the cutting of reply frames out of the
// received bytes (with the identification reply's own rule) and the byte
// dumps of the detailed log. It sends frames and reports the frames it
// cuts out; what they mean is for others.

#include "core/commands/commands.h"
#include "core/link/com_buffer.h"
#include "core/report/reporter.h"
#include "platform/com_port.h"

#include <QByteArray>
#include <QCoreApplication>
#include <functional>
#include <memory>

class TLink {
    Q_DECLARE_TR_FUNCTIONS(TLink)
public:
    TLink(std::unique_ptr<TComPort> port, const TReporter& report);

    TComPort& Port() { return *port_; }
    const TComPort& Port() const { return *port_; }
    // Null while the port is closed.
    const TComBuffer* RxBuffer() const { return rxBuffer_.get(); }
    // The byte count of the last data notification; 0 after each send.
    quint16 BytesReceived() const { return bytesReceived_; }
    // Whether the next frame may be the identification reply, whose length
    // byte is 0x7E on some devices (the frame scan then takes its own rule),
    // as the identification says; told when such a reply was cut out.
    std::function<bool()> IdentReplyExpected;
    std::function<void()> IdentReplyCut;

    // Frames and sends the payload. BeforeSend runs first (with the
    // command's code), even when the port is closed; then the closed port is
    // reported, SendFailed runs and the result is false.
    bool Send(const quint8* payload, quint16 count);
    bool Send(const QByteArray& payload)
    {
        return Send(reinterpret_cast<const quint8*>(payload.constData()), quint16(payload.size()));
    }
    bool SendCode(quint8 code) { return Send(&code, 1); }
    std::function<void(quint8 code)> BeforeSend;
    std::function<void()> SendFailed;

    // Closes the port on the program's own account (a Refresh reopening it,
    // the search moving on, the front end leaving): a close that does not
    // come through here happened under the program, the port was lost.
    void Close();
    // Inside Close: the close notification under way is the program's own.
    bool ClosingOnPurpose() const { return closingOnPurpose_; }

    // The port's notifications, passed on by the owner.
    void PortOpened();
    void PortClosed();
    void BytesArrived(quint16 count);

    // A frame was cut out: its payload (status, code, data). The handler may
    // close and reopen the port; the scan then stops with the old bytes.
    std::function<void(TReply payload)> FrameCut;

private:
    friend class TDeviceTestAccess;
    // The scan of the unread bytes and what follows from it; false when no
    // frame was cut out or none may follow.
    bool CutNextFrame();

    std::unique_ptr<TComPort> port_;
    const TReporter& report_;
    std::unique_ptr<TComBuffer> rxBuffer_;
    // Counts buffers made, so a scan can tell that a frame's handler
    // replaced the buffer (closed and reopened the port) under it.
    quint64 bufferGeneration_ = 0;
    quint16 bytesReceived_ = 0;
    bool closingOnPurpose_ = false;
};
