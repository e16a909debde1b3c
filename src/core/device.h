#pragma once
// The device as the program knows it: the serial port and its receive
// buffer, the reply time-out and the device search, the reply dispatcher,
// identification and the channel exchange with its chains. It knows no
// widget: front ends (the window, quillon-cli) call its operations and show
// what its signals report. Every signal is emitted synchronously from inside
// the step that causes it, so a directly connected front end sees each effect
// in the order the steps give.
//
// Its methods are defined in the folder of the piece they belong to:
// link/ (frames, the receive buffer, the connection and the search),
// commands/ (the reply dispatcher, identification), channels/ (the channel
// exchange), addparams/ (the parameter record), settings/ (the records kept
// in the machine-wide store), message/ (the WAV check and the message
// transfer).

#include "core/addparams/ans_settings.h"
#include "core/channels/channel_settings.h"
#include "core/commands/commands.h"
#include "core/link/com_buffer.h"
#include "platform/com_port.h"

#include <QFile>
#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

// The run-time state of the conversation with the device. Front ends read
// it; only TDevice writes it.
struct TDeviceState {
    quint8 SelectedPort = 0;     // 0 = Auto (search COM1..COM10), 1..10 = that COM port only
    quint8 TimerTicks = 0;       // reply-timer ticks since the last data notification or time-out
    quint16 BytesReceived = 0;   // byte count of the last data notification; 0 after each send
    bool ExpectIdentReply = false;
    bool ChainMode = false;      // a read-all or write-all chain is running
    qint32 SerialNumber = 0;
    qint32 FirmwareVersion = 0;
    quint8 MemoryType = 0;
    TChannelSettings CurrentChannel;
    TAnsSettings AddSettings;
    // The voice message on its way into the device's flash.
    qint32 MessageSize = 0;        // the data chunk's declared size: the gauge's 100 %
    qint32 BytesSent = 0;          // file bytes put into packets so far
    bool RefreshAfterStop = false; // the stop reply is followed by a wait and a Refresh
};

// Where an upload stands. An upload whose capacity is not known yet reads
// the parameter record first; then its packets go out one per reply, then
// the stop.
enum class TTransferPhase {
    Idle,
    ReadingCapacity,   // the file passed its check; the flash's size is being read
    Sending,           // a start or data packet awaits its reply
    Stopping,          // every byte has gone out; the stop awaits its reply
};

// How an upload ended: reported once for every upload asked for.
enum class TUploadOutcome {
    Stored,          // the device confirmed the stop: the whole message is in the flash
    FileRefused,     // the file failed its check: nothing was sent
    TooLong,         // the message does not fit the device's flash: nothing was sent
    DeviceRefused,   // the device answered a packet with an error reply
    TimedOut,        // the device stopped answering
    PortLost,        // the port closed under the upload, or a packet could not be sent
    Unreadable,      // the parameter record read before the upload came back malformed
    Cancelled,       // the operator stopped it and the device confirmed the stop
};

// What a front end asked the device for. Each one it starts ends with one
// OperationEnded. Steps the core takes by itself on the way (the channel
// reads that follow the identification, the read that follows a write of
// all channels) belong to the operation that caused them.
enum class TOperation {
    Refresh,            // find the device, identify it, read its channels and parameters
    ReadChannel,        // one channel, then the parameter record
    ReadAllChannels,    // the four channels, then the parameter record
    WriteChannel,
    WriteAllChannels,   // the four channels, then all read back
    ResetChannel,
    ResetAllChannels,
    FactoryReset,       // then the parameter record
    ReadParams,
    WriteParams,
    Upload,             // UploadEnded tells the details
};

// How an operation ended.
enum class TOutcome {
    Done,
    Refused,      // the device answered with an error reply (its code comes along)
    TimedOut,     // no reply came within the reply time-out
    Malformed,    // a reply came that could not be read, and nothing followed it
    Cancelled,    // the front end started another operation, or stopped this one
    PortLost,     // the port closed while a reply was awaited
    NotStarted,   // refused before anything was sent (an upload's file)
};

class TDevice : public QObject {
    Q_OBJECT
public:
    // port: the serial port to talk through (the programs give it the real
    // one, tests a fake or a pseudo-terminal's).
    explicit TDevice(std::unique_ptr<TComPort> port, QObject* parent = nullptr);
    ~TDevice() override;

