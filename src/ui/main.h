#pragma once
// The main window: shows what the device core reports and turns the
// operator's actions into core calls. It knows no byte of the protocol.
// The channel pages are defined in channel_editor.cpp, the controls' layout
// in main_layout.cpp.

#include "core/device.h"
#include "platform/port_catalog.h"
#include "ui/paint_pacer.h"

#include <QMainWindow>
#include <array>
#include <functional>
#include <memory>
#include <optional>

class QAction;
class QActionGroup;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QDialog;
class TChannelPage;
class TForm3;
class THoldBack;
class TLogView;
class TMessagePreview;
class TTextMessageDialog;
class TRecordDialog;
class QMediaDevices;
struct TConversionOptions;
struct TConversionResult;
struct TMessagePreviewContent;
class QTemporaryDir;
class TRadioGroup;
class TProfileDialog;
class TNetworkPortDialog;
struct TProfileRun;

// Where Apply and Read of a channel page go: to and from the device, or the
// settings store (the "Сервис" menu's save and load of channel settings).
enum class TApplyTarget { Device, Store };

class TMainForm : public QMainWindow {
    Q_OBJECT
public:
    // args: the command-line arguments after the program name. port: the
    // serial port the device core talks through (the program gives it the
    // real one, tests a fake or a pseudo-terminal's). catalog: where the
    // Port menu learns the machine's ports; null for the system's.
    TMainForm(const QStringList& args, QWidget* parent, std::unique_ptr<TComPort> port,
              std::unique_ptr<TPortCatalog> catalog = nullptr);
    ~TMainForm() override;

    QDialog* Form2 = nullptr;   // About window (TForm2)
    // Makes the About window when it is first asked for, if Form2 is not
    // set: its texts cost the start as much as the window's own first paint.
    std::function<QDialog*()> MakeForm2;

    // The device core: the port, the conversation and its state.
    const std::unique_ptr<TDevice> Device;

    // The application's error box (a modal message box titled "Quillon");
    // replaceable where nobody can answer a modal box.
    std::function<void(const QString& message)> ErrorBox;
    // The file chooser: a path, or empty when the operator cancelled;
    // replaceable where nobody can answer a modal dialog.
    std::function<QString()> ChooseMessageFile;
    // The one dialog before a converted recording is written (what it was,
    // damage, the message, the first part of a longer one); true when the
    // operator chose to write it. Replaceable where nobody can answer a
    // modal dialog.
    std::function<bool(TMessagePreview& preview)> ShowMessagePreview;
    // The text's dialog and the microphone's: true when they hand over a
    // message to convert (the text's, once converted; the recording, once
    // stopped). Replaceable where nobody can answer a modal dialog.
    std::function<bool(TTextMessageDialog& dialog)> ShowTextMessageDialog;
    std::function<bool(TRecordDialog& dialog)> ShowRecordDialog;
    // Asked when the operator closes the window while a message is being
    // written into the device: true to close all the same (the device then
    // keeps an incomplete message). Its safe answer, the default, keeps the
    // upload going. Replaceable where nobody can answer a modal dialog.
    std::function<bool(const QString& question)> ConfirmCloseDuringUpload;
    // The device profile's file: where to save one, which one to load;
    // empty when the operator cancelled. Replaceable where nobody can answer
    // a modal dialog.
    std::function<QString()> ChooseProfileToSave;
    std::function<QString()> ChooseProfileToLoad;
    // The one question before a profile is written (what differs, the
    // greeting offered); true when the operator chose to write. Replaceable
    // where nobody can answer a modal dialog.
    std::function<bool(TProfileDialog& dialog)> ShowProfileDialog;
    // The network port's address asked for; true when the operator took the
    // one the dialog holds. Replaceable where nobody can answer a modal
    // dialog.
    std::function<bool(TNetworkPortDialog& dialog)> ShowNetworkPortDialog;

    // --- The operator's commands ----------------------------------------------
    // Connection
    void btnRefreshClick();
    void SelectPort(quint8 port);   // cautoClick (0), com1Click..com10Click
    // An item of the Port menu for a port outside COM1..COM10.
    // A device file, or a network port's address (rfc2217://HOST:PORT,
    // tcp://HOST:PORT).
    void SelectDevicePath(const QString& path);
    // The Port menu's item "Сетевой порт…": an address asked for,
    // remembered among this user's recent ones and chosen.
    void nNetPortClick();
    // The Port menu's item "Переподключаться автоматически".
    void nReconnectClick();
    // Additional parameters
    void nAddParamsClick();
    // Voice message
    void btnOpenFileClick();    // Browse
    void btnWriteFileClick();   // Write
    // A message from typed text, read by the speech synthesiser.
    void btnTextMessageClick();
    // A message recorded from the system's default sound input.
    void btnRecordMessageClick();
    // Stops the upload under way as closing the window would (the device's
    // stop, then the channels' reset), and leaves the window open.
    void btnStopUploadClick();
    // Channel settings editor
    void BtnWriteChannelCFGClick();
    void BtnReadChannelCFGClick();
    void nResetClick();
    void nHardResetClick();
    // Stored settings
    void NSaveSettingsClick();
    void NLoadSettingsClick();
    void NAddSaveClick();
    void NAddReadClick();
    // Device profiles: the whole device in a file, and back into a device.
    void nSaveProfileClick();
    void nLoadProfileClick();
    // Window
    void FormShow();
    void nQuitClick();
    void nAdminClick();
    void nDeubgClick();
    void Button1Click();
    void nAboutClick();
    // The program is asked to end from outside (a termination signal at
    // logout, Ctrl+C in its terminal): the window closes as with its close
    // box, open dialogs first, and without asking about an upload.
    void EndOnRequest();

