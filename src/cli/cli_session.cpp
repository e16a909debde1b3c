/*
 * Drives one command on one device as a chain of steps, each begun when the device reports the end
 * of the one before. Start() looks for the device and reads it; OnOperationEnded() then uses
 * phase_ to decide what an ended operation means and what follows. set-channel, set-params and
 * restore read the device again after writing, so what they report is what the device answers, not
 * what was sent. channels_ and paramsRead_ record what has been read and are cleared before such a
 * read. Finish() ends the run once: it fills report_, closes the port and emits Finished.
 */
#include "cli/cli_session.h"

#include "cli/record_text.h"
#include "core/commands/commands.h"
#include "core/identification/identification.h"
#include "core/message/message_transfer.h"
#include "core/profile/profile_file.h"
#include "platform/last_flash.h"
#include "platform/port_address.h"
#include "platform/port_catalog.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <unistd.h>


// Connects the device's signals and sends nothing; the work begins with Start(). shared may be
// null for a run with nothing in common with others, so its use is tested first, except in diff
// and restore, which cannot work without shared_->Profile.
TCliSession::TCliSession(const TCliRequest& request, std::unique_ptr<TComPort> port, QTextStream& out,
                         QTextStream& err, const TCliShared* shared)
    : request_(request), device_(std::move(port)), out_(out), err_(err), shared_(shared)
{
    // Single shot: one upload is followed by one Refresh. The handler sets the phase before
    // calling Refresh(), because the result is only understood as an identification while phase_
    // is Identifying.
    readAgain_.setSingleShot(true);
    readAgain_.setInterval(WaitBeforeRefreshMs);
    connect(&readAgain_, &QTimer::timeout, this, [this] {
        phase_ = Phase::Identifying;
        device_.Refresh();
    });
    connect(&device_, &TDevice::DebugLine, this, [this](const QString& line) {
        if (!request_.Log)
            return;
        // Several devices write to the same log, so each line there carries its port's name; on
        // stderr the line stands as it came.
        if (shared_ && shared_->Log)
            *shared_->Log << PortName() << ": " << line << Qt::endl;
        else
            err_ << line << Qt::endl;
    });
    // Status texts are kept for error lines written later: the last one explains a malformed
    // answer, and those that arrive during an upload say why a file was refused. An empty text
    // only clears a display, so it must not wipe the last real reason.
    connect(&device_, &TDevice::StatusText, this, [this](const QString& text) {
        if (!text.isEmpty())
            lastStatus_ = text;
        if (phase_ == Phase::Uploading && !text.isEmpty())
            uploadMessages_.append(text);
    });
    connect(&device_, &TDevice::ErrorRaised, this, [this](const QString& message) {
        Finish(CliExit::NoDevice, QStringLiteral("the device's answer could not be read: %1").arg(message));
    });
    // A received record counts its channel from 0: channel 4 arrives as 3 and lands in
    // channels_[3]. A number beyond the array is dropped. Records to be written carry 1 to 4
    // instead, which is why the writers set Channel themselves.
    connect(&device_, &TDevice::ChannelSettingsReceived, this, [this](const TChannelSettings& settings) {
        if (settings.Channel < channels_.size())
            channels_[settings.Channel] = settings;
    });
    connect(&device_, &TDevice::AddSettingsReceived, this, [this] {
        paramsRead_ = true;
        RememberFlashBytes(device_.FlashCapacity());   // for info without a device
    });
    connect(&device_, &TDevice::OperationEnded, this, &TCliSession::OnOperationEnded);
    // Progress counts only while the message itself is being transferred; other operations of the
    // upload phase would show stale byte counts.
    connect(&device_, &TDevice::ProgressChanged, this, [this] {
        if (phase_ == Phase::Uploading && device_.TransferRunning())
            ShowProgress(false, device_.BytesConfirmed());
    });
    // With a fixed port, failing to open it ends the run at once. In a search another port may
    // still answer, so the failure is only collected, and EndUnsuccessful() mentions it if the
    // whole search finds nothing. Ports that do not exist are left out, or the error would list
    // most of COM1 to COM10.
    connect(&device_, &TDevice::PortOpenFailed, this, [this](quint8 comNumber, const QString& reason) {
        const QString failure = QStringLiteral("COM%1 (%2): %3").arg(comNumber).arg(ComPortPath(comNumber), reason);
        if (request_.Port != 0)
            Finish(CliExit::NoDevice, QStringLiteral("cannot open %1").arg(failure));
        else if (IsNetworkPortAddress(ComPortPath(comNumber)) || QFileInfo::exists(ComPortPath(comNumber)))
            openFailures_.append(failure);   // there, but held by another program or not ours to use
    });
}

// The options set here shape the search, so they must be in place before Refresh() begins it. The
// answer arrives later through OnOperationEnded().
void TCliSession::Start()
{
    clock_.start();
    // A script waits for no time-out on a port that is not there, and meets
    // a USB adapter before a built-in port.
    device_.SkipUnopenablePorts(true);
    if (request_.Port == 0)
        device_.SetSearchOrder(UsbFirstOrder(ComPortTable(TSystemPortCatalog())));
    // The port log is one file in the working folder: it is kept for a run
    // on one device only.
    if (request_.Log && !(shared_ && shared_->Many)) {
        const QString failure = device_.StartDetailedLogs();
        if (!failure.isEmpty())
            err_ << QStringLiteral("quillon-cli: port log not opened: %1").arg(failure) << Qt::endl;
    }
    if (request_.Log)
        device_.SetVerboseLog(true);
    // Each device of a run on several has its own device file; one device
    // finds its file through QUILLON_COM1, which main() set.
    if (shared_ && shared_->Many && !request_.PortPath.isEmpty())
        device_.SelectDevicePath(request_.PortPath);
    else
        device_.SelectPort(request_.Port);
    // The report has a port name from the start; Finish() replaces it with the port where the
    // device was found.
    report_.Port = PortName();
    device_.Refresh();
}