    const TDeviceState& State() const { return state_; }
    const TComPort& Port() const { return *ComPort; }
    // The receive buffer; null while the port is closed.
    const TComBuffer* RxBuffer() const { return rxBuffer_.get(); }
    bool TimerActive() const { return SysTimer.isActive(); }
    // A command went out and no frame has come back since (nor the reply
    // time-out, nor the port's closing): the device is about to answer.
    bool ReplyAwaited() const { return replyAwaited_; }

    // Detailed debug lines and byte dumps ("/log").
    bool VerboseLog() const { return verboseLog_; }
    void SetVerboseLog(bool on) { verboseLog_ = on; }
    // The serial port's own log of events and bytes. False when the file
    // could not be opened; the program runs on without it.
    bool StartPortLog(const QString& path);
    // "/log": the detailed debug lines, and the port's log APRO.LOG in the
    // working folder. Empty when all is on; otherwise why the port log is
    // not: its path and the reason.
    QString StartDetailedLogs();

    // --- Frames and the receive buffer (link/link.cpp) ----------------------
    void SendCommand(const quint8* payload, quint16 count);
    void ComPortTrigger(quint16 count);

    // --- Connection and device search (link/connection.cpp) -----------------
    void Refresh();
    void OpenPort(quint8 comNumber);
    // Closes the port for good (the front end is closing).
    void ClosePort();
    void SysTimerTimer();
    void SelectPort(quint8 port);   // 0 = Auto, 1..10

    // --- Replies (commands/dispatcher.cpp) -----------------------------------
    void HandleReply(TReply reply);
    void SendSimpleCommand(quint8 code);

    // --- Channel settings exchange (channels/channel_exchange.cpp) ----------
    void RequestChannelSettings(quint8 channel);
    void WriteChannelSettings(const TChannelSettings& settings);
    void ResetChannel(quint8 channel);
    // Returns the whole device to its factory settings.
    void FactoryReset();
    // Ends a read-all or write-all chain whose next reply never came or was
    // refused, so it cannot carry on into the operator's next request.
    void AbandonChain();

    // The operation a front end started and that has not ended yet.
    std::optional<TOperation> RunningOperation() const { return operation_; }

    // --- Parameter record (addparams/addparams_exchange.cpp) -----------------
    // Reads the record (cmdGetAddSettings).
    void RequestAddSettings();
    // Sends bytes 0-18 of the record (cmdSetAddSettings); logs nothing.
    void WriteAddSettings(const TAnsSettings& settings);
    // The program's copy of the record, as the operator applied it or the
    // store gave it back.
    void SetAddSettings(const TAnsSettings& settings) { state_.AddSettings = settings; }

    // --- Stored settings (settings/stored_settings.cpp) -----------------------
    // The store's errors (a value missing or of the wrong type, a write
    // refused, a damaged file) are thrown to the caller as EStoreError.
    // The machine-wide store, unless a location was set (tests, tools).
    QString StoreLocation() const;
    void SetStoreLocation(const QString& location) { storeLocation_ = location; }
    // Keeps a channel record: Channel 0 the same values for channels 1..4,
    // 1..4 that channel only.
    void SaveChannelSettings(const TChannelSettings& settings);
    // Brings back channel 1..4, or with 0 every stored channel; each record
    // is reported by StoredChannelLoaded.
    void LoadChannelSettings(quint8 channel);
    void SaveAddSettings();
    // True when a whole record was loaded into AddSettings.
    bool LoadAddSettings();

