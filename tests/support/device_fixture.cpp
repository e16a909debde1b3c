/*
 * Joins a device core to a fake port and a tick source worked by hand, and gathers the core's
 * signals in plain lists and counters. Bytes go in as frames through the port, and what the core
 * writes is read back from the same port.
 */
#include "device_fixture.h"

DeviceFixture::DeviceFixture(bool verbose)
{
    auto fake = std::make_unique<FakeComPort>();
    // Taken before the move below, which leaves fake null; the pointer holds only as long as
    // device lives.
    port = fake.get();
    auto fakeTicks = std::make_unique<FakeTickSource>();
    ticks = fakeTicks.get();
    device = std::make_unique<TDevice>(std::move(fake), std::move(fakeTicks));
    device->SetVerboseLog(verbose);
    QObject::connect(device.get(), &TDevice::DebugLine, [this](const QString& line) { log.append(line); });
    QObject::connect(device.get(), &TDevice::StatusText, [this](const QString& text) { status = text; });
    QObject::connect(device.get(), &TDevice::ErrorRaised, [this](const QString& text) { errors.append(text); });
    QObject::connect(device.get(), &TDevice::ChannelSettingsReceived,
                     [this](const TChannelSettings& settings) { shown.append(settings); });
    QObject::connect(device.get(), &TDevice::ChannelPagesNeeded, [this] { ++pageRequests; });
    QObject::connect(device.get(), &TDevice::DeviceInfoChanged, [this] { ++infoChanges; });
}

void DeviceFixture::OpenQuietly()
{
    TDeviceTestAccess::OpenPort(*device, 1);
    TDeviceTestAccess::SetFlashCapacity(*device, DefaultFlashBytes);
    // Cleared last, so that nothing the opening wrote or logged counts in the test.
    port->writes.clear();
    ClearLog();
}

void DeviceFixture::ReceivePayload(const QByteArray& payload)
{
    port->Receive(Frame(payload));
}

QList<QByteArray> DeviceFixture::TakeSentPayloads()
{
    return port->TakeSentPayloads();
}

void DeviceFixture::CollectCutFrames()
{
    TDeviceTestAccess::TapFrames(*device, [this](TReply payload) {
        // Copies the bytes, so cut does not depend on the link's buffer. A second call adds
        // another tap, and each payload is then collected twice.
        cut.append(QByteArray(reinterpret_cast<const char*>(payload.data()), qsizetype(payload.size())));
    });
}

QByteArray Frame(const QByteArray& payload)
{
    QByteArray frame;
    frame.append(char(0x7E)).append(char(0x01)).append(char(payload.size() + 1));
    // Payload 05 gives length 02 and checksum 01^02^05 = 06, so the frame is 7E 01 02 05 06 7E.
    // The length is one byte, which limits a payload to 254 bytes.
    quint8 checksum = quint8(0x01 ^ (payload.size() + 1));
    for (char b : payload)
        checksum ^= quint8(b);
    frame.append(payload).append(char(checksum)).append(char(0x7E));
    return frame;
}

ReplyWatch::ReplyWatch(TDevice& device)
{
    connections_ = {
        QObject::connect(&device, &TDevice::ReplyRouted, [this](quint8 code) { ++counts_[code]; }),
        QObject::connect(&device, &TDevice::ErrorReplyReceived, [this](quint8) { ++errors_; }),
    };
}

ReplyWatch::~ReplyWatch()
{
    // The lambdas hold this, so they must be gone before the watch is, as the core may live on.
    for (const QMetaObject::Connection& connection : connections_)
        QObject::disconnect(connection);
}