// Names the port for messages. With a search that has settled on no port the number is 0 and the
// whole range is named; otherwise the text is like "COM3 (path)".
QString TCliSession::PortName() const
{
    const quint8 n = device_.Port().ComNumber();
    if (n == 0)
        return QStringLiteral("COM1..COM10");
    // Among several devices a device file is known by its own name.
    if (shared_ && shared_->Many && !request_.PortPath.isEmpty())
        return request_.PortPath;
    return QStringLiteral("COM%1 (%2)").arg(n).arg(device_.Port().Path());
}

// Returns text to be appended directly to a sentence: it brings its own leading space and
// brackets, or is empty when the port has no reason to give.
QString TCliSession::LossReason() const
{
    // A serial server says why it closed the connection ("Port already in
    // use"); a device file that went away says nothing more.
    const QString reason = device_.Port().LastError();
    return reason.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(reason);
}

// Gives what {port} becomes in a backup's file name, so the result must hold no path separator.
// Without a device file COM3 gives "COM3"; /dev/ttyUSB0 gives "ttyUSB0"; host fe80::1 with port
// 4001 gives "fe80--1-4001".
QString TCliSession::PortFileName() const
{
    if (request_.PortPath.isEmpty())
        return QStringLiteral("COM%1").arg(device_.Port().ComNumber());
    // A serial server's address as a file name: its host and port, with
    // nothing a file name could take for a folder or a drive.
    if (const std::optional<TNetworkPortAddress> address = ParseNetworkPortAddress(request_.PortPath))
        return QStringLiteral("%1-%2").arg(QString(address->Host).replace(QLatin1Char(':'), QLatin1Char('-'))).arg(address->Port);
    return QFileInfo(request_.PortPath).fileName();
}

// The one place where the run moves on. The current phase and the operation are checked together:
// a result that the phase does not wait for is ignored instead of being taken for the awaited one.
void TCliSession::OnOperationEnded(const TOperationResult& result)
{
    // Closing the port or a late answer can still report an end after Finish(); the exit status is
    // settled by then and must not change.
    if (phase_ == Phase::Done)
        return;
    // Uploads branch off before the general outcome test, because a message can be stored while
    // the steps after it fail, and that needs wording of its own.
    if (result.Operation == TOperation::Upload) {
        OnUploadEnded(result);
        return;
    }
    const TOperation operation = result.Operation;
    if (result.Outcome != TOutcome::Done) {
        EndUnsuccessful(operation, result.Outcome, result.ErrorCode);
        return;
    }
    switch (phase_) {
    case Phase::Identifying:
        if (operation != TOperation::Refresh)
            return;
        // greetingWritten_ tells the Refresh after an upload from the first one. Without this test
        // the second Refresh would reach StartCommand() and send the same message again.
        if (greetingWritten_ && request_.Verb == TCliVerb::Upload)
            Finish(CliExit::Done);   // read again after the message, as one device's upload is
        else if (greetingWritten_ && request_.Verb == TCliVerb::Restore) {
            // The greeting is in: now the records, compared again, as the
            // Refresh has just read them.
            phase_ = Phase::Restoring;
            // The comparison is made anew because the upload changed the device and the Refresh
            // has just read it; the differences found before the greeting was sent may no longer
            // hold.
            restoring_ = DiffProfile(Records(), *shared_->Profile);
            WriteNextRecord();
        } else {
            StartCommand();
        }
        return;
    case Phase::Restoring:
        if (operation == TOperation::WriteChannel || operation == TOperation::WriteParams) {
            // The record leaves the queue only once the device has confirmed it. If the write
            // fails, its fields are not in written_, and RestoreProgressText() lists them as not
            // written.
            written_.append(FieldsOf(restoring_, toWrite_.takeFirst()));
            WriteNextRecord();
        }
        return;
    case Phase::Verifying:
        // Comes after the first Verify() call has asked for the records; this second call compares
        // them.
        if (operation == TOperation::ReadAllChannels)
            Verify();
        return;
    case Phase::WaitingAfterUpload:
        return;
    case Phase::Acting:
        if (operation == TOperation::WriteChannel) {
            // The old record is discarded before the request. If the read ends without delivering
            // a record, the empty place shows it, where the old values would have been printed as
            // if the device had confirmed them.
            phase_ = Phase::ReadingBack;
            channels_[request_.Channel - 1].reset();
            device_.RequestChannelSettings(request_.Channel);
        } else if (operation == TOperation::WriteParams) {
            phase_ = Phase::ReadingBack;
            paramsRead_ = false;
            device_.RequestAddSettings();
        } else if (operation == TOperation::ResetChannel || operation == TOperation::ResetAllChannels) {
            // Resets are confirmed by their successful end alone, with no read back. Channel 0
            // stands for all channels, so the JSON value is the text "all" in that case and a
            // number otherwise.
            if (request_.Json)
                out_ << QJsonDocument(QJsonObject{{"reset", request_.Channel == 0 ? QJsonValue("all")
                                                                                  : QJsonValue(request_.Channel)}})
                            .toJson(QJsonDocument::Compact)
                     << Qt::endl;
            else
                out_ << (request_.Channel == 0 ? QStringLiteral("All channels reset")
                                               : QStringLiteral("Channel %1 reset").arg(request_.Channel))
                     << Qt::endl;
            Finish(CliExit::Done);
        } else if (operation == TOperation::FactoryReset) {
            if (request_.Json)
                out_ << QJsonDocument(QJsonObject{{"factoryReset", true}}).toJson(QJsonDocument::Compact) << Qt::endl;
            else
                out_ << QStringLiteral("Factory settings restored; the voice message must be written again")
                     << Qt::endl;
            Finish(CliExit::Done);
        }
        return;
    case Phase::Uploading:
        return;
    case Phase::ReadingBack:
        // An operation that ends well is not enough: the record must also have arrived since it
        // was cleared. Only then is it printed, with the values the device now reports.
        if (operation == TOperation::ReadParams) {
            if (!paramsRead_) {
                Finish(CliExit::NoDevice, QStringLiteral("the parameters were not read back"));
            } else {
                PrintParams();
                Finish(CliExit::Done);
            }
        } else if (operation == TOperation::ReadChannel) {
            if (!channels_[request_.Channel - 1])
                Finish(CliExit::NoDevice, QStringLiteral("channel %1 was not read back").arg(request_.Channel));
            else {
                PrintChannels(request_.Channel);
                Finish(CliExit::Done);
            }
        }
        return;
    case Phase::Done:
        return;
    }
}

