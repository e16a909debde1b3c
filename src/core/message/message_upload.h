#pragma once
// The voice message on its way into the device's flash: the check of the
// WAV file, the flash's size, then the sound one packet per reply (the start
// packet 0x22 with the size and the first 93 bytes, data packets of up to 99
// bytes alternating 0x20 and 0x23) and the stop (0x24). Once the device
// confirms the stop, the channels are reset and, for the window, the device
// is read again two seconds later.

#include "core/addparams/parameter_exchange.h"
#include "core/link/link.h"
#include "core/operations/operation.h"
#include "core/report/reporter.h"
#include "core/router/reply_router.h"
#include "core/timer/reply_timer.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <functional>
#include <memory>
#include <optional>

// Where an upload stands.
enum class TTransferPhase {
    Idle,
    ReadingCapacity,     // the file passed its check; the flash's size is being read
    Sending,             // a start or data packet awaits its reply
    Cancelling,          // the operator stopped it: the stop answers the reply awaited
    Stopping,            // every byte has gone out; the stop awaits its reply
    StoppingCancelled,   // the operator's stop awaits its reply
    // The time-out gave up on the stop's reply, which may still come: the
    // upload has ended, but a late confirmation still tells the truth.
    StopUnconfirmed,
    CancelStopUnconfirmed,
};

class TMessageUpload {
    Q_DECLARE_TR_FUNCTIONS(TMessageUpload)
public:
    // Registers its replies (the packets', the stop's, and the error reply
    // that aborts a transfer) with the router.
    TMessageUpload(TLink& link, const TReporter& report, TReplyRouter& router, TReplyTimer& timer,
                   TParameterExchange& params);

    TTransferPhase Phase() const { return phase_; }
    bool Running() const;
    // The data chunk's declared size (the gauge's 100 %), and the sound
    // bytes put into packets so far.
    qint32 MessageSize() const { return messageSize_; }
    qint32 BytesSent() const { return bytesSent_; }
    // The sound bytes the device has confirmed so far in this upload.
    qint64 BytesConfirmed() const { return bytesConfirmed_; }
    // The upload's first packet reached the line: the device's message is
    // no longer the one it held before.
    bool StartPacketSent() const { return startPacketSent_; }
    // The device's stop reply is followed by the two-second wait and a
    // Refresh (the window's uploads; not after a stop the operator asked
    // for, nor once the program is closing).
    bool RefreshAfterStop() const { return refreshAfterStop_; }
    void ForgetRefresh() { refreshAfterStop_ = false; }

    // Checks the WAV file and, when it passes, fits it to the flash and
    // starts sending its sound.
    void Start(const QString& fileName, bool refreshAfterStop);
    // Starts with sound already read and checked (the data chunk of a
    // message in the device's format): several devices can be given the
    // same recording, read once, while no file is held.
    void StartWithSound(const QByteArray& sound, bool refreshAfterStop);
    // See TDevice::CancelUpload.
    bool Cancel();
    // The flash's size has just been read.
    void CapacityKnown();
    // The parameter record read for the flash's size came back malformed.
    void CapacityUnreadable();
    // The device refused the packet or record read under way.
    void Abort(quint8 errorCode);
    // The transfer cannot go on: no reply, the port closed, a send failed.
    void EndUnanswered(TUploadOutcome outcome);
    // Lets the file and the sound go; the upload is over.
    void Release();

    TReplyRead HandlePacketReply(TReply reply);   // 0x22, 0x20, 0x23
    TReplyRead HandleStopReply();                 // 0x24

    // The gauge, 0..100.
    std::function<void(int percent)> ProgressChanged;
    // The front end's controls are to be locked (true) or unlocked.
    std::function<void(bool locked)> LockChanged;
    // The transfer ended without a confirmed stop (once); its account.
    std::function<void(const TUploadResult& result)> Ended;
    // The device confirmed a stop: the channels are to be reset and, with
    // refresh, the device read again. result: the transfer's account, for
    // the stop it was waiting for (none once its time-out had given up on
    // it); confirmation says what the flash now holds (empty for a stop no
    // upload was waiting for).
    std::function<void(const std::optional<TUploadResult>& result, bool refresh, const QString& confirmation)>
        StopConfirmed;

private:
    friend class TDeviceTestAccess;

    // The file passed its check: on to the capacity, then the transfer.
    void Prepare();
    void SendStartPacket();
    void SendNextPacket(quint8 code, const QString& verboseLine);
    void SendStop(TTransferPhase stopping);
    // The words for what the device now holds after an upload that ended
    // before its stop was confirmed.
    QString IncompleteMessageText() const;
    TUploadResult Account(TUploadOutcome outcome, const QString& text, quint8 errorCode = 0) const;
    void Finish(TUploadOutcome outcome, const QString& text, quint8 errorCode = 0);
    void UpdateProgress();
    void SetLock(bool locked);

    TLink& link_;
    const TReporter& report_;
    TReplyTimer& timer_;
    TParameterExchange& params_;

    TTransferPhase phase_ = TTransferPhase::Idle;
    bool refreshAfterStop_ = false;
    // The message file, open only while a transfer is prepared or running:
    // held so that no other program takes it meanwhile.
    std::unique_ptr<QFile> file_;
    // The sound, read whole from the data chunk once the file passed its
    // check and fits the flash: what is sent is what was checked, whatever
    // happens to the file meanwhile.
    QByteArray sound_;
    // The sound given whole to StartWithSound, in place of a file.
    QByteArray givenSound_;
    qint64 dataPosition_ = 0;
    qint32 messageSize_ = 0;
    qint32 bytesSent_ = 0;
    qint64 nextSoundByte_ = 0;      // the first byte of sound_ not yet in a packet
    qint64 packetSoundBytes_ = 0;   // sound bytes in the packet awaiting its reply
    qint64 bytesConfirmed_ = 0;     // sound bytes the device has answered for
    bool startPacketSent_ = false;
};