    // --- Voice message (message/message_transfer.cpp) ------------------------
    // The operator's upload. refreshAfterStop: the device's stop reply is
    // followed by the two-second wait and a Refresh (the window's upload).
    // UploadEnded reports how it ended, once.
    void UploadMessage(const QString& fileName, bool refreshAfterStop = true);
    // Ends a running upload cleanly: the reply to the packet under way is
    // answered with the stop instead of the next packet, and no Refresh
    // follows. The device is never left in the middle of a message. Once the
    // last packet has gone out there is nothing left to stop: the upload
    // ends as stored. False when there was nothing to cancel.
    bool CancelUpload();
    // Checks the WAV file and, when it passes, starts sending its sound.
    void StartMessageUpload(const QString& fileName);
    bool TransferRunning() const { return transferPhase_ != TTransferPhase::Idle; }
    TTransferPhase TransferPhase() const { return transferPhase_; }
    // The sound bytes the device has confirmed so far in this upload.
    qint64 BytesConfirmed() const { return bytesConfirmed_; }
    // The upload's first packet reached the line: the device's message is
    // no longer the one it held before.
    bool StartPacketSent() const { return startPacketSent_; }
    // The flash's capacity in bytes as the device last reported it in its
    // parameter record (FlashPages x PageSize); -1 until a record came.
    qint64 FlashCapacity() const { return flashCapacity_; }
    // The front end is closing: a running transfer is stopped first.
    void FormCloseQuery();
    // The two blocking waits (2000 ms before the Refresh that follows an
    // upload, 1500 ms while closing during one); tests replace it.
    std::function<void(int milliseconds)> BlockingWait;

signals:
    void DebugLine(const QString& text);
    void StatusText(const QString& text);
    // An error that ended a step started by the port or the timer; the window
    // shows it in the application's error box.
    void ErrorRaised(const QString& message);
    // The identification values changed (State() holds them).
    void DeviceInfoChanged();
    // The firmware is known: the channel pages 1..4 are wanted.
    void ChannelPagesNeeded();
    // A channel record came from the device (Channel is the device index 0..3).
    void ChannelSettingsReceived(const TChannelSettings& settings);
    // A whole parameter record came from the device (State().AddSettings
    // holds it): the message information and the parameters dialog show it.
    void AddSettingsReceived();
    // A channel record brought back from the store, its Channel counted
    // from 1.
    void StoredChannelLoaded(const TChannelSettings& settings);
    // Channel settings were to be loaded, but the store holds none.
    void NoStoredSettings();
    // A reply was routed by its code and its handling has ended (for the
    // unknown-code branch too): front ends that wait for a chain's end watch it.
    void ReplyRouted(quint8 code);
    // The device answered a command with an error reply.
    void ErrorReplyReceived(quint8 errorCode);
    // No byte came within the reply time-out; searchGoesOn: the Auto search
    // moves on to the next port.
    void ReplyTimedOut(bool searchGoesOn);
    // Opening COM comNumber failed; reason from the port layer.
    void PortOpenFailed(quint8 comNumber, const QString& reason);
    // The upload's gauge, 0..100.
    void ProgressChanged(int percent);
    // An upload ended (see TUploadOutcome): bytesStored sound bytes reached
    // the device; text says what happened in the operator's words (also
    // shown as the status text). For DeviceRefused, errorCode is the device's.
    void UploadEnded(TUploadOutcome outcome, qint64 bytesStored, const QString& text, quint8 errorCode);
    // An operation a front end started has ended; errorCode is the device's
    // for Refused, else 0.
    void OperationEnded(TOperation operation, TOutcome outcome, quint8 errorCode);
    // The window's controls are to be locked (true) or unlocked for a transfer.
    void TransferLockChanged(bool locked);
    // A step started by the port or the timer (a data notification, the
    // port opening or closing, a line error, a timer tick) begins and has
    // ended; steps may nest. Every report of the step lies between the two.
    void StepStarted();
    void StepEnded();

private:
    friend class TDeviceTestAccess;

    void DebugLog(const QString& text) { emit DebugLine(text); }
    void ShowStatus(const QString& text) { emit StatusText(text); }
    // The same words in the debug log and then in the status bar.
    void LogAndShow(const QString& text);
    // Runs a step that the port or the timer started; an error escaping it
    // ends the step and is reported through ErrorRaised.
    void Guarded(const std::function<void()>& step);

    // Operations: a new one ends the one still running as cancelled.
    void BeginOperation(TOperation operation);
    void EndOperation(TOutcome outcome, quint8 errorCode = 0);
    // A reply handler found the reply unreadable: the operation ends as
    // malformed unless something was sent after it.
    void ReplyUnreadable() { replyUnreadable_ = true; }