    // Height of the debug box; the window grows and shrinks by it.
    static constexpr int DebugBoxHeight = 154;
    // The debug log keeps this many of its most recent lines.
    static constexpr int DebugLogLines = 50000;

protected:
    void showEvent(QShowEvent* event) override;
    // The first paint lets the start-up Refresh go (see FormShow).
    void paintEvent(QPaintEvent* event) override;
    // FormCloseQuery: a running transfer is stopped, the port closed.
    void closeEvent(QCloseEvent* event) override;

private:
    // Tests reach the window's insides through this one class.
    friend class TMainFormTestAccess;

    // --- Reporting ---------------------------------------------------------
    void DebugLog(const QString& text);
    void ShowStatus(const QString& text);
    // The toolkit's message box (icon: a QMessageBox::Icon), its button in
    // the window's language.
    void ShowBox(int icon, const QString& title, const QString& text);
    // Runs an event handler; an error escaping it ends the handler and is
    // shown in the application's error box.
    void Guarded(const std::function<void()>& handler);

    // --- What the device core reports ----------------------------------------
    void ShowDeviceInfo();
    // The message-information labels from the core's parameter record.
    void ShowMessageInfo();
    void SetTransferLock(bool lock);
    // The port closed under the program: said in the status bar, and the
    // identification values marked as the lost device's.
    void ShowPortLost(quint8 comNumber, const QString& path);
    void ShowPortBack(quint8 comNumber, const QString& path);
    // How the status texts name the port COM comNumber that leads to path:
    // "COM3" for a COM number's own device file, else the device file or
    // network address the operator chose in its place.
    static QString PortName(quint8 comNumber, const QString& path);
    // The identification values as a live device's (false) or as those of
    // a device the program has lost (true).
    void ShowDeviceInfoStale(bool stale);
    // The tooltip of what the lost device gave.
    static QString LostDeviceTip();
    // The window shows that it waits on the line (busy) or no longer does;
    // the state text stays as the operations set it.
    void ShowLineBusy(bool busy);
    void ShowUploadFailure(const TOperationResult& result);
    void ShowSearchTrying(quint8 comNumber, int attempt, int attempts);

    // --- Device profiles (profile_actions.cpp) ----------------------------------
    // The profile items are offered while an identified device is on the line,
    // no message transfer holds it and no profile is under way.
    void UpdateProfileItems();
    // Reads every channel and the parameter record afresh for the run.
    void ReadForProfile();
    // A step of the run; an error escaping it ends the run and is shown.
    void ProfileStep(const std::function<void()>& step);
    void ProfileOperationEnded(const TOperationResult& result);
    void SaveProfileAfterRead();
    void AskAndWriteProfile();
    void StartNextProfileWrite();
    void CheckProfileWritten();
    // The run ends: what is said (empty: nothing more) goes to a box.
    void EndProfileRun(const QString& failure = QString());
    // What a run cut short wrote and did not write, for its message.
    QString ProfileWritesAccount() const;
    std::unique_ptr<TProfileRun> profileRun_;
    // The device's channel records as last read (the device's index 0..3).
    std::array<std::optional<TChannelSettings>, 4> deviceChannels_;
    QAction* nSaveProfile = nullptr;
    QAction* nLoadProfile = nullptr;
    // A message transfer holds the line.
    bool transferLocked_ = false;

    // --- Port menu --------------------------------------------------------------
    // The captions from the machine's ports as they are now: each COM
    // number with the device file it leads to and what the system says of
    // it (greyed when the file is not there), and the other ports found.
    // Run each time the menu is about to show.
    void RefreshPortMenu();
    // A checkable item for a port outside COM1..COM10, put in before the
    // network port item and chosen with SelectDevicePath.
    QAction* AddPortItem(const QString& caption, const QString& path, const char* name);
    std::unique_ptr<TPortCatalog> catalog_;

    // --- Channel settings editor --------------------------------------------
    // Shows a channel's page as a tab (once).
    void CreateChannelPage(int channel);
    void UpdateWaitSecondsEdit(TRadioGroup* sender);
    // A record from the device (channels counted from 0) or from the store
    // (counted from 1) shown on its channel's page.
    void ShowChannelSettings(const TChannelSettings& settings, TApplyTarget from);
    void SetChannelPageDefaults();
    // The page object of the tab shown.
    TChannelPage* PageShown() const;
    bool ReturnToAllPage = false;

