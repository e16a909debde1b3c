#pragma once
// A device profile saved from the window or loaded into the device: what is
// under way, one operation on the line at a time.

#include "core/operations/operation.h"
#include "core/profile/device_profile.h"

#include <QList>
#include <QString>

struct TProfileRun {
    enum class TPurpose { Save, Load };
    enum class TPhase {
        ReadingBefore,   // the device's records read afresh
        Writing,         // the writes, one after another
        ReadingBack,     // the records read again, to compare with the profile
    };
    TPurpose Purpose = TPurpose::Save;
    TPhase Phase = TPhase::ReadingBefore;
    QString Path;
    TDeviceProfile Profile;
    // The operation whose end is awaited, and whether it has begun: an
    // operation that the run's own cancelled ends before it begins, and is
    // none of the run's.
    TOperation Awaited = TOperation::ReadAllChannels;
    bool AwaitedBegun = false;

    // Loading: what differed before anything was written, the writes still
    // to come (-1 the greeting, 1..4 a channel, 0 the parameter record) and
    // those the device has confirmed.
    QList<TProfileDifference> Differences;
    QString GreetingFile;
    // The greeting's sound, read once from the bytes checked against the
    // profile: what is sent is what was checked.
    QByteArray GreetingSound;
    qint64 GreetingSoundBytes = 0;
    QList<int> Writes;
    QList<int> Written;
};
