#pragma once
// The one way tests reach the main window's insides (its controls, its
// editor state and the steps the device core's reports run), so that the
// window itself offers only what a program calls.

#include "ui/channel_page.h"
#include "ui/main.h"

#include <functional>

class TMainFormTestAccess {
public:
    explicit TMainFormTestAccess(TMainForm& form) : form_(form) {}

    // --- Controls -----------------------------------------------------------
    QGroupBox* BoxChannels() const { return form_.BoxChannels; }
    QTabWidget* PageChannels() const { return form_.PageChannels; }
    // 0: the all-channels page; 1..4: a channel's page, a tab or not yet.
    TChannelPage& Page(int number) const { return *form_.pages_[number]; }
    QPushButton* BtnWriteChannelCFG() const { return form_.BtnWriteChannelCFG; }
    QPushButton* BtnReadChannelCFG() const { return form_.BtnReadChannelCFG; }

    QGroupBox* InfoBox() const { return form_.InfoBox; }
    QLabel* iLabelChCount() const { return form_.iLabelChCount; }
    QLabel* iLabelMemorySize() const { return form_.iLabelMemorySize; }
    QLabel* SerialValueLabel() const { return form_.SerialValueLabel; }
    QLabel* FirmwareValueLabel() const { return form_.FirmwareValueLabel; }
    QLabel* MemoryValueLabel() const { return form_.MemoryValueLabel; }
    QLabel* LabelFlashPages() const { return form_.LabelFlashPages; }
    QLabel* LabelMsgLength() const { return form_.LabelMsgLength; }

    QPushButton* btnRefresh() const { return form_.btnRefresh; }
    QLineEdit* edtFileName() const { return form_.edtFileName; }
    QPushButton* btnOpenFile() const { return form_.btnOpenFile; }
    QPushButton* btnTextMessage() const { return form_.btnTextMessage; }
    QPushButton* btnRecordMessage() const { return form_.btnRecordMessage; }
    QProgressBar* Progress() const { return form_.Progress; }
    QPushButton* btnWriteFile() const { return form_.btnWriteFile; }

    QGroupBox* DebugBox() const { return form_.DebugBox; }
    TLogView* MemoDebug() const { return form_.MemoDebug; }
    QPushButton* Button1() const { return form_.Button1; }
    QLabel* StatusPanel0() const { return form_.StatusPanel0; }
    QLabel* StatusPanel1() const { return form_.StatusPanel1; }

    QMenu* nFile() const { return form_.nFile; }
    QAction* nSaveProfile() const { return form_.nSaveProfile; }
    QAction* nLoadProfile() const { return form_.nLoadProfile; }
    QMenu* nAddCommand() const { return form_.nAddCommand; }
    QAction* nAddParams() const { return form_.nAddParams; }
    QMenu* nHelp() const { return form_.nHelp; }
    QAction* NSaveSettings() const { return form_.NSaveSettings; }
    QAction* NLoadSettings() const { return form_.NLoadSettings; }
    QAction* NAddSave() const { return form_.NAddSave; }
    QAction* NAddRead() const { return form_.NAddRead; }
    QAction* nAdmin() const { return form_.nAdmin; }
    QAction* nDeubg() const { return form_.nDeubg; }
    QMenu* cport() const { return form_.cport; }
    QAction* cauto() const { return form_.cauto; }
    QAction* com(int n) const { return form_.com[n]; }   // 1..10
    // The menu's items for ports outside COM1..COM10, as it last showed them.
    QList<QAction*> otherPortItems() const { return form_.otherPortItems_; }
    // The network ports chosen lately, as the menu last showed them.
    QList<QAction*> networkPortItems() const { return form_.networkPortItems_; }
    QAction* nNetPort() const { return form_.nNetPort; }
    QLabel* LineBusyPort() const { return form_.LineBusyPort; }
    QAction* nReconnect() const { return form_.nReconnect; }

    TForm3* Form3() const { return form_.Form3; }

    // --- Editor state ---------------------------------------------------------
    // Set by Apply or Read on the all-channels page until the last record of
    // the chain is shown.
    bool ReturnToAllPage() const { return form_.ReturnToAllPage; }

    // --- Steps the device core's reports run ----------------------------------
    void DebugLog(const QString& text) const { form_.DebugLog(text); }
    void ShowStatus(const QString& text) const { form_.ShowStatus(text); }
    void Guarded(const std::function<void()>& handler) const { form_.Guarded(handler); }
    void SetTransferLock(bool lock) const { form_.SetTransferLock(lock); }
    void CreateChannelPage(int channel) const { form_.CreateChannelPage(channel); }
    void ShowChannelSettings(const TChannelSettings& settings, TApplyTarget from) const
    {
        form_.ShowChannelSettings(settings, from);
    }
    void SetChannelPageDefaults() const { form_.SetChannelPageDefaults(); }

private:
    TMainForm& form_;
};

inline TMainFormTestAccess Inside(TMainForm& form)
{
    return TMainFormTestAccess(form);
}