// Turns an operation's failure into an exit status and one line for stderr. The operation matters
// for a time-out, where the end of the search is worded differently from a command that got no
// answer.
void TCliSession::EndUnsuccessful(TOperation operation, TOutcome outcome, quint8 errorCode)
{
    switch (outcome) {
    case TOutcome::Done:
        return;
    case TOutcome::Refused:
        // Only codes from errChecksum to errUnexpectedCommand count as a refusal by the device.
        // Anything outside that range gives NoDevice, since a garbled reply says nothing about
        // whether the command was refused.
        if (errorCode < errChecksum || errorCode > errUnexpectedCommand)
            // No error the device knows: bytes garbled on the line, most likely.
            Finish(CliExit::NoDevice,
                   QStringLiteral("the device's answer could not be read (an error reply with code %1, which the "
                                  "device never sends: noise on the line?)")
                       .arg(errorCode));
        else
            Finish(CliExit::Refused, QStringLiteral("the device refused the command (error %1: %2)")
                                         .arg(errorCode)
                                         .arg(ErrorCodeText(errorCode)));
        return;
    // A search from COM1 to COM10 that found nothing has no single port to name. With --port, or
    // once the device has been found, the time-out names the port in use.
    case TOutcome::TimedOut: {
        // The search's own end names where it looked, and the ports it could
        // not open.
        const bool searchEnded = operation == TOperation::Refresh && phase_ == Phase::Identifying;
        QString line = searchEnded && request_.Port == 0
                           ? QStringLiteral("no device answered on COM1..COM10")
                           : QStringLiteral("no answer from the device on %1").arg(PortName());
        // A port held by another program is often the real cause of "no device answered", so the
        // collected failures are added. After the search they no longer matter and are left out.
        if (searchEnded && !openFailures_.isEmpty())
            line += QStringLiteral(" (could not open %1)").arg(openFailures_.join(QStringLiteral("; ")));
        Finish(CliExit::NoDevice, line);
        return;
    }
    case TOutcome::Malformed: {
        QString line = QStringLiteral("the device's answer could not be read on %1").arg(PortName());
        if (!lastStatus_.isEmpty())
            line += QStringLiteral(": %1").arg(lastStatus_);
        Finish(CliExit::NoDevice, line);
        return;
    }
    case TOutcome::PortLost:
        Finish(CliExit::NoDevice, QStringLiteral("the connection to the device was lost on %1%2").arg(PortName(), LossReason()));
        return;
    case TOutcome::Cancelled:
    case TOutcome::NotStarted:
    case TOutcome::StoreFailed:   // the store's own error reaches the caller of the save or load
        return;   // superseded by a step of ours: what follows tells
    }
}

// Runs once the first Refresh has ended well, so the device's records should be in channels_ and
// State(). Commands that only print finish here; those that write return and go on in
// OnOperationEnded().
void TCliSession::StartCommand()
{
    phase_ = Phase::Acting;
    switch (request_.Verb) {
    case TCliVerb::Identify:
        PrintIdentity();
        Finish(CliExit::Done);
        return;
    case TCliVerb::Channels:
        PrintChannels(request_.Channel);
        Finish(CliExit::Done);
        return;
    // The write sends a whole record, so it is built from the one just read, and settings not
    // named on the command line keep their values. The changes are applied in the order given: if
    // one setting is given twice, the later value stands.
    case TCliVerb::SetChannel: {
        const std::optional<TChannelSettings>& read = channels_[request_.Channel - 1];
        if (!read) {
            Finish(CliExit::NoDevice, QStringLiteral("channel %1 was not read from the device").arg(request_.Channel));
            return;
        }
        TChannelSettings record = *read;
        for (const TChannelChange& change : request_.Changes)
            change(record);
        // Set last, so that neither the zero-based number of the read record nor a change can send
        // the record to another channel.
        record.Channel = request_.Channel;
        device_.WriteChannelSettings(record);
        return;
    }
    case TCliVerb::Params:
    case TCliVerb::SetParams: {
        // Without this test State() would still hand out a parameter record, but not one the
        // device sent, and set-params would write it back with only the named fields changed.
        if (!paramsRead_) {
            Finish(CliExit::NoDevice, QStringLiteral("the device's parameters were not read"));
            return;
        }
        if (request_.Verb == TCliVerb::Params) {
            PrintParams();
            Finish(CliExit::Done);
            return;
        }
        TAnsSettings record = device_.State().AddSettings;
        for (const TParamsChange& change : request_.ParamsChanges)
            change(record);
        device_.SetAddSettings(record);
        device_.WriteAddSettings(record);
        return;
    }
    case TCliVerb::Reset:
        device_.ResetChannel(request_.Channel);
        return;
    case TCliVerb::FactoryReset:
        device_.FactoryReset();
        return;
    case TCliVerb::Upload:
        StartUpload();
        return;
    case TCliVerb::Backup:
        Backup();
        return;
    case TCliVerb::Diff:
        Diff();
        return;
    case TCliVerb::Restore:
        Restore();
        return;
    // These verbs ask nothing of a device session; the cases keep the switch complete and end the
    // run cleanly if one gets here.
    case TCliVerb::Help:
    case TCliVerb::Stored:
    case TCliVerb::Ports:
        Finish(CliExit::Done);
        return;
    }
}

