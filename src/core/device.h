#pragma once
// The device as the program knows it: the facade the window and quillon-cli
// use. It owns the parts of the conversation (each its own class in its own
// folder, each registering the replies it reads with the router): the link
// and its frames, the port search, the reply router, identification, the
// channel exchange, the parameter exchange, the message upload, the settings
// archive, the reconnect watch; and the one runner of operations, which
// holds the reply timer. It knows no widget: front ends start operations,
// learn how each ended from OperationEnded, and show what the data signals
// report. Every signal is emitted synchronously from inside the step that
// causes it, so a directly connected front end sees each effect in the
// order the steps give.

#include "core/addparams/parameter_exchange.h"
#include "core/channels/channel_exchange.h"
#include "core/identification/identification.h"
#include "core/link/link.h"
#include "core/message/message_upload.h"
#include "core/operations/operation.h"
#include "core/operations/operation_runner.h"
#include "core/reconnect/reconnect_watch.h"
#include "core/report/reporter.h"
#include "core/router/reply_router.h"
#include "core/search/port_search.h"
#include "core/settings/settings_archive.h"
#include "platform/tty_events.h"

#include <QObject>
#include <functional>
#include <memory>
#include <optional>

// The run-time state of the conversation with the device, as front ends
// read it: a snapshot of what the parts hold.
struct TDeviceState {
    quint8 SelectedPort = 0;     // 0 = Auto (search COM1..COM10), 1..10 = that COM port only
    quint8 TimerTicks = 0;       // reply-timer ticks since the last command or time-out
    quint16 BytesReceived = 0;   // byte count of the last data notification; 0 after each send
    bool ExpectIdentReply = false;
    bool ChainMode = false;      // a read-all or write-all chain is running
    qint32 SerialNumber = 0;
    qint32 FirmwareVersion = 0;
    quint8 MemoryType = 0;
    // Which of the three the device on the line has answered: all false at
    // the start and again once the port is lost (whoever answers there next
    // may be another device; the values are then as at the start too).
    bool SerialAnswered = false;
    bool FirmwareAnswered = false;
    bool MemoryAnswered = false;
    TChannelSettings CurrentChannel;
    TAnsSettings AddSettings;
    // The voice message on its way into the device's flash.
    qint32 MessageSize = 0;        // the data chunk's declared size: the gauge's 100 %
    qint32 BytesSent = 0;          // sound bytes put into packets so far
    bool RefreshAfterStop = false; // the stop reply is followed by a wait and a Refresh
};

class TDevice : public QObject {
    Q_OBJECT
public:
    // port: the serial port to talk through (the programs give it the real
    // one, tests a fake or a pseudo-terminal's). ticks: what drives the
    // reply timer; null for a tick a second on the event loop.
    explicit TDevice(std::unique_ptr<TComPort> port, std::unique_ptr<TTickSource> ticks = nullptr,
                     QObject* parent = nullptr);
    ~TDevice() override;

    TDeviceState State() const;
    const TComPort& Port() const { return link_.Port(); }
    // A command went out and no reply has answered it yet (nor the reply
    // time-out, nor the port's closing): the device is about to answer.
    bool ReplyAwaited() const { return runner_.Timer().Pending() && link_.Port().IsOpen(); }
    // The operation started and not ended yet.
    std::optional<TOperation> RunningOperation() const { return runner_.Running(); }

    // Detailed debug lines and byte dumps ("/log").
    bool VerboseLog() const { return report_.Verbose; }
    void SetVerboseLog(bool on) { report_.Verbose = on; }
    // "/log": the detailed debug lines, and the port's log APRO.LOG in the
    // working folder. Empty when all is on; otherwise why the port log is
    // not: its path and the reason.
    QString StartDetailedLogs();

    // --- Connection and device search -------------------------------------------
    void Refresh();
    // Closes the port for good (the front end is closing).
    void ClosePort();
    // 0 = Auto, 1..10; a device file chosen before is let go.
    void SelectPort(quint8 port);
    // The Auto search passes over a port that cannot be opened at once
    // (quillon-cli), instead of giving it its time-out (the window).
    void SkipUnopenablePorts(bool skip) { search_.SetSkipUnopenable(skip); }
    // The order the Auto search tries COM numbers in (empty: COM1 to COM10).
    void SetSearchOrder(const QList<quint8>& order) { search_.SetOrder(order); }
    // A device file outside COM1..COM10, used as COM1 (as quillon-cli's
    // --port PATH does) until another port is selected.
    void SelectDevicePath(const QString& path);
    // The device file chosen in place of a COM number (empty: none).
    QString SelectedDevicePath() const { return link_.Port().DevicePath(); }

    // --- Reconnect ------------------------------------------------------------------
    // When on, a port lost under the program (PortLost) is watched, and when
    // its device file is back it is opened again and the device identified
    // there (PortBack, then the Refresh's own reports). Off at start: a
    // front end that wants it turns it on (the window does, quillon-cli not).
    void SetAutoReconnect(bool on);
    // A lost port's device file is being watched.
    bool AwaitingPort() const { return reconnect_.Watching(); }

    // --- Channel settings ---------------------------------------------------------
    void RequestChannelSettings(quint8 channel);
    void WriteChannelSettings(const TChannelSettings& settings);
    void ResetChannel(quint8 channel);
    // Returns the whole device to its factory settings.
    void FactoryReset();

