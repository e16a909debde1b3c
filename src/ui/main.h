#pragma once
// The main window: every control of the program, the serial port, the reply
// timer and all run-time state. Its methods that belong to one piece of the
// system are defined in that piece's folder (link/, commands/, channels/, …).

#include "addparams/ans_settings.h"
#include "channels/channel_settings.h"
#include "link/com_buffer.h"
#include "platform/com_port.h"

#include <QMainWindow>
#include <QTimer>
#include <functional>
#include <memory>
#include <span>

class QAction;
class QActionGroup;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QDialog;
class TRadioGroup;

using TReply = std::span<const quint8>;

class TMainForm : public QMainWindow {
    Q_OBJECT
public:
    // args: the command-line arguments after the program name. port: the
    // serial port to use (a TSerialComPort when null).
    explicit TMainForm(const QStringList& args, QWidget* parent = nullptr,
                       std::unique_ptr<TComPort> port = nullptr);
    ~TMainForm() override;

    QDialog* Form2 = nullptr;   // About window (TForm2), created hidden at start
    QDialog* Form3 = nullptr;   // additional-parameters dialog (TForm3), created hidden at start

    // --- Reporting ---------------------------------------------------------
    void DebugLog(const QString& text);
    void ShowStatus(const QString& text);
    // The same words in the debug log and then in the status bar.
    void LogAndShow(const QString& text);
    bool VerboseLog = false;

    // Runs an event handler; an error escaping it ends the handler and is
    // shown in the application's error box.
    void Guarded(const std::function<void()>& handler);
    // The application's error box (a modal message box titled "Quillon");
    // replaceable where nobody can answer a modal box.
    std::function<void(const QString& message)> ErrorBox;

    // --- Frames and the receive buffer -------------------------------------
    void SendCommand(const quint8* payload, quint16 count);
    void ComPortTrigger(quint16 count);

    // --- Serial connection and device search --------------------------------
    void btnRefreshClick();
    void OpenPort(quint8 comNumber);
    void ComPortPortOpen();
    void ComPortPortClose();
    void SysTimerTimer();
    void ComPortTriggerLineError();
    void SelectPort(quint8 port);   // cautoClick (0), com1Click..com10Click

    // --- Replies -------------------------------------------------------------
    void HandleReply(TReply reply);
    void SendSimpleCommand(quint8 code);

    // --- Device identification ----------------------------------------------
    void HandleSerialReply(TReply reply);
    void HandleFirmwareReply(TReply reply);
    void HandleMemoryTypeReply(TReply reply);
    void ShowDeviceInfo();

    // --- Channel settings exchange ------------------------------------------
    void RequestChannelSettings(quint8 channel);
    void WriteChannelSettings(const TChannelSettings& settings);
    void ResetChannel(quint8 channel);
    void HandleChannelSettingsReply(TReply reply);     // 0x13
    void HandleChannelWrittenReply(TReply reply);      // 0x14
    void HandleChannelResetReply(TReply reply);        // 0x11
    void HandleChannelDefaultsReply(TReply reply);     // 0x12
    void HandleFactoryResetReply(TReply reply);        // 0x02
    void AbandonChain();

    // --- Channel settings editor --------------------------------------------
    void CreateChannelPage(int channel);
    void UpdateWaitSecondsEdit(TRadioGroup* sender);
    void ShowChannelSettings(const TChannelSettings& settings);
    void BtnWriteChannelCFGClick();
    void BtnReadChannelCFGClick();
    void nResetClick();
    void nHardResetClick();
    void SetChannelPageDefaults();

    // --- Window ----------------------------------------------------------------
    void FormShow();
    void nQuitClick();
    void nAdminClick();
    void nDeubgClick();
    void Button1Click();
    void nAboutClick();