// The first Ctrl+C during a transfer asks for a stop and lets the upload end by itself, so
// OnUploadEnded() writes the final line. A second one is swallowed while that stop is under way,
// but leaves at once if the stop was refused because the last packet was out. Outside a transfer
// the run ends immediately.
void TCliSession::Interrupt()
{
    if (phase_ == Phase::Uploading && device_.TransferRunning() && !interrupted_) {
        interrupted_ = true;
        if (device_.CancelUpload()) {
            err_ << QStringLiteral("\nquillon-cli: stopping the upload…") << Qt::endl;
        } else {
            // The last packet is out: stopping now would change nothing.
            cancelRefused_ = true;
            err_ << QStringLiteral("\nquillon-cli: the whole message has been sent; waiting for the device to "
                                   "confirm it (Ctrl+C again to leave without waiting)")
                 << Qt::endl;
        }
        return;
    }
    // A second Ctrl+C while the stop is on its way waits for it all the same:
    // the device is never left in the middle of a message.
    if (interrupted_ && !cancelRefused_ && phase_ == Phase::Uploading && device_.TransferRunning())
        return;
    Finish(CliExit::Interrupted, QStringLiteral("interrupted"));
}

// Used by upload and by a restore with a greeting. The clock starts here because ShowProgress()
// works out the rate and the time left from it.
void TCliSession::StartUpload()
{
    phase_ = Phase::Uploading;
    uploadClock_.start();
    // Several devices share the sound read once, and wait for their own
    // two seconds before the Refresh without holding the others back.
    if (shared_ && shared_->Sound)
        device_.UploadSound(*shared_->Sound, false);
    else
        device_.UploadMessage(request_.File, !request_.NoRefresh);
}

// Follows an upload of shared sound, for which UploadSound() was told not to refresh. --no-refresh
// ends only the upload command here: a restore still needs the Refresh, as its records are
// compared and written after it.
void TCliSession::ReadAgainAfterUpload()
{
    // Set before the wait, since the end of the coming Refresh is judged by it; from here on the
    // greeting also counts as written in a restore's error line.
    greetingWritten_ = true;
    if (request_.Verb == TCliVerb::Upload && request_.NoRefresh) {
        Finish(CliExit::Done);
        return;
    }
    phase_ = Phase::WaitingAfterUpload;
    readAgain_.start();
}

// Two results are read here: result.Upload tells how the transfer itself went, result.Outcome how
// the whole operation ended with its closing steps. The first chooses the case, the second refines
// it.
void TCliSession::OnUploadEnded(const TOperationResult& result)
{
    if (phase_ != Phase::Uploading)
        return;
    if (!result.Upload) {   // ended before its transfer did (nothing of ours cancels it)
        EndUnsuccessful(TOperation::Upload, result.Outcome, result.ErrorCode);
        return;
    }
    const TUploadOutcome outcome = result.Upload->Outcome;
    const qint64 bytesStored = result.Upload->BytesStored;
    const quint8 errorCode = result.Upload->ErrorCode;
    const qint64 declared = device_.State().MessageSize;
    const QString seconds = QString::number(double(bytesStored) / MessageBytesPerSecond, 'f', 1);
    // Prints only with --json. It is called for the outcomes in which a transfer may have reached
    // the device; a file refused or too long gives just the error line and no JSON object.
    auto printJson = [&](bool uploaded) {
        if (request_.Json)
            out_ << QJsonDocument(QJsonObject{{"uploaded", uploaded},
                                              {"bytes", bytesStored},
                                              {"messageBytes", declared},
                                              {"seconds", double(bytesStored) / MessageBytesPerSecond}})
                        .toJson(QJsonDocument::Compact)
                 << Qt::endl;
    };
    // Prepared before the switch because three kinds of failure share it. With 5000 bytes stored
    // of a declared 8000 it reads "an incomplete message (5000 of 8000 bytes)".
    const QString incomplete = QStringLiteral("the device now holds an incomplete message (%1 of %2 bytes)")
                                   .arg(bytesStored)
                                   .arg(declared);
    switch (outcome) {
    case TUploadOutcome::Stored:
        // The last progress line comes before the summary: on a terminal it is the one that ends
        // with a line break, so the next text does not overwrite it.
        ShowProgress(true, bytesStored);
        printJson(true);
        if (!request_.Json)
            out_ << QStringLiteral("Uploaded %1 bytes (%2 s of sound)").arg(bytesStored).arg(seconds) << Qt::endl;
        // The upload's last steps: the channel reset and, unless asked not
        // to, the Refresh that reads the device again.
        if (result.Outcome == TOutcome::Done && shared_ && shared_->Sound) {
            report_.Detail = QStringLiteral("%1 bytes of sound").arg(bytesStored);
            ReadAgainAfterUpload();
        } else if (result.Outcome == TOutcome::Done) {
            Finish(CliExit::Done);
        } else if (request_.NoRefresh) {
            EndUnsuccessful(TOperation::ResetAllChannels, result.Outcome, result.ErrorCode);
        } else {
            // EndUnsuccessful() recognises the end of a search by the Identifying phase together
            // with Refresh. Setting the phase gives a device that stayed silent after the upload
            // the same wording as one never found.
            phase_ = Phase::Identifying;
            EndUnsuccessful(TOperation::Refresh, result.Outcome, result.ErrorCode);
        }
        return;
    case TUploadOutcome::Cancelled:
        printJson(false);
        // If the start packet never went out, the device still has its old message, and speaking
        // of an incomplete one would be false. Once it was sent, the text depends on whether the
        // channel reset after the stop was answered.
        if (!device_.StartPacketSent())
            Finish(CliExit::Interrupted, QStringLiteral("upload interrupted before anything was sent"));
        else if (result.Outcome == TOutcome::Cancelled)   // the channel reset after the stop answered
            Finish(CliExit::Interrupted,
                   QStringLiteral("upload interrupted; the device was stopped and %1").arg(incomplete));
        else
            EndUnsuccessful(TOperation::ResetAllChannels, result.Outcome, result.ErrorCode);
        return;
    case TUploadOutcome::FileRefused:
        // The reason for the refusal is not in the result; it comes from the status texts gathered
        // since the upload began.
        Finish(CliExit::FileRefused,
               QStringLiteral("%1: %2").arg(request_.File, uploadMessages_.join(QStringLiteral("; "))));
        return;
    case TUploadOutcome::TooLong: {
        // Both lengths are given in seconds and bytes, converted with the same rate, so the user
        // sees how much must be cut.
        const qint64 capacity = device_.FlashCapacity();
        Finish(CliExit::FileRefused,
               QStringLiteral("%1: the message is %2 s long (%3 bytes), the device's flash holds %4 s (%5 bytes); "
                              "nothing was sent")
                   .arg(request_.File)
                   .arg(QString::number(double(declared) / MessageBytesPerSecond, 'f', 1))
                   .arg(declared)
                   .arg(QString::number(double(capacity) / MessageBytesPerSecond, 'f', 1))
                   .arg(capacity));
        return;
    }
    case TUploadOutcome::DeviceRefused:
        printJson(false);
        Finish(CliExit::Refused, QStringLiteral("the device refused the upload (error %1: %2); %3")
                                     .arg(errorCode)
                                     .arg(ErrorCodeText(errorCode), incomplete));
        return;
    case TUploadOutcome::TimedOut:
    case TUploadOutcome::PortLost:
    case TUploadOutcome::Unreadable: {
        printJson(false);
        QString what = outcome == TUploadOutcome::TimedOut ? QStringLiteral("the device stopped answering on %1")
                       : outcome == TUploadOutcome::PortLost
                           ? QStringLiteral("the connection to the device was lost on %1")
                           : QStringLiteral("the device's parameter record could not be read on %1");
        what = what.arg(PortName());
        if (outcome == TUploadOutcome::PortLost)
            what += LossReason();
        // Three situations need different advice. Before the start packet the old message is
        // intact. With 8000 of 8000 bytes stored only the confirmation of the end is missing, so
        // the message may or may not be whole. With 5000 of 8000 it is certainly incomplete.
        if (!device_.StartPacketSent())
            Finish(CliExit::NoDevice, QStringLiteral("%1; nothing was sent, the device keeps its message").arg(what));
        else if (bytesStored >= declared)
            Finish(CliExit::NoDevice,
                   QStringLiteral("%1 after the whole message (%2 bytes) was sent: the device did not confirm its "
                                  "end, so the message may be incomplete")
                       .arg(what)
                       .arg(declared));
        else
            Finish(CliExit::NoDevice, QStringLiteral("%1; %2").arg(what, incomplete));
        return;
    }
    }
}