    // --- Parameter record -----------------------------------------------------------
    // Reads the record (cmdGetAddSettings).
    void RequestAddSettings();
    // Sends bytes 0-18 of the record (cmdSetAddSettings); logs nothing.
    void WriteAddSettings(const TAnsSettings& settings);
    // The program's copy of the record, as the operator applied it or the
    // store gave it back.
    void SetAddSettings(const TAnsSettings& settings) { params_.SetSettings(settings); }

    // --- Stored settings ---------------------------------------------------------------
    // The store's errors (a value missing or of the wrong type, a write
    // refused, a damaged file) are thrown to the caller as EStoreError,
    // after the operation has ended as StoreFailed.
    QString StoreLocation() const { return archive_.Location(); }
    void SetStoreLocation(const QString& location) { archive_.SetLocation(location); }
    // Keeps a channel record: Channel 0 the same values for channels 1..4,
    // 1..4 that channel only.
    void SaveChannelSettings(const TChannelSettings& settings);
    // Brings back channel 1..4, or with 0 every stored channel; each record
    // is reported by StoredChannelLoaded.
    void LoadChannelSettings(quint8 channel);
    void SaveAddSettings();
    // True when a whole record was loaded into the program's copy.
    bool LoadAddSettings();

    // --- Voice message ----------------------------------------------------------------
    // The operator's upload. refreshAfterStop: the device's stop reply is
    // followed by the two-second wait and a Refresh (the window's upload),
    // steps of the upload. OperationEnded(Upload) reports how it ended, with
    // the transfer's account.
    void UploadMessage(const QString& fileName, bool refreshAfterStop = true);
    // The same upload of sound read and checked before (the data chunk of a
    // message in the device's format), for several devices at once: no file
    // is opened, so none is held from the others.
    void UploadSound(const QByteArray& sound, bool refreshAfterStop = true);
    // Ends a running upload cleanly: the reply to the packet under way is
    // answered with the stop instead of the next packet, and no Refresh
    // follows. The device is never left in the middle of a message. Once the
    // last packet has gone out there is nothing left to stop: the upload
    // ends as stored. False when there was nothing to cancel.
    bool CancelUpload() { return upload_.Cancel(); }
    bool TransferRunning() const { return upload_.Running(); }
    TTransferPhase TransferPhase() const { return upload_.Phase(); }
    qint64 BytesConfirmed() const { return upload_.BytesConfirmed(); }
    bool StartPacketSent() const { return upload_.StartPacketSent(); }
    // The flash's capacity in bytes as the device last reported it in its
    // parameter record (FlashPages x PageSize); -1 until a record came.
    qint64 FlashCapacity() const { return params_.FlashCapacity(); }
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
    // unknown-code branch too).
    void ReplyRouted(quint8 code);
    // The device answered a command with an error reply.
    void ErrorReplyReceived(quint8 errorCode);
    // No byte came within the reply time-out; searchGoesOn: the Auto search
    // moves on to the next port.
    void ReplyTimedOut(bool searchGoesOn);
    // Opening COM comNumber failed; reason from the port layer.
    void PortOpenFailed(quint8 comNumber, const QString& reason);
    // The open port closed under the program (adapter pulled, hang-up,
    // resource error); never for a close the program made itself. What the
    // device reported so far is now the lost device's.
    void PortLost(quint8 comNumber, const QString& path);
    // The lost port's device file is back and open again; the Refresh on it
    // follows within the same step.
    void PortBack(quint8 comNumber, const QString& path);
    // The upload's gauge, 0..100.
    void ProgressChanged(int percent);
    // An operation on the line has begun (a front end's, or a Refresh the
    // core starts itself when a lost port is back); it ends with
    // OperationEnded. The store's operations have no beginning.
    void OperationStarted(TOperation operation);
    // The search for the device turns to COM comNumber: attempt of attempts
    // (Auto: the place in the search order; a fixed port: 1 of 1).
    void SearchTrying(quint8 comNumber, int attempt, int attempts);
    // An operation has ended, once: how, the device's code for Refused, and
    // for an upload the account of its message.
    void OperationEnded(const TOperationResult& result);
    // The message transfer holds the line (true) or has let it go (false).
    void TransferLockChanged(bool locked);
    // A step started by the port or the timer (a data notification, the
    // port opening or closing, a line error, a timer tick) begins and has
    // ended; steps may nest. Every report of the step lies between the two.
    void StepStarted();
    void StepEnded();

private:
    friend class TDeviceTestAccess;

    // What the port, the timers and the parts report, to the runner and
    // the signals.
    void ConnectParts();
    // Runs a step that the port or the timer started; an error escaping it
    // ends the step and is reported through ErrorRaised.
    void Guarded(const std::function<void()>& step);
    // A store operation ends at once, beside whatever runs on the line.
    void EndStoreOperation(TOperation operation, bool done);
    void PortClosed();
    void PortPathBack();
    // What tells of terminal devices coming and going (udev), so a port back
    // is looked at at once, besides the once-a-second look. The reconnect
    // makes the system's own when first turned on; tests give theirs.
    void SetTtyEvents(std::unique_ptr<TTtyEvents> events);

    // Declared first: every part reports through it.
    TReporter report_;
    TLink link_;
    TOperationRunner runner_;
    TPortSearch search_;
    TReplyRouter router_;
    TChannelExchange channels_;
    TIdentification identification_;
    TParameterExchange params_;
    TMessageUpload upload_;
    TSettingsArchive archive_;
    TReconnectWatch reconnect_;
    TOperationParts parts_;
    std::unique_ptr<TTtyEvents> ttyEvents_;
};