    // link/connection.cpp
    void ComPortPortOpen();
    void ComPortPortClose();
    void ComPortTriggerLineError();
    // link/link.cpp: the scan of the unread bytes and what follows from it;
    // false when no frame was cut out.
    bool CutNextFrame();

    // commands/identification.cpp
    void HandleSerialReply(TReply reply);
    void HandleFirmwareReply(TReply reply);
    void HandleMemoryTypeReply(TReply reply);
    void ShowDeviceInfo();

    // channels/channel_exchange.cpp
    // The requests themselves, for the chains' own next steps.
    void SendChannelRead(quint8 channel);
    void SendChannelWrite(const TChannelSettings& settings);
    void HandleChannelSettingsReply(TReply reply);   // 0x13
    void HandleChannelWrittenReply(TReply reply);    // 0x14
    void HandleChannelResetReply(TReply reply);      // 0x11
    void HandleChannelDefaultsReply(TReply reply);   // 0x12
    void HandleFactoryResetReply(TReply reply);      // 0x02

    // addparams/addparams_exchange.cpp
    void HandleAddSettingsReply(TReply reply);          // 0x0A
    void HandleAddSettingsWrittenReply();               // 0x0B

    // message/message_transfer.cpp
    // The file passed its check: on to the capacity, then the transfer.
    void PrepareTransfer();
    void StartTransfer();
    void HandleMessagePacketReply(quint8 code);      // 0x22, 0x20, 0x23
    void SendNextMessagePacket(quint8 code, const QString& verboseLine);
    void HandleMessageStopReply();                   // 0x24
    // The device refused a packet (error reply).
    void AbortTransfer(quint8 errorCode);
    // The transfer cannot go on: no reply, the port closed, a send failed.
    void EndTransferUnanswered(TUploadOutcome outcome);
    // The words for what the device now holds after an upload that ended
    // before its stop was confirmed.
    QString IncompleteMessageText() const;
    void FinishUpload(TUploadOutcome outcome, const QString& text, quint8 errorCode = 0);
    void UpdateProgress();
    void ReleaseMessageFile();

    std::unique_ptr<TComPort> ComPort;
    QTimer SysTimer;
    std::unique_ptr<TComBuffer> rxBuffer_;   // exists exactly while the port is open
    // Counts buffers made, so a scan can tell that a reply handler replaced
    // the buffer (closed and reopened the port) under it.
    quint64 bufferGeneration_ = 0;
    bool verboseLog_ = false;
    bool replyAwaited_ = false;
    QString storeLocation_;
    TDeviceState state_;
    // The message file, open only while a transfer is prepared or running:
    // held so that no other program takes it meanwhile.
    std::unique_ptr<QFile> MessageFile;
    // The sound, read whole from the data chunk once the file passed its
    // check and fits the flash: what is sent is what was checked, whatever
    // happens to the file meanwhile. Only the data chunk is sound, not the
    // chunks that may follow it.
    QByteArray messageSound_;
    qint64 messageDataPosition_ = 0;
    qint64 nextSoundByte_ = 0;          // the first byte of messageSound_ not yet in a packet
    qint64 packetSoundBytes_ = 0;       // sound bytes in the packet awaiting its reply
    qint64 bytesConfirmed_ = 0;         // sound bytes the device has answered for
    qint64 flashCapacity_ = -1;
    bool startPacketSent_ = false;      // the upload's first packet reached the line
    bool stopConfirmationLate_ = false; // the time-out gave up on the stop's reply, which may still come
    TTransferPhase transferPhase_ = TTransferPhase::Idle;
    // A status text to show once the parameter record has been read: the
    // upload's outcome, so that the record's own status does not hide it.
    QString statusAfterRecord_;
    // A command went out and no reply frame has been cut out since: the
    // reply time-out runs (also when the send itself failed).
    bool replyPending_ = false;
    std::optional<TOperation> operation_;
    // What the reply being handled turned out to be.
    bool replyUnreadable_ = false;
    std::optional<quint8> replyErrorCode_;
    // ChainMode belongs to the write-all chain (not to a read-all chain): only
    // then does a write confirmation carry on with the next channel's write.
    bool writeAllChain_ = false;
    bool refreshAfterUpload_ = true;
    bool uploadCancelled_ = false;
};