// Writes nothing with --json, so that standard output stays parseable. final only adds the line
// break on a terminal.
void TCliSession::ShowProgress(bool final, qint64 bytesConfirmed)
{
    if (request_.Json)
        return;
    const TDeviceState& state = device_.State();
    // A negative message size is treated as 0, which keeps the bounds below in order; a total of 0
    // then shows as 100% instead of dividing by zero.
    const qint64 total = qMax<qint64>(state.MessageSize, 0);
    // What the device has answered for, never what is merely on its way.
    const qint64 sent = qBound<qint64>(0, bytesConfirmed, total);
    const int percent = total > 0 ? int(sent * 100 / total) : 100;
    // At least a millisecond is assumed, so the rate never divides by zero. With 20000 of 80000
    // bytes confirmed after 10 s the rate is 2000 bytes/s, 60000 bytes remain, and the line reads
    // 25% and 00:30 left.
    const double seconds = qMax(uploadClock_.elapsed() / 1000.0, 0.001);
    const double rate = sent / seconds;
    const int left = rate > 0 ? int((total - sent) / rate) : 0;
    const QString line = QStringLiteral("%1% %2/%3 bytes, %4 bytes/s, %5:%6 left")
                             .arg(percent, 3)
                             .arg(sent)
                             .arg(total)
                             .arg(qRound(rate))
                             .arg(left / 60, 2, 10, QLatin1Char('0'))
                             .arg(left % 60, 2, 10, QLatin1Char('0'));
    // On a terminal the carriage return redraws the same line, and the flush is needed because no
    // line break pushes the text out.
    if (isatty(fileno(stdout))) {
        out_ << '\r' << line << (final ? "\n" : "") << Qt::flush;
        return;
    }
    // Not a terminal: a plain line at every tenth of the way.
    const int decile = percent / 10;
    if (decile != shownDecile_) {
        shownDecile_ = decile;
        out_ << line << Qt::endl;
    }
}

// Several signals may each try to end the run; the first call decides the exit status and the
// later ones do nothing. An empty error line writes nothing to stderr.
void TCliSession::Finish(int exitStatus, const QString& errorLine)
{
    if (phase_ == Phase::Done)
        return;
    // Set before the port is closed, so that whatever the closing reports is ignored by
    // OnOperationEnded(). The timer is stopped for the same reason: it would start a Refresh on a
    // finished run.
    phase_ = Phase::Done;
    readAgain_.stop();
    QString line = errorLine;
    // Once a restore has begun to write, a failure leaves the device partly changed, so the error
    // line also tells which fields were written and which were not.
    if (restoreStarted_ && exitStatus != CliExit::Done && !line.isEmpty())
        line += QStringLiteral("; ") + RestoreProgressText();
    if (!line.isEmpty())
        err_ << QStringLiteral("quillon-cli: ") << line << Qt::endl;
    // The state is copied while the port is still open, and report_ is complete before Finished is
    // emitted, as its receiver may read the report at once.
    const TDeviceState state = device_.State();
    report_.Port = PortName();
    report_.Identified = state.SerialAnswered;
    report_.Serial = state.SerialNumber;
    report_.Exit = exitStatus;
    report_.Error = line;
    // The clock is invalid if the run ends before Start(), by an interrupt for instance; the time
    // is then 0.
    report_.Seconds = clock_.isValid() ? clock_.elapsed() / 1000.0 : 0;
    device_.ClosePort();
    emit Finished(exitStatus);
}

