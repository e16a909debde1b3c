#include "core/operations/operation.h"

#include <algorithm>

namespace {
bool Holds(const std::vector<quint8>& codes, quint8 code)
{
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// The identification and the reads that follow it: a Refresh, and the
// Refresh that ends an upload.
TStepTable RefreshSteps()
{
    constexpr auto searchOn = TStep::SearchGoesOn;
    return {
        {"serial number", {cmdGetSerial}, {cmdGetSerial}, TStep::Next, searchOn},
        {"firmware version", {cmdGetFirmware}, {cmdGetFirmware}, TStep::Next, searchOn},
        {"memory type", {cmdGetMemoryType}, {cmdGetMemoryType}, TStep::Next, searchOn},
        {"channel records", {cmdGetChannel}, {cmdGetChannel}, TStep::Repeat, searchOn},
        {"parameter record", {cmdGetAddSettings}, {cmdGetAddSettings}, TStep::Last, searchOn},
    };
}
}

const TStepTable& StepsOf(TOperation operation)
{
    // What to send, what answers it, what its answer leads to, and what a
    // time-out and an error reply mean there (unless said: the operation
    // ends as timed out, or as refused). The part that reads an answer sends
    // the command that follows (the device's chains); the operation knows
    // where it stands and when it is over.
    static const TStepTable refresh = RefreshSteps();
    static const TStepTable readChannels = {
        {"channel records", {cmdGetChannel}, {cmdGetChannel}, TStep::Repeat},
        {"parameter record", {cmdGetAddSettings}, {cmdGetAddSettings}, TStep::Last},
    };
    static const TStepTable writeChannel = {
        {"channel record written", {cmdSetChannel}, {cmdSetChannel}, TStep::Last},
    };
    static const TStepTable writeAllChannels = {
        {"channel records written", {cmdSetChannel}, {cmdSetChannel}, TStep::Repeat},
        {"channel records read back", {cmdGetChannel}, {cmdGetChannel}, TStep::Repeat},
        {"parameter record", {cmdGetAddSettings}, {cmdGetAddSettings}, TStep::Last},
    };
    static const TStepTable resetChannel = {
        {"channel reset", {cmdResetChannel}, {cmdResetChannel}, TStep::Last},
    };
    static const TStepTable resetAllChannels = {
        {"all channels reset", {cmdResetAllChannels}, {cmdResetAllChannels}, TStep::Last},
    };
    static const TStepTable factoryReset = {
        {"factory settings", {cmdFactoryReset}, {cmdFactoryReset}, TStep::Next},
        {"parameter record", {cmdGetAddSettings}, {cmdGetAddSettings}, TStep::Last},
    };
    static const TStepTable readParams = {
        {"parameter record", {cmdGetAddSettings}, {cmdGetAddSettings}, TStep::Last},
    };
    static const TStepTable writeParams = {
        {"parameter record written", {cmdSetAddSettings}, {cmdSetAddSettings}, TStep::Last},
    };
    // The channel reset is the last step unless a Refresh follows it; the
    // Refresh begins two seconds after the reset went out, on a port opened
    // anew, so the reset's answer never reaches it.
    static const TStepTable upload = [] {
        constexpr auto transferEnds = TStep::TransferEnds;
        constexpr auto transferAborts = TStep::TransferAborts;
        TStepTable steps = {
            {"flash size", {cmdGetAddSettings}, {cmdGetAddSettings}, TStep::Next, transferEnds, transferAborts},
            {"start packet", {cmdMsgBegin}, {cmdMsgBegin}, TStep::Next, transferEnds, transferAborts},
            {"sound packets", {cmdMsgDataA, cmdMsgDataB}, {cmdMsgDataA, cmdMsgDataB}, TStep::Repeat, transferEnds,
             transferAborts},
            {"stop", {cmdMsgStop}, {cmdMsgStop}, TStep::Next, transferEnds, transferAborts},
            {"channel reset", {cmdResetAllChannels}, {cmdResetAllChannels}, TStep::Last},
        };
        const TStepTable refreshing = RefreshSteps();
        steps.insert(steps.end(), refreshing.begin(), refreshing.end());
        return steps;
    }();
    static const TStepTable none;
    switch (operation) {
    case TOperation::Refresh: return refresh;
    case TOperation::ReadChannel:
    case TOperation::ReadAllChannels: return readChannels;
    case TOperation::WriteChannel: return writeChannel;
    case TOperation::WriteAllChannels: return writeAllChannels;
    case TOperation::ResetChannel: return resetChannel;
    case TOperation::ResetAllChannels: return resetAllChannels;
    case TOperation::FactoryReset: return factoryReset;
    case TOperation::ReadParams: return readParams;
    case TOperation::WriteParams: return writeParams;
    case TOperation::Upload: return upload;
    case TOperation::SaveChannels:
    case TOperation::LoadChannels:
    case TOperation::SaveParams:
    case TOperation::LoadParams: break;
    }
    return none;
}

bool TStepTracker::CommandSent(quint8 code)
{
    for (size_t at = size_t(std::max(step_, 0)); at < steps_->size(); ++at) {
        if (Holds((*steps_)[at].Sends, code)) {
            step_ = int(at);
            awaiting_ = true;
            return true;
        }
    }
    return false;
}

bool TStepTracker::Answers(quint8 code) const
{
    const TStep* step = Current();
    return awaiting_ && step && Holds(step->Answers, code);
}