    // The additional-parameters dialog: made with the window, hidden until
    // the operator opens it.
    TForm3* Form3 = nullptr;

    // --- Controls -------------------------------------------------------------
    QGroupBox* BoxChannels = nullptr;
    QTabWidget* PageChannels = nullptr;
    QPushButton* BtnWriteChannelCFG = nullptr;
    QPushButton* BtnReadChannelCFG = nullptr;
    // The channel editor's pages: [0] all channels, always a tab; [1..4] the
    // channels' pages, made with the window (and polished when it is shown),
    // hidden and not yet tabs: the identification only shows them. Made
    // there, they held back the handling of the next reply.
    std::unique_ptr<TChannelPage> pages_[5];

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
    QPushButton* btnTextMessage = nullptr;
    QPushButton* btnRecordMessage = nullptr;
    QProgressBar* Progress = nullptr;
    QPushButton* btnStopUpload = nullptr;
    QPushButton* btnWriteFile = nullptr;

    QGroupBox* DebugBox = nullptr;
    TLogView* MemoDebug = nullptr;
    QPushButton* Button1 = nullptr;

    QLabel* StatusPanel0 = nullptr;
    QLabel* StatusPanel1 = nullptr;
    // Beside the state text while the program waits on the line: a moving
    // bar and the port it waits on ("COM3, 3 из 10" during the search).
    QProgressBar* LineBusyBar = nullptr;
    QLabel* LineBusyPort = nullptr;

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
    QActionGroup* portGroup_ = nullptr;
    // The ports outside COM1..COM10, as the menu last showed them.
    QList<QAction*> otherPortItems_;
    // The network ports this user chose lately, as the menu last showed them.
    QList<QAction*> networkPortItems_;
    QAction* nNetPort = nullptr;
    QAction* reconnectSeparator_ = nullptr;
    QAction* nReconnect = nullptr;

    void FormCreate(const QStringList& args);
    void BuildControls();
    void BuildChannelTemplate();
    void PrepareChannelPages();
    void BuildMenu();
    // Apply and Read of the page shown, to the device or the store.
    void ApplyChannelPage(TApplyTarget target);
    void ReadChannelPage(TApplyTarget source);
    void ConnectHandlers();
    void ConnectDevice();
    void ChangeHeight(int delta);
    // Debug lines, the channel pages and the channel records held back
    // inside a device step are shown at its end, in the order they came, or
    // earlier where the operator could see the window before it (a box, the
    // gauge's immediate repaint, an event loop).
    THoldBack* holdBack_ = nullptr;
    void ShowHeldBack();

    // --- A recording not in the device's format ------------------------------
    // Converts, shows the message and asks in one dialog: the converted
    // file's path; empty when the recording is not converted (the written
    // check then says why the file is refused); nothing when nothing is to
    // be sent at all.
    std::optional<QString> ConvertedMessage(const QString& recording);
    // What every conversion for the device is given: the flash the message
    // must fit, as the device last said it (the largest flash made when it
    // has not).
    TConversionOptions MessageOptions() const;
    // A new conversion folder, and the converted message's path in it.
    QString NewConversionPath();
    // A conversion that failed: the status bar, the log, the error box.
    void ShowConversionFailure(const TConversionResult& result);
    // The converted message at path shown in the one dialog (content: what
    // it was made from); true when the operator chose to write it.
    bool AskToWrite(TMessagePreviewContent& content, const TConversionResult& result, const QString& path);
    // A message made in the window (typed text, the microphone) and
    // converted to path: the one dialog, then the upload when the operator
    // writes it.
    void OfferMadeMessage(TMessagePreviewContent& content, const TConversionResult& result, const QString& path);
    void StartUpload(const QString& file);
    // The microphone's button: offered while the system has a sound input
    // (its tooltip says why not) and no transfer holds the line.
    void UpdateRecordButton();
    QMediaDevices* mediaDevices_ = nullptr;
    static constexpr int InputsWatchMs = 2000;
    // Holds the last converted message until the next one (the upload reads
    // it while it runs).
    std::unique_ptr<QTemporaryDir> conversionFolder_;

    bool shown_ = false;
    // The port was lost: until the device on the line has answered every
    // identification value, those it has not are greyed as unknown.
    bool deviceLost_ = false;
    // EndOnRequest: the window closes whatever runs.
    bool endRequested_ = false;
    // A message is on its way into the device: closing now would leave it
    // incomplete there.
    bool UploadUnderWay() const;
    // The start-up Refresh: due from the first showing until it runs, after
    // the window's first paint or, with no paint, after this wait.
    void RunStartUpRefresh();
    bool startUpRefreshDue_ = false;
    static constexpr int StartUpPaintWaitMs = 500;
    // While the device is about to answer, the window paints at most once a
    // pace, so that painting does not hold back the handling of the reply.
    TPaintPacer* paintPacer_ = nullptr;
    std::unique_ptr<TForm3> form3_;
};