// The JSON form keeps the raw serial number and memory type for scripts, while the text form
// passes the serial number through SerialNumberText().
void TCliSession::PrintIdentity()
{
    const TDeviceState& state = device_.State();
    if (request_.Json) {
        const QJsonObject identity{{"port", device_.Port().ComNumber()},
                                   {"path", ComPortPath(device_.Port().ComNumber())},
                                   {"serial", state.SerialNumber},
                                   {"firmware", state.FirmwareVersion},
                                   {"memoryType", state.MemoryType},
                                   {"memory", MemorySizeText(state.MemoryType, TWording::AsWritten)}};
        out_ << QJsonDocument(identity).toJson(QJsonDocument::Compact) << Qt::endl;
        return;
    }
    out_ << QStringLiteral("Port      %1\n").arg(PortName());
    out_ << QStringLiteral("Serial    %1\n").arg(SerialNumberText(state.SerialNumber));
    out_ << QStringLiteral("Firmware  %1\n").arg(state.FirmwareVersion);
    out_ << QStringLiteral("Memory    %1").arg(MemorySizeText(state.MemoryType)) << Qt::endl;
}

// onlyChannel is 0 for all four or 1 to 4 for one; the JSON branch relies on that, because
// list.first() needs the one entry the loop has added.
void TCliSession::PrintChannels(quint8 onlyChannel)
{
    QJsonArray list;
    for (int channel = 1; channel <= 4; ++channel) {
        if (onlyChannel != 0 && channel != onlyChannel)
            continue;
        const std::optional<TChannelSettings>& s = channels_[channel - 1];
        // A channel that was not read becomes null in JSON. It keeps its place in the list, so the
        // position still tells the channel number.
        if (request_.Json)
            list.append(s ? QJsonValue(ChannelJson(channel, *s)) : QJsonValue());
        else
            out_ << (s ? ChannelLine(channel, *s) : QStringLiteral("Channel %1: not read").arg(channel)) << '\n';
    }
    if (request_.Json) {
        const QJsonObject result = onlyChannel != 0 ? QJsonObject{{"channel", list.first()}}
                                                    : QJsonObject{{"channels", list}};
        out_ << QJsonDocument(result).toJson(QJsonDocument::Compact);
    }
    out_ << Qt::flush;
    if (request_.Json)
        out_ << Qt::endl;
}

// Prints the record held in State(), so the callers first make sure through paramsRead_ that it
// came from the device.
void TCliSession::PrintParams()
{
    if (request_.Json)
        out_ << QJsonDocument(QJsonObject{{"params", ParamsJson(device_.State().AddSettings)}})
                    .toJson(QJsonDocument::Compact)
             << Qt::endl;
    else
        out_ << ParamsText(device_.State().AddSettings) << Qt::flush;
}

// --- Profiles ---------------------------------------------------------------------------

TDeviceRecords TCliSession::Records() const
{
    // What was not read stays empty instead of being filled with defaults, so that a comparison
    // can report it as not read.
    TDeviceRecords records;
    records.Channels = channels_;
    if (paramsRead_)
        records.Params = device_.State().AddSettings;
    return records;
}

// All checks come before the file is written: four channels and the parameters must have been
// read, the greeting must be usable and the text must read back as a profile. A backup that fails
// any of them writes no profile.
void TCliSession::Backup()
{
    const TDeviceState state = device_.State();
    TDeviceProfile profile;
    for (int n = 1; n <= 4; ++n) {
        if (!channels_[n - 1]) {
            Finish(CliExit::NoDevice, QStringLiteral("channel %1 was not read from the device").arg(n));
            return;
        }
        profile.Channels[n - 1] = ProfileChannelOf(*channels_[n - 1]);
    }
    if (!paramsRead_) {
        Finish(CliExit::NoDevice, QStringLiteral("the device's parameters were not read"));
        return;
    }
    profile.SerialNumber = state.SerialNumber;
    profile.FirmwareVersion = state.FirmwareVersion;
    profile.MemoryType = state.MemoryType;
    profile.FlashBytes = device_.FlashCapacity();
    profile.Taken = QDateTime::currentDateTimeUtc();
    profile.Params = state.AddSettings;
    // Several devices write one file each: the name says whose.
    QString path = request_.Profile;
    path.replace(QStringLiteral("{serial}"), SerialNumberText(state.SerialNumber));
    path.replace(QStringLiteral("{port}"), PortFileName());
    if (!request_.MessageFile.isEmpty()) {
        QString error;
        profile.Greeting = MakeGreetingEntry(path, request_.MessageFile, &error);
        if (!error.isEmpty()) {
            Finish(CliExit::FileRefused, error);
            return;
        }
    }
    // A value the parameters dialog would refuse (a BusyCount of 0, say)
    // makes a profile no restore takes: said now, not at the restore.
    const QByteArray text = ProfileJson(profile);
    // The check reads the same bytes that are written afterwards, so what passes here is exactly
    // what a restore will read.
    const TProfileRead check = ReadProfileJson(text);
    if (!check.Profile) {
        Finish(CliExit::FileRefused,
               QStringLiteral("the device holds a value a profile cannot take (%1); no profile was written")
                   .arg(check.Error));
        return;
    }
    const QString failure = WriteProfileFile(path, text);
    if (!failure.isEmpty()) {
        Finish(CliExit::FileRefused, QStringLiteral("the profile was not written: %1").arg(failure));
        return;
    }
    report_.Detail = path;
    // With "-" the profile itself goes to standard output, and a further line there would spoil
    // it.
    if (path != u"-")
        out_ << QStringLiteral("Profile of device %1 written to %2").arg(SerialNumberText(state.SerialNumber), path)
             << Qt::endl;
    Finish(CliExit::Done);
}

