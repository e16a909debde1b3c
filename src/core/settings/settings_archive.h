#pragma once
// Channel records and the parameter record kept in the machine-wide store
// and brought back. It never touches the line. The store is opened, used
// and released within each call; a whole save is one transaction, so an
// interrupted save leaves the previous settings. A save the store refuses
// ends with its failure in the status bar (never the success text of an
// earlier save), and the store's error (EStoreError) goes on to the caller.

#include "core/addparams/ans_settings.h"
#include "core/channels/channel_settings.h"
#include "core/report/reporter.h"

#include <QCoreApplication>
#include <QString>
#include <functional>
#include <optional>

class TSettingsArchive {
    Q_DECLARE_TR_FUNCTIONS(TSettingsArchive)
public:
    explicit TSettingsArchive(const TReporter& report) : report_(report) {}

    // The machine-wide store, unless a location was set (tests, tools).
    QString Location() const;
    void SetLocation(const QString& location) { location_ = location; }

    // Keeps a channel record: Channel 0 the same values for channels 1..4,
    // 1..4 that channel only. False when nothing was kept.
    bool SaveChannels(const TChannelSettings& settings);
    // Brings back channel 1..4, or with 0 every stored channel; each record
    // goes to Loaded. False when the store holds none of them.
    bool LoadChannels(quint8 channel);
    bool SaveParams(const TAnsSettings& settings);
    // The whole record, or nothing.
    std::optional<TAnsSettings> LoadParams();

    // A channel record brought back, its Channel counted from 1.
    std::function<void(const TChannelSettings& settings)> Loaded;
    // Channel settings were to be loaded, but the store holds none.
    std::function<void()> NoneStored;

private:
    const TReporter& report_;
    QString location_;
};
