#pragma once
// What a front end asks the device for, how it ends, and the shape every
// operation on the line shares: a table of steps, the step under way, and
// one end.

#include "core/commands/commands.h"

#include <QMetaType>
#include <QString>
#include <optional>
#include <vector>

// What a front end asked the device for. Each one it starts ends with one
// OperationEnded. Steps the core takes by itself on the way (the channel
// reads that follow the identification, the read that follows a write of
// all channels, the channel reset and the Refresh that follow an upload)
// belong to the operation that caused them.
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
    Upload,             // the message, the stop, the channel reset and (when asked) the Refresh
    // The machine-wide store: these never touch the line, end within the
    // call, and leave an operation on the line running.
    SaveChannels,
    LoadChannels,
    SaveParams,
    LoadParams,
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
    StoreFailed,  // the store refused the save, or holds nothing (whole) to load
};

// How the message transfer of an upload ended.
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

// An upload's own account of its message.
struct TUploadResult {
    TUploadOutcome Outcome = TUploadOutcome::Stored;
    qint64 BytesStored = 0;   // sound bytes that reached the device
    QString Text;             // what happened, in the operator's words (also the status text)
    quint8 ErrorCode = 0;     // the device's, for DeviceRefused
};

// How an operation ended, reported once.
struct TOperationResult {
    TOperation Operation = TOperation::Refresh;
    TOutcome Outcome = TOutcome::Done;
    quint8 ErrorCode = 0;                  // the device's, for Refused; else 0
    std::optional<TUploadResult> Upload;   // an upload's message, once its transfer ended
};
Q_DECLARE_METATYPE(TOperationResult)

// One step of an operation on the line: the command that starts it, the
// reply codes that answer it, what its answer leads to, and what the reply
// time-out and an error reply mean at it.
struct TStep {
    enum TAfter {
        Next,     // the part that read the answer sends the next step's command
        Repeat,   // the part sends this step's command again or moves on (a chain)
        Last,     // the answer ends the operation
    };
    enum TAtTimeOut {
        TimesOut,       // the operation ends as timed out
        SearchGoesOn,   // the Auto search moves on to the next port, the operation with it
        TransferEnds,   // the message transfer ends unanswered and says what the flash holds
    };
    enum TAtError {
        Refused,          // an error reply ends the operation as refused, an unreadable one as malformed
        TransferAborts,   // the message transfer stops and says what the flash holds
    };
    const char* Name;
    std::vector<quint8> Sends;
    std::vector<quint8> Answers;
    TAfter After;
    TAtTimeOut AtTimeOut = TimesOut;
    TAtError AtError = Refused;
};
using TStepTable = std::vector<TStep>;

// The step tables, one per operation on the line.
const TStepTable& StepsOf(TOperation operation);

// Where an operation on the line stands in its table: which step's command
// went out last, and whether its answer is still awaited.
class TStepTracker {
public:
    explicit TStepTracker(const TStepTable& steps) : steps_(&steps) {}

    const TStepTable& Steps() const { return *steps_; }
    // The step under way; -1 before the first command.
    int Step() const { return step_; }
    const TStep* Current() const { return step_ >= 0 ? &(*steps_)[size_t(step_)] : nullptr; }
    bool Awaiting() const { return awaiting_; }

    // A command went out: the step it starts, the one under way or one
    // after it. False when it belongs to no step still ahead (a command
    // sent on the device's account, not this operation's).
    bool CommandSent(quint8 code);
    // The reply code answers the step under way.
    bool Answers(quint8 code) const;
    // The answer was read: nothing is awaited until the next command.
    void Answered() { awaiting_ = false; }
    // Whatever was awaited is no longer (the search moved to another port).
    void Forget() { awaiting_ = false; }
    // Starts over at the first step (the search moved to another port).
    void Restart()
    {
        step_ = -1;
        awaiting_ = false;
    }

private:
    const TStepTable* steps_;
    int step_ = -1;
    bool awaiting_ = false;
};