    // --- Run-time state ---------------------------------------------------
    std::unique_ptr<TComPort> ComPort;
    QTimer SysTimer;
    std::unique_ptr<TComBuffer> RxBuffer;   // exists exactly while the port is open
    quint8 SelectedPort = 0;                // 0 = Auto, 1..10 = that COM port only
    quint8 TimerTicks = 0;
    quint16 BytesReceived = 0;
    bool ExpectIdentReply = false;
    bool ChainMode = false;
    bool ReturnToAllPage = false;
    bool SaveToStore = false;
    bool LoadFromStore = false;
    bool RefreshAfterStop = false;
    qint32 SerialNumber = 0;
    qint32 FirmwareVersion = 0;
    quint8 MemoryType = 0;
    TChannelSettings CurrentChannel;
    TAnsSettings AddSettings;

    // --- Controls -------------------------------------------------------------
    QGroupBox* BoxChannels = nullptr;
    QTabWidget* PageChannels = nullptr;
    QWidget* TabAllChannels = nullptr;
    QLabel* lblAutoHU = nullptr;
    QLineEdit* edtSignalCount = nullptr;
    QLabel* lblsigCount = nullptr;
    QCheckBox* chSpeekMSG = nullptr;
    QGroupBox* GroupSignalRing = nullptr;
    QCheckBox* ChRingBeforeAutoHU = nullptr;
    QCheckBox* ChRingDuaringMSG = nullptr;
    QCheckBox* ChRingAfterMsg = nullptr;
    TRadioGroup* BoxActionsAfterMsg = nullptr;
    QLineEdit* edtSecondsCount = nullptr;
    QPushButton* BtnWriteChannelCFG = nullptr;
    QPushButton* BtnReadChannelCFG = nullptr;

    QGroupBox* InfoBox = nullptr;
    QLabel* iLabelSerial = nullptr;
    QLabel* iLabelChCount = nullptr;
    QLabel* iLabelMemorySize = nullptr;
    QLabel* SerialValueLabel = nullptr;
    QLabel* FirmwareValueLabel = nullptr;
    QLabel* MemoryValueLabel = nullptr;

    QGroupBox* BoxMsgInfo = nullptr;
    QLabel* lblFlashPages = nullptr;
    QLabel* lblMsgLength = nullptr;
    QLabel* LabelFlashPages = nullptr;
    QLabel* LabelMsgLength = nullptr;

    QPushButton* btnRefresh = nullptr;

    QGroupBox* GroupBox1 = nullptr;
    QLineEdit* edtFileName = nullptr;
    QPushButton* btnOpenFile = nullptr;
    QProgressBar* Progress = nullptr;
    QPushButton* btnWriteFile = nullptr;

    QGroupBox* DebugBox = nullptr;
    QPlainTextEdit* MemoDebug = nullptr;
    QPushButton* Button1 = nullptr;

    QLabel* StatusPanel0 = nullptr;
    QLabel* StatusPanel1 = nullptr;

    QMenu* nFile = nullptr;
    QAction* nQuit = nullptr;
    QMenu* nAddCommand = nullptr;
    QAction* nReset = nullptr;
    QAction* nHardReset = nullptr;
    QAction* nAddParams = nullptr;
    QMenu* nHelp = nullptr;
    QAction* NSaveSettings = nullptr;
    QAction* NLoadSettings = nullptr;
    QAction* NAddSave = nullptr;
    QAction* NAddRead = nullptr;
    QAction* nAbout = nullptr;
    QAction* nAdmin = nullptr;
    QAction* nDeubg = nullptr;
    QMenu* cport = nullptr;
    QAction* cauto = nullptr;
    QAction* com[11] = {};   // com[1]..com[10]; com[0] unused

    // Height of the debug box; the window grows and shrinks by it.
    static constexpr int DebugBoxHeight = 154;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormCreate(const QStringList& args);
    void BuildControls();
    void BuildChannelTemplate();
    void BuildMenu();
    void ConnectHandlers();
    void ChangeHeight(int delta);
    void SendNextChannelRequest(quint8 channel);

    bool shown_ = false;
};