// JSON gives a list even when nothing differs, then an empty one, so a script needs no special
// case. The sentence about a match belongs to the text form alone.
void TCliSession::PrintDifferences(const QList<TProfileDifference>& differences)
{
    if (request_.Json) {
        QJsonArray list;
        for (const TProfileDifference& d : differences)
            list.append(QJsonObject{{"field", d.Field}, {"device", d.Device}, {"profile", d.Profile}});
        out_ << QJsonDocument(list).toJson(QJsonDocument::Compact) << Qt::endl;
        return;
    }
    if (differences.isEmpty()) {
        out_ << QStringLiteral("The device matches the profile") << Qt::endl;
        return;
    }
    // The longest field name sets the column; the negative width below pads on the right. With
    // names of 4 and 9 characters the shorter one gets 5 spaces, and the values line up.
    int width = 0;
    for (const TProfileDifference& d : differences)
        width = std::max<int>(width, int(d.Field.size()));
    for (const TProfileDifference& d : differences)
        out_ << QStringLiteral("%1  device %2, profile %3").arg(d.Field, -width).arg(d.Device, d.Profile) << '\n';
    out_ << Qt::flush;
}

namespace {
// The greeting's length against the device's message, as a difference, and
// a note when the lengths match: the device tells only a length.
QList<TProfileDifference> GreetingDifference(const TCliRequest& request, const TCliShared* shared,
                                             const TAnsSettings& params, QString* note)
{
    // No result and no note when the greeting was not asked for or no sound was loaded: the
    // comparison then covers the records alone.
    if (!request.WithMessage || !shared || !shared->Sound)
        return {};
    const std::optional<TProfileDifference> difference = DiffGreetingLength(params, shared->Sound->size());
    if (difference)
        return {*difference};
    *note = QStringLiteral("the device's message is as long as the profile's greeting; the device reports only "
                           "the length, so whether it is the same recording cannot be told");
    return {};
}
}

// Compares and writes nothing to the device. A different serial number is only noted here, where
// Restore() refuses it, because comparing two devices does no harm. Notes go to stderr, which
// keeps the JSON on standard output whole.
void TCliSession::Diff()
{
    QList<TProfileDifference> differences = DiffProfile(Records(), *shared_->Profile);
    QString note;
    differences += GreetingDifference(request_, shared_, device_.State().AddSettings, &note);
    if (shared_->Profile->SerialNumber != device_.State().SerialNumber)
        err_ << QStringLiteral("quillon-cli: note: the profile was taken from device %1, this is device %2")
                    .arg(SerialNumberText(shared_->Profile->SerialNumber),
                         SerialNumberText(device_.State().SerialNumber))
             << Qt::endl;
    if (!note.isEmpty())
        err_ << QStringLiteral("quillon-cli: note: ") << note << Qt::endl;
    PrintDifferences(differences);
    for (const TProfileDifference& d : differences)
        report_.Changed.append(d.Field);
    // As diff(1): 1 when something differs.
    Finish(differences.isEmpty() ? CliExit::Done : CliExit::Cancelled);
}

// Only "y" or "yes" agrees, in either case and with blanks around it. An empty line or the end of
// the input counts as no, so a script without --yes writes nothing. The question goes to stderr,
// apart from the differences.
bool TCliSession::ConfirmRestore(int fields)
{
    if (request_.Yes)
        return true;
    err_ << QStringLiteral("Write %1 %2 to the device? [y/N] ")
                .arg(fields)
                .arg(fields == 1 ? QStringLiteral("field") : QStringLiteral("fields"))
         << Qt::flush;
    QTextStream in(stdin);
    const QString answer = in.readLine().trimmed().toLower();
    return answer == u"y" || answer == u"yes";
}

// Everything that can stop a restore is settled before the first write: the serial number, records
// that were not read, --dry-run, nothing to do, and the user's answer. Up to restoreStarted_ the
// device is unchanged, and the messages may say so.
void TCliSession::Restore()
{
    const TDeviceProfile& profile = *shared_->Profile;
    const qint32 serial = device_.State().SerialNumber;
    if (profile.SerialNumber != serial && !request_.AnySerial) {
        Finish(CliExit::FileRefused,
               QStringLiteral("the profile was taken from device %1, this is device %2; nothing was written "
                              "(--any-serial restores it all the same)")
                   .arg(SerialNumberText(profile.SerialNumber), SerialNumberText(serial)));
        return;
    }
    QList<TProfileDifference> differences = DiffProfile(Records(), profile);
    for (const TProfileDifference& d : differences) {
        // A record is later written whole, built on the device's own, so one that was not read
        // cannot be completed. DiffProfile() marks it with this text; Channel above 0 names a
        // channel, 0 the parameter record.
        if (d.Device == u"not read") {
            Finish(CliExit::NoDevice, QStringLiteral("%1 was not read from the device; nothing was written")
                                          .arg(d.Channel > 0 ? QStringLiteral("channel %1").arg(d.Channel)
                                                             : QStringLiteral("the parameter record")));
            return;
        }
    }
    QString note;
    // The greeting's difference is kept apart from the others because it is not a field of any
    // record: it is shown and counted, but restoring_ holds only what WriteNextRecord() can write.
    const QList<TProfileDifference> greeting =
        GreetingDifference(request_, shared_, device_.State().AddSettings, &note);
    PrintDifferences(differences + greeting);
    if (!note.isEmpty())
        err_ << QStringLiteral("quillon-cli: note: %1; it is written all the same").arg(note) << Qt::endl;
    for (const TProfileDifference& d : differences)
        report_.Changed.append(d.Field);
    if (request_.DryRun) {
        // A restore that writes nothing answers as diff does.
        Finish(differences.isEmpty() && greeting.isEmpty() ? CliExit::Done : CliExit::Cancelled);
        return;
    }
    // The greeting is sent even when the lengths match, since equal length does not prove the same
    // recording. "Nothing to write" can therefore only appear when no greeting is to be sent.
    const bool withGreeting = request_.WithMessage && shared_->Sound;
    if (differences.isEmpty() && !withGreeting) {
        if (!request_.Json)
            out_ << QStringLiteral("Nothing to write") << Qt::endl;
        Finish(CliExit::Done);
        return;
    }
    // The greeting counts as one field: three differing settings and a greeting ask about 4
    // fields.
    if (!ConfirmRestore(int(differences.size()) + (withGreeting ? 1 : 0))) {
        Finish(CliExit::Cancelled, QStringLiteral("restore cancelled; nothing was written"));
        return;
    }
    // From here Finish() adds the account of what was written to an error. Changed held the
    // intended fields until now and is emptied; Verify() fills it with those the device confirmed.
    restoreStarted_ = true;
    report_.Changed.clear();
    restoring_ = differences;
    if (withGreeting) {
        // The greeting first: the channel reset that ends an upload would
        // undo nothing of the records written after it.
        StartUpload();
        return;
    }
    phase_ = Phase::Restoring;
    WriteNextRecord();
}

// Writes one record per call and returns; the device's confirmation in OnOperationEnded() removes
// it from the queue and calls again. When the queue is empty the check begins.
void TCliSession::WriteNextRecord()
{
    // The queue is filled on the first call only, when nothing has been written either; without
    // the second test it would be refilled after the last record and the restore would never end.
    // Differences in channel 2 and the parameters give 2, 0: the channels go first, and 0 stands
    // for the parameter record.
    if (toWrite_.isEmpty() && written_.isEmpty()) {
        for (int channel : {1, 2, 3, 4, 0}) {
            if (!FieldsOf(restoring_, channel).isEmpty())
                toWrite_.append(channel);
        }
    }
    if (toWrite_.isEmpty()) {
        Verify();
        return;
    }
    // The channel's record is present here: Restore() stops if one was not read, and during a
    // restore only Verify() clears them, after the last write.
    const TDeviceProfile& profile = *shared_->Profile;
    const int next = toWrite_.first();
    if (next > 0) {
        // Written whole: the device's own record with the profile's settings.
        TChannelSettings record = WithProfileChannel(*channels_[next - 1], profile.Channels[next - 1]);
        record.Channel = quint8(next);
        device_.WriteChannelSettings(record);
        return;
    }
    const TAnsSettings record = WithProfileParams(device_.State().AddSettings, profile.Params);
    device_.SetAddSettings(record);
    device_.WriteAddSettings(record);
}

// Called twice. The first call clears what is known and asks the device for everything again; the
// second, when that read has ended, compares it with the profile. The phase tells the two apart
// and must be set before the request, or each answer would start another read.
void TCliSession::Verify()
{
    if (phase_ != Phase::Verifying) {
        phase_ = Phase::Verifying;
        for (std::optional<TChannelSettings>& channel : channels_)
            channel.reset();
        paramsRead_ = false;
        device_.RequestChannelSettings(0);   // the four channels, then the parameter record
        return;
    }
    // The whole profile is compared, not just the fields written, so a setting that changed along
    // the way is found too. A record that did not arrive counts as a difference and cannot pass
    // for a success.
    const QList<TProfileDifference> left = DiffProfile(Records(), *shared_->Profile);
    report_.Changed = written_;
    if (greetingWritten_)
        report_.Changed.prepend(QStringLiteral("greeting"));
    if (!left.isEmpty()) {
        QStringList fields;
        for (const TProfileDifference& d : left)
            fields.append(QStringLiteral("%1 (device %2, profile %3)").arg(d.Field, d.Device, d.Profile));
        Finish(CliExit::Mismatch, QStringLiteral("the device read back does not match the profile: %1")
                                      .arg(fields.join(QStringLiteral(", "))));
        return;
    }
    if (request_.Json)
        out_ << QJsonDocument(QJsonObject{{"restored", true},
                                          {"written", QJsonArray::fromStringList(report_.Changed)}})
                    .toJson(QJsonDocument::Compact)
             << Qt::endl;
    else
        out_ << QStringLiteral("Restored: %1 written; the device matches the profile")
                    .arg(report_.Changed.isEmpty() ? QStringLiteral("nothing")
                                                   : report_.Changed.join(QStringLiteral(", ")))
             << Qt::endl;
    Finish(CliExit::Done);
}

// Describes a restore that stopped halfway, from the confirmed fields in written_ and the planned
// ones in restoring_. If the upload of the greeting fails, it reads "written: nothing; not
// written: greeting", followed by the differing fields.
QString TCliSession::RestoreProgressText() const
{
    QStringList written = written_;
    QStringList notWritten;
    // The condition picks one of the two lists and the greeting is put at its front, matching the
    // order of work: it is sent before any record.
    if (request_.WithMessage && shared_ && shared_->Sound)
        (greetingWritten_ ? written : notWritten).prepend(QStringLiteral("greeting"));
    for (const TProfileDifference& d : restoring_) {
        if (!written_.contains(d.Field))
            notWritten.append(d.Field);
    }
    QString text = QStringLiteral("written: %1").arg(written.isEmpty() ? QStringLiteral("nothing")
                                                                       : written.join(QStringLiteral(", ")));
    if (!notWritten.isEmpty())
        text += QStringLiteral("; not written: %1").arg(notWritten.join(QStringLiteral(", ")));
    return text;
}
