#include "ui/main.h"

#include "core/conversion/message_conversion.h"
#include "core/conversion/speech_synthesis.h"
#include "core/identification/identification.h"
#include "core/message/message_file_check.h"
#include "core/message/message_transfer.h"
#include "platform/app_errors.h"
#include "platform/last_flash.h"
#include "platform/port_address.h"
#include "platform/recent_network_ports.h"
#include "ui/add_settings.h"
#include "ui/channel_page.h"
#include "ui/close_request.h"
#include "ui/file_chooser.h"
#include "ui/hold_back.h"
#include "ui/log_view.h"
#include "ui/message_preview.h"
#include "ui/network_port_dialog.h"
#include "ui/profile_dialog.h"
#include "ui/profile_run.h"
#include "ui/record_dialog.h"
#include "ui/text_message_dialog.h"
#include "ui/CDialogs_1_0.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QBuffer>
#include <QDialog>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMediaDevices>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QShortcut>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <utility>

TMainForm::TMainForm(const QStringList& args, QWidget* parent, std::unique_ptr<TComPort> port,
                     std::unique_ptr<TPortCatalog> catalog)
    : QMainWindow(parent),
      Device(std::make_unique<TDevice>(std::move(port))),
      catalog_(catalog ? std::move(catalog) : std::make_unique<TSystemPortCatalog>())
{
    ChooseMessageFile = [this] {
        // Opens where the working folder stands at that moment.
        // Every recording the conversion reads first; the device's own WAV next.
        return ChooseFileToOpen(
            this, QDir::currentPath(),
            tr("Звуковые файлы (*.wav *.flac *.ogg *.oga *.opus *.mp3 *.aif *.aiff *.au *.caf);;"
               "WAV-Файлы (*.wav);;Все файлы (*.*)"));
    };
    ShowMessagePreview = [](TMessagePreview& preview) { return preview.exec() == QDialog::Accepted; };
    ShowRecordDialog = [](TRecordDialog& dialog) { return dialog.exec() == QDialog::Accepted; };
    ShowTextMessageDialog = [](TTextMessageDialog& dialog) { return dialog.exec() == QDialog::Accepted; };
    const QString profileFilters = tr("Профили устройства (*.json);;Все файлы (*)");
    ChooseProfileToSave = [this, profileFilters] {
        return ChooseFileToSave(this, QDir::currentPath(), profileFilters, QStringLiteral("json"));
    };
    ChooseProfileToLoad = [this, profileFilters] { return ChooseFileToOpen(this, QDir::currentPath(), profileFilters); };
    ShowProfileDialog = [](TProfileDialog& dialog) { return dialog.exec() == QDialog::Accepted; };
    ShowNetworkPortDialog = [](TNetworkPortDialog& dialog) { return dialog.exec() == QDialog::Accepted; };
    ConfirmCloseDuringUpload = [](const QString& question) { return AskWithNoAsDefault(question, mtWarning); };
    ErrorBox = [this](const QString& message) { ShowBox(QMessageBox::Critical, QStringLiteral("Quillon"), message); };
    BuildControls();
    PrepareChannelPages();
    BuildMenu();
    form3_ = std::make_unique<TForm3>(Device.get());
    Form3 = form3_.get();
    ConnectDevice();
    ConnectHandlers();
    FormCreate(args);
}

TMainForm::~TMainForm()
{
    // Nothing the device reports may reach a half-destroyed window.
    Device->disconnect(this);
}

void TMainForm::FormCreate(const QStringList& args)
{
    Device->SetVerboseLog(false);
    for (const QString& arg : args) {
        if (arg == QLatin1String("/log") && !Device->VerboseLog()) {
            // Without its log the port works on; the debug log says why.
            const QString failure = Device->StartDetailedLogs();
            if (!failure.isEmpty())
                DebugLog(QStringLiteral("Журнал порта не открыт: %1").arg(failure));
        }
    }
    // The value labels of the device information box stand one column right
    // of the widest caption.
    const int valueLeft = iLabelChCount->x() + iLabelChCount->width() + 20;
    auto makeValueLabel = [&](QLabel* caption, const char* name) {
        auto* label = new QLabel(InfoBox);
        label->setObjectName(QLatin1String(name));
        QFont bold = label->font();
        bold.setBold(true);
        label->setFont(bold);
        label->move(valueLeft, caption->y());
        label->resize(InfoBox->width() - valueLeft - 4, caption->height());
        label->setVisible(false);
        return label;
    };
    SerialValueLabel = makeValueLabel(iLabelSerial, "SerialValueLabel");
    FirmwareValueLabel = makeValueLabel(iLabelChCount, "FirmwareValueLabel");
    MemoryValueLabel = makeValueLabel(iLabelMemorySize, "MemoryValueLabel");
    ReturnToAllPage = false;
    Device->SelectPort(0);
    Device->SetAutoReconnect(nReconnect->isChecked());
}

void TMainForm::ConnectDevice()
{
    // Direct connections: each effect happens inside the core's step that
    // causes it, in the order the steps give.
    TDevice* device = Device.get();
    paintPacer_ = new TPaintPacer(this, [device] { return device->ReplyAwaited() && !device->TransferRunning(); });
    // What the window does inside a step is seen only when the event loop
    // paints it, after the step: the debug lines (each append costs as much
    // as a whole batch), the channel pages and the channel records wait for
    // the step's end, in their order, so that the next command leaves first.
    holdBack_ = new THoldBack(MemoDebug, [this](const std::function<void()>& action) { Guarded(action); }, this);
    connect(device, &TDevice::StepStarted, this, [this] { holdBack_->StepStarted(); }, Qt::DirectConnection);
    connect(device, &TDevice::StepEnded, this, [this] {
        if (holdBack_->StepEnded())
            paintPacer_->StepEnded();
    }, Qt::DirectConnection);
    connect(device, &TDevice::DebugLine, this, &TMainForm::DebugLog, Qt::DirectConnection);
    connect(device, &TDevice::StatusText, this, &TMainForm::ShowStatus, Qt::DirectConnection);
    connect(device, &TDevice::ErrorRaised, this, [this](const QString& message) {
        ShowHeldBack();
        ErrorBox(message);
    }, Qt::DirectConnection);
    // A serial server the operator chose that cannot be reached is said at
    // once, in words naming its address and why (a device file's port gets
    // its turn of the reply time-out, as always). The watch for a lost one
    // tries it each second without a word; an Auto search passes over it.
    connect(device, &TDevice::PortOpenFailed, this, [this](quint8, const QString& reason) {
        const QString path = Device->Port().Path();
        if (!IsNetworkPortAddress(path) || Device->State().SelectedPort == 0 || Device->AwaitingPort())
            return;
        const QString text = tr("Нет связи с сетевым портом %1: %2").arg(path, reason);
        // Said once the core's step is over, not inside it.
        QMetaObject::invokeMethod(this, [this, text] { Guarded([&] { ErrorBox(text); }); }, Qt::QueuedConnection);
    }, Qt::DirectConnection);
    connect(device, &TDevice::DeviceInfoChanged, this, &TMainForm::ShowDeviceInfo, Qt::DirectConnection);
    connect(device, &TDevice::DeviceInfoChanged, this, &TMainForm::UpdateProfileItems, Qt::DirectConnection);
    connect(device, &TDevice::PortLost, this, &TMainForm::ShowPortLost, Qt::DirectConnection);
    connect(device, &TDevice::PortBack, this, &TMainForm::ShowPortBack, Qt::DirectConnection);
    connect(device, &TDevice::ChannelPagesNeeded, this, [this] {
        holdBack_->Hold(QString(), [this] {
            for (int channel = 1; channel <= 4; ++channel)
                CreateChannelPage(channel);
        });
    }, Qt::DirectConnection);
    connect(device, &TDevice::ChannelSettingsReceived, this, [this](const TChannelSettings& settings) {
        // What a device profile is made of and compared with.
        if (settings.Channel < deviceChannels_.size())
            deviceChannels_[settings.Channel] = settings;
        holdBack_->Hold(QString(), [this, settings] { ShowChannelSettings(settings, TApplyTarget::Device); });
    }, Qt::DirectConnection);
    connect(device, &TDevice::ProgressChanged, this, [this](int percent) {
        // A new value repaints the window at once.
        if (percent == Progress->value())
            return;
        ShowHeldBack();
        Progress->setValue(percent);
    }, Qt::DirectConnection);
    connect(device, &TDevice::AddSettingsReceived, this, [this] {
        RememberFlashBytes(Device->FlashCapacity());   // what quillon-cli info measures against
        ShowMessageInfo();
        // A closed dialog fills its controls when it is opened: setting
        // them now would only cost the Refresh that brought the record.
        if (Form3 && Form3->isVisible())
            Form3->ShowAddSettings(Device->State().AddSettings);
        else if (Form3)
            Form3->DialogSettings = Device->State().AddSettings;
    }, Qt::DirectConnection);
    // Loaded from the store by a menu command, not inside a device step:
    // shown at once, counted as the store counts channels.
    connect(device, &TDevice::StoredChannelLoaded, this, [this](const TChannelSettings& settings) {
        ShowChannelSettings(settings, TApplyTarget::Store);
    }, Qt::DirectConnection);
    connect(device, &TDevice::NoStoredSettings, this, [this] {
        // The toolkit's own box, with its own title and button.
        ShowBox(QMessageBox::Information, QStringLiteral("Information"), tr("Не найдено сохраненных настроек"));
    }, Qt::DirectConnection);
    connect(device, &TDevice::TransferLockChanged, this, [this](bool locked) {
        SetTransferLock(locked);
        // The upload goes on after its message (the channel reset and the
        // Refresh): the line is busy until it ends.
        if (!locked && Device->RunningOperation() == TOperation::Upload)
            ShowLineBusy(true);
    }, Qt::DirectConnection);
    // The wait on the line: the upload has its gauge, the others the busy
    // indicator. The store's operations end without touching the line.
    connect(device, &TDevice::OperationStarted, this, [this](TOperation operation) {
        if (profileRun_ && !profileRun_->AwaitedBegun && operation == profileRun_->Awaited)
            profileRun_->AwaitedBegun = true;
        if (operation != TOperation::Upload)
            ShowLineBusy(true);
    }, Qt::DirectConnection);
    connect(device, &TDevice::OperationEnded, this, [this](const TOperationResult& result) {
        UpdateProfileItems();
        // A device profile's run goes on outside the step that ended its
        // operation: its dialog and its next operation.
        if (profileRun_ && profileRun_->AwaitedBegun && result.Operation == profileRun_->Awaited) {
            profileRun_->AwaitedBegun = false;
            QMetaObject::invokeMethod(this, [this, result] { ProfileStep([&] { ProfileOperationEnded(result); }); },
                                      Qt::QueuedConnection);
        }
        switch (result.Operation) {
        case TOperation::SaveChannels:
        case TOperation::LoadChannels:
        case TOperation::SaveParams:
        case TOperation::LoadParams: return;
        case TOperation::Upload: ShowUploadFailure(result); [[fallthrough]];
        default: ShowLineBusy(false);
        }
    }, Qt::DirectConnection);
    connect(device, &TDevice::SearchTrying, this, &TMainForm::ShowSearchTrying, Qt::DirectConnection);
}

void TMainForm::ShowUploadFailure(const TOperationResult& result)
{
    // An upload whose message failed is told in a box as well as in the
    // status bar: the device may now hold an incomplete message. The box
    // waits for the step to end, so that its event loop runs outside the
    // reply handling.
    if (!result.Upload)
        return;
    switch (result.Upload->Outcome) {
    case TUploadOutcome::Stored:
    case TUploadOutcome::FileRefused:
    case TUploadOutcome::Cancelled: return;
    case TUploadOutcome::TooLong:
    case TUploadOutcome::DeviceRefused:
    case TUploadOutcome::TimedOut:
    case TUploadOutcome::PortLost:
    case TUploadOutcome::Unreadable: break;
    }
    QMetaObject::invokeMethod(this, [this, text = result.Upload->Text] { Guarded([&] { ErrorBox(text); }); },
                              Qt::QueuedConnection);
}

void TMainForm::ConnectHandlers()
{
    auto onClick = [this](QPushButton* button, void (TMainForm::*handler)()) {
        connect(button, &QPushButton::clicked, this, [this, handler] { Guarded([&] { (this->*handler)(); }); });
    };
    onClick(btnRefresh, &TMainForm::btnRefreshClick);
    onClick(BtnWriteChannelCFG, &TMainForm::BtnWriteChannelCFGClick);
    onClick(BtnReadChannelCFG, &TMainForm::BtnReadChannelCFGClick);
    onClick(Button1, &TMainForm::Button1Click);
    onClick(btnOpenFile, &TMainForm::btnOpenFileClick);
    onClick(btnWriteFile, &TMainForm::btnWriteFileClick);
    onClick(btnRecordMessage, &TMainForm::btnRecordMessageClick);
    onClick(btnTextMessage, &TMainForm::btnTextMessageClick);
    // The microphone's button follows the system's sound inputs.
    mediaDevices_ = new QMediaDevices(this);
    connect(mediaDevices_, &QMediaDevices::audioInputsChanged, this, &TMainForm::UpdateRecordButton);
    // Qt 6.4 does not signal every input that goes (a source unloaded from
    // PulseAudio); its list, kept up to date, is looked at every few seconds.
    auto* inputsWatch = new QTimer(this);
    inputsWatch->setInterval(InputsWatchMs);
    connect(inputsWatch, &QTimer::timeout, this, &TMainForm::UpdateRecordButton);
    inputsWatch->start();
    UpdateRecordButton();
    onClick(btnStopUpload, &TMainForm::btnStopUploadClick);

    auto onTrigger = [this](QAction* action, void (TMainForm::*handler)()) {
        connect(action, &QAction::triggered, this, [this, handler] { Guarded([&] { (this->*handler)(); }); });
    };
    onTrigger(nQuit, &TMainForm::nQuitClick);
    onTrigger(nReset, &TMainForm::nResetClick);
    onTrigger(nHardReset, &TMainForm::nHardResetClick);
    onTrigger(nAbout, &TMainForm::nAboutClick);
    onTrigger(nAddParams, &TMainForm::nAddParamsClick);
    onTrigger(nSaveProfile, &TMainForm::nSaveProfileClick);
    onTrigger(nLoadProfile, &TMainForm::nLoadProfileClick);
    connect(nFile, &QMenu::aboutToShow, this, [this] { UpdateProfileItems(); });
    onTrigger(NSaveSettings, &TMainForm::NSaveSettingsClick);
    onTrigger(NLoadSettings, &TMainForm::NLoadSettingsClick);
    onTrigger(NAddSave, &TMainForm::NAddSaveClick);
    onTrigger(NAddRead, &TMainForm::NAddReadClick);
    onTrigger(nAdmin, &TMainForm::nAdminClick);
    onTrigger(nDeubg, &TMainForm::nDeubgClick);
    for (quint8 n = 0; n <= 10; ++n) {
        QAction* item = n == 0 ? cauto : com[n];
        connect(item, &QAction::triggered, this, [this, n] { Guarded([&] { SelectPort(n); }); });
    }
    onTrigger(nNetPort, &TMainForm::nNetPortClick);
    onTrigger(nReconnect, &TMainForm::nReconnectClick);
    // The ports come and go while the program runs: the menu says how they
    // stand when it opens.
    connect(cport, &QMenu::aboutToShow, this, [this] { Guarded([&] { RefreshPortMenu(); }); });
    // Invisible menu items never fire their shortcuts in Qt; the window's own
    // shortcuts reach them instead.
    for (QAction* hidden : {nAdmin, nDeubg}) {
        auto* shortcut = new QShortcut(hidden->shortcut(), this);
        shortcut->setContext(Qt::ApplicationShortcut);
        connect(shortcut, &QShortcut::activated, hidden, &QAction::trigger);
    }
}

void TMainForm::Guarded(const std::function<void()>& handler)
{
    try {
        handler();
    } catch (const EAppError& error) {
        ShowHeldBack();
        ErrorBox(error.Message());
    } catch (const std::exception& error) {
        ShowHeldBack();
        ErrorBox(QString::fromLocal8Bit(error.what()));
    }
}

void TMainForm::ShowBox(int icon, const QString& title, const QString& text)
{
    // The toolkit's standard box: its title and its one "OK" button are the
    // toolkit's own words in either language, as the program has always
    // shown them; the program's own dialogs speak the window's language.
    QMessageBox box(QMessageBox::Icon(icon), title, text, QMessageBox::Ok, this);
    box.exec();
}

void TMainForm::DebugLog(const QString& text)
{
    holdBack_->Hold(text);
}

void TMainForm::ShowHeldBack()
{
    holdBack_->ShowHeldBack();
}

void TMainForm::ShowStatus(const QString& text)
{
    StatusPanel1->setText(text);
    // A long text (an upload's failure) is cut at the panel's edge: the
    // whole of it is under the pointer.
    StatusPanel1->setToolTip(text);
}

void TMainForm::btnRefreshClick()
{
    Device->Refresh();
}

void TMainForm::SelectPort(quint8 port)
{
    Device->SelectPort(port);
    QAction* item = port == 0 ? cauto : com[port];
    item->setChecked(true);
}

void TMainForm::SelectDevicePath(const QString& path)
{
    Device->SelectDevicePath(path);
    for (const QList<QAction*>* items : {&otherPortItems_, &networkPortItems_}) {
        for (QAction* item : *items) {
            if (item->data().toString() == path)
                item->setChecked(true);
        }
    }
}

void TMainForm::nNetPortClick()
{
    const QString chosen = Device->SelectedDevicePath();
    TNetworkPortDialog dialog(IsNetworkPortAddress(chosen) ? chosen : QString(), this);
    if (!ShowNetworkPortDialog(dialog) || !dialog.Address())
        return;
    const TNetworkPortAddress& address = *dialog.Address();
    // Not kept, the address is still chosen; the next time it is typed again.
    const QString failure = RememberNetworkPort(address);
    if (!failure.isEmpty())
        DebugLog(QStringLiteral("Сетевой порт не запомнен: %1").arg(failure));
    SelectDevicePath(address.Text());
}

void TMainForm::nReconnectClick()
{
    Device->SetAutoReconnect(nReconnect->isChecked());
}

namespace {
// "FT232R USB UART, /dev/ttyUSB0": what the system says of a port, then its
// device file.
QString PortAbout(const QString& path, const std::optional<TPortInfo>& info)
{
    QStringList about;
    if (info && !info->Description.isEmpty())
        about.append(info->Description);
    if (!path.isEmpty())
        about.append(path);
    return about.join(QStringLiteral(", "));
}

// A port's caption (what the system says of it) when it is a console.
constexpr const char* kConsoleCaption = QT_TRANSLATE_NOOP("TMainForm", "%1 (системная консоль)");
}

void TMainForm::RefreshPortMenu()
{
    const QList<TComPortRow> table = ComPortTable(*catalog_);
    for (const TComPortRow& row : table) {
        QAction* item = com[row.ComNumber];
        // The number first: it is what the item has always been called.
        const bool console = row.Info && row.Info->Console;
        QString about = PortAbout(row.Path, row.Info);
        if (console)
            about = QCoreApplication::translate("TMainForm", kConsoleCaption).arg(about);
        item->setText(about.isEmpty() ? QString::number(row.ComNumber)
                                      : QStringLiteral("%1 — %2").arg(row.ComNumber).arg(about));
        // A console is never opened (the port layer refuses it).
        item->setEnabled(row.Exists && !console);
    }

    for (QList<QAction*>* items : {&otherPortItems_, &networkPortItems_}) {
        for (QAction* item : std::as_const(*items)) {
            portGroup_->removeAction(item);
            cport->removeAction(item);
            delete item;
        }
        items->clear();
    }
    QList<TPortInfo> others = OtherPorts(*catalog_, table);
    // The device file chosen before stays in the menu while it is chosen,
    // greyed when it has gone.
    const QString chosen = Device->SelectedDevicePath();
    const bool chosenNetwork = IsNetworkPortAddress(chosen);
    const bool chosenListed = std::any_of(others.begin(), others.end(),
                                          [&](const TPortInfo& port) { return port.DevicePath == chosen; });
    if (!chosen.isEmpty() && !chosenNetwork && !chosenListed) {
        TPortInfo gone;
        gone.DevicePath = chosen;
        others.append(gone);
    }
    for (const TPortInfo& port : std::as_const(others)) {
        QString caption = PortAbout(port.DevicePath, port);
        if (port.Console)
            caption = QCoreApplication::translate("TMainForm", kConsoleCaption).arg(caption);
        QAction* item = AddPortItem(caption, port.DevicePath, "otherPort");
        // A console is never opened; a file that has gone cannot be.
        item->setEnabled(!port.Console && QFileInfo::exists(port.DevicePath));
        otherPortItems_.append(item);
    }

    // The network ports this user chose lately (an entry of their file that
    // is no well-written address is never offered), and the one chosen now
    // even when the file has lost it.
    QStringList addresses = RecentNetworkPorts();
    if (chosenNetwork && !addresses.contains(chosen))
        addresses.prepend(chosen);
    for (const QString& address : std::as_const(addresses))
        networkPortItems_.append(AddPortItem(address, address, "networkPort"));
}

QAction* TMainForm::AddPortItem(const QString& caption, const QString& path, const char* name)
{
    auto* item = new QAction(caption, cport);
    item->setObjectName(QLatin1String(name));
    item->setData(path);
    item->setCheckable(true);
    portGroup_->addAction(item);
    cport->insertAction(nNetPort, item);
    if (path == Device->SelectedDevicePath())
        item->setChecked(true);
    connect(item, &QAction::triggered, this, [this, path] { Guarded([&] { SelectDevicePath(path); }); });
    return item;
}

QString TMainForm::PortName(quint8 comNumber, const QString& path)
{
    // The number is what the operator chose, unless a device file or an
    // address took its place: a network port's COM number means nothing.
    if (path.isEmpty() || path == ComPortPath(comNumber))
        return QStringLiteral("COM%1").arg(comNumber);
    return path;
}

void TMainForm::ShowPortLost(quint8 comNumber, const QString& path)
{
    deviceLost_ = true;
    // What was read came from the lost device.
    deviceChannels_ = {};
    UpdateProfileItems();
    ShowDeviceInfoStale(true);
    // Whatever else was read from the lost device is greyed too, until the
    // device on the line (the same one or another) gives it anew.
    const QString lost = LostDeviceTip();
    for (QLabel* value : {LabelFlashPages, LabelMsgLength}) {
        value->setEnabled(false);
        value->setToolTip(lost);
    }
    for (int channel = 1; channel <= 4; ++channel) {
        pages_[channel]->Page->setEnabled(false);
        pages_[channel]->Page->setToolTip(lost);
    }
    const QString port = PortName(comNumber, path);
    ShowStatus(Device->AwaitingPort() ? tr("Связь с устройством потеряна: порт %1 закрыт. Ждём его возвращения").arg(port)
                                      : tr("Связь с устройством потеряна: порт %1 закрыт").arg(port));
}

void TMainForm::ShowPortBack(quint8 comNumber, const QString& path)
{
    ShowStatus(tr("Порт %1 снова доступен: переподключаемся").arg(PortName(comNumber, path)));
}

QString TMainForm::LostDeviceTip()
{
    return tr("Данные устройства, связь с которым потеряна");
}

void TMainForm::ShowLineBusy(bool busy)
{
    if (busy && !LineBusyBar->isVisible())
        LineBusyPort->setText(PortName(Device->Port().ComNumber(), Device->Port().Path()));
    LineBusyBar->setVisible(busy);
    LineBusyPort->setVisible(busy);
    // Over the device's panel, where what the wait brings will show.
    for (QWidget* panel : std::initializer_list<QWidget*>{InfoBox, BoxMsgInfo}) {
        if (busy)
            panel->setCursor(Qt::BusyCursor);
        else
            panel->unsetCursor();
    }
}

void TMainForm::ShowSearchTrying(quint8 comNumber, int attempt, int attempts)
{
    // A device file or an address chosen is tried in COM1's place, and alone.
    const QString port = PortName(comNumber, Device->SelectedDevicePath());
    LineBusyPort->setText(attempts > 1 ? tr("%1, %2 из %3").arg(port, QString::number(attempt), QString::number(attempts)) : port);
}

void TMainForm::ShowDeviceInfoStale(bool stale)
{
    for (QLabel* value : {SerialValueLabel, FirmwareValueLabel, MemoryValueLabel}) {
        // Greyed: what they show is not a device on the line.
        value->setEnabled(!stale);
        value->setToolTip(stale ? LostDeviceTip() : QString());
    }
}

void TMainForm::nAddParamsClick()
{
    if (!Device->Port().IsOpen()) {
        ShowBox(QMessageBox::Critical, QStringLiteral("Error"),
                tr("Нет подключения к устройству! Нажмите кнопку \"Обновить\" для подключения к устройству"));
        return;
    }
    Form3->DialogSettings = Device->State().AddSettings;
    // Shown, it fills its controls from DialogSettings; already open, it
    // keeps what its controls show.
    if (!Form3->isVisible())
        Form3->show();
}

void TMainForm::ShowMessageInfo()
{
    const TAnsSettings settings = Device->State().AddSettings;
    LabelFlashPages->setText(FlashSizeText(settings));
    LabelMsgLength->setText(MessageLengthText(settings));
    for (QLabel* value : {LabelFlashPages, LabelMsgLength}) {
        value->adjustSize();
        value->setVisible(true);
        value->setEnabled(true);
        value->setToolTip(QString());
    }
}

void TMainForm::NSaveSettingsClick()
{
    ApplyChannelPage(TApplyTarget::Store);
}

void TMainForm::NLoadSettingsClick()
{
    ReadChannelPage(TApplyTarget::Store);
}

void TMainForm::NAddSaveClick()
{
    Device->SaveAddSettings();
}

void TMainForm::NAddReadClick()
{
    if (Device->LoadAddSettings())
        Device->WriteAddSettings(Device->State().AddSettings);
}

void TMainForm::btnOpenFileClick()
{
    const QString chosen = ChooseMessageFile();
    if (chosen.isEmpty()) {
        ShowStatus(tr("Необходимо указать файл для загрузки!"));
        DebugLog(QStringLiteral("Не указан файл для загрузки"));
        return;
    }
    if (!QFileInfo(chosen).isFile()) {
        ShowStatus(tr("Выбранный файл не существует!"));
        DebugLog(QStringLiteral("Выбранный файл не существует!!!"));
        return;
    }
    edtFileName->setText(chosen);
}

void TMainForm::btnWriteFileClick()
{
    QString file = edtFileName->text();
    // A recording the device cannot play as it is may be converted; a file
    // of its own format goes as it is, through the written check.
    // A message of the device's format cut short is a damaged recording:
    // the operator may have what it holds converted.
    // (The check's file is closed again at once: the upload opens it itself.)
    auto convertible = [&file] {
        const TMessageFileCheck check = OpenAndCheckMessageFile(file, false);
        return RefusedForItsFormat(check) || (check.Checked && check.Wav.Outcome == TWavCheckOutcome::DataCutShort);
    };
    if (!Device->TransferRunning() && convertible()) {
        const std::optional<QString> converted = ConvertedMessage(file);
        if (!converted)
            return;   // the operator stopped it, or it cannot be: already said
        if (!converted->isEmpty())
            file = *converted;   // otherwise the check says why the file is refused, as it would
    }
    StartUpload(file);
}

void TMainForm::StartUpload(const QString& file)
{
    ShowStatus(tr("Начата загрузка сообщения"));
    Device->UploadMessage(file);
}

namespace {
// The debug log's line of what the conversion did to the level.
QString LevelsLine(const TConversionResult& result)
{
    return QStringLiteral("Громкость %1 LUFS, усиление %2 дБ; тишина убрана: %3 с в начале, %4 с в конце")
        .arg(result.InputLoudness ? QString::number(*result.InputLoudness, 'f', 1) : QStringLiteral("—"),
             QString::number(result.GainDb, 'f', 1), QString::number(result.TrimmedLeadSeconds, 'f', 2),
             QString::number(result.TrimmedTailSeconds, 'f', 2));
}
}

std::optional<QString> TMainForm::ConvertedMessage(const QString& recording)
{
    const QString name = QFileInfo(recording).fileName();
    // The recording is read whole (whether it is damaged, how long it is)
    // and converted once, before the operator is asked anything: the one
    // dialog then shows what there is to write. A longer recording is
    // converted to its first part at once: keeping it or not is the
    // operator's choice in the dialog, and needs no second conversion.
    QApplication::setOverrideCursor(Qt::BusyCursor);
    bool busy = true;
    const auto endBusy = [&busy] {
        if (std::exchange(busy, false))
            QApplication::restoreOverrideCursor();
    };
    const auto endBusyOnReturn = qScopeGuard(endBusy);
    const TSoundInfo info = ProbeSoundFile(recording);
    if (!info.Readable)
        return QString();   // no recording at all: the check's own words follow
    if (info.Damage)
        DebugLog(QStringLiteral("Файл %1 поврежден: %2").arg(recording, info.Damage->Text()));

    TConversionOptions options = MessageOptions();
    options.TakeFirstPart = true;
    options.AcceptDamaged = info.Damage.has_value();
    const QString converted = NewConversionPath();
    const TConversionResult result = ConvertMessageFile(recording, converted, options);
    if (!result.Succeeded()) {
        endBusy();
        ShowConversionFailure(result);
        return std::nullopt;
    }
    DebugLog(QStringLiteral("Файл %1 преобразован: %2 -> WAV 8000 Гц, 8 бит, моно, %3 с%4")
                 .arg(recording, result.InputFormat.Text(), SoundSecondsText(result.SoundBytes),
                      result.Cut ? QStringLiteral(" (первая часть записи)") : QString()));
    DebugLog(LevelsLine(result));
    if (result.OneChannelUsed) {
        // Averaged, the channels cancel (one is inverted): the operator
        // should know the message is one channel of the recording.
        const QString text = tr("Каналы записи «%1» гасят друг друга: взят только канал %2")
                                 .arg(name)
                                 .arg(result.ChannelUsed + 1);
        DebugLog(text);
        ShowStatus(text);
    }

    TMessagePreviewContent content;
    content.FileName = name;
    content.FromFormat = result.InputFormat.Text();
    content.WholeBytes = info.MessageBytes;
    if (info.Damage) {
        content.Damage = info.Damage->Text();
        content.ReadableBytes = info.MessageBytes.value_or(0);
    }
    endBusy();
    if (AskToWrite(content, result, converted))
        return converted;
    // Declined: a damaged recording is refused; any other goes to the
    // written check, whose refusal stands.
    if (info.Damage) {
        ShowStatus(tr("Сообщение не записано: файл поврежден"));
        return std::nullopt;
    }
    return QString();
}

TConversionOptions TMainForm::MessageOptions() const
{
    TConversionOptions options;
    options.LimitBytes = Device->FlashCapacity() > 0 ? Device->FlashCapacity() : LargestFlashBytes;
    return options;
}

QString TMainForm::NewConversionPath()
{
    conversionFolder_ = std::make_unique<QTemporaryDir>();
    return conversionFolder_->filePath(QStringLiteral("message.wav"));
}

void TMainForm::ShowConversionFailure(const TConversionResult& result)
{
    ShowStatus(result.Error);
    DebugLog(result.Reason.isEmpty() ? result.Error : QStringLiteral("%1 (%2)").arg(result.Error, result.Reason));
    ErrorBox(result.Error);
}

bool TMainForm::AskToWrite(TMessagePreviewContent& content, const TConversionResult& result, const QString& path)
{
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        content.Sound = file.readAll().mid(DeviceSound::HeaderBytes, result.SoundBytes);
    content.FlashBytes = Device->FlashCapacity() > 0 ? Device->FlashCapacity() : 0;
    content.Cut = result.Cut;
    TMessagePreview preview(content, this);
    return ShowMessagePreview(preview) && preview.CanWrite();
}

void TMainForm::OfferMadeMessage(TMessagePreviewContent& content, const TConversionResult& result, const QString& path)
{
    DebugLog(QStringLiteral("%1 преобразовано: %2 -> WAV 8000 Гц, 8 бит, моно, %3 с")
                 .arg(content.FileName, content.FromFormat, SoundSecondsText(result.SoundBytes)));
    DebugLog(LevelsLine(result));
    if (!AskToWrite(content, result, path)) {
        ShowStatus(tr("Сообщение не записано"));
        return;
    }
    // The line may have been taken while the operator listened.
    if (Device->TransferRunning())
        return;
    StartUpload(path);
}

void TMainForm::btnTextMessageClick()
{
    if (Device->TransferRunning())
        return;
    TTextMessageDialog dialog(this);
    TSpeechResult spoken;
    QString converted;
    // Each "Прослушать" speaks the text as it then stands; a text that
    // cannot be a message is told in the dialog, which stays open for it.
    dialog.Convert = [this, &spoken, &converted](const TSpeechRequest& request) {
        converted = NewConversionPath();
        spoken = ConvertSpeechFile(request, converted, MessageOptions());
        if (spoken.Succeeded())
            return QString();
        ShowStatus(spoken.Error);
        DebugLog(spoken.Conversion.Reason.isEmpty()
                     ? spoken.Error
                     : QStringLiteral("%1 (%2)").arg(spoken.Error, spoken.Conversion.Reason));
        return spoken.Error;
    };
    if (!ShowTextMessageDialog(dialog) || !spoken.Succeeded())
        return;
    const TSpeechRequest request = dialog.Request();
    TMessagePreviewContent content;
    content.FileName = tr("текст");
    content.Headline = tr("Текст, прочитанный синтезатором речи, преобразован в формат устройства.");
    content.FromFormat = tr("синтезатор речи, голос «%1», %2 слов в минуту")
                             .arg(SpeechVoiceName(request.Voice))
                             .arg(request.WordsPerMinute);
    OfferMadeMessage(content, spoken.Conversion, converted);
}

void TMainForm::btnRecordMessageClick()
{
    if (Device->TransferRunning())
        return;
    const TConversionOptions options = MessageOptions();
    TRecordDialog dialog(double(options.LimitBytes) / DeviceSound::SampleRate, this);
    const bool recorded = ShowRecordDialog(dialog);
    // The sound system does not tell of every input that went away (a
    // server that died): the dialog may have learnt it.
    UpdateRecordButton();
    if (!recorded || dialog.RecordingWav().isEmpty())
        return;
    QByteArray wav = dialog.RecordingWav();
    QBuffer recording(&wav);
    recording.open(QIODevice::ReadOnly);
    const QString name = tr("запись с микрофона");
    const QString converted = NewConversionPath();
    QFile output(converted);
    if (!output.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        TConversionResult failed;
        failed.Outcome = TConversionOutcome::WriteFailed;
        failed.Error = tr("Не удалось записать файл %1: %2").arg(converted, output.errorString());
        ShowConversionFailure(failed);
        return;
    }
    const TConversionResult result = ConvertMessage(recording, name, output, options);
    output.close();
    if (!result.Succeeded()) {
        ShowConversionFailure(result);
        return;
    }
    TMessagePreviewContent content;
    content.FileName = name;
    content.Headline = tr("Запись с микрофона (%1 с) преобразована в формат устройства.")
                           .arg(SoundSecondsText(qint64(dialog.RecordedSeconds() * DeviceSound::SampleRate)));
    content.FromFormat = dialog.RecordedFormatText();
    OfferMadeMessage(content, result, converted);
}

void TMainForm::UpdateRecordButton()
{
    const QString why = TRecordDialog::WhyNoInput();
    btnRecordMessage->setEnabled(why.isEmpty() && !transferLocked_);
    btnRecordMessage->setToolTip(why.isEmpty() ? tr("Записать сообщение с микрофона") : why);
}

void TMainForm::btnStopUploadClick()
{
    // The stop answers the device's reply to the packet under way; the
    // status bar tells what the device then holds.
    if (Device->CancelUpload()) {
        btnStopUpload->setEnabled(false);
        DebugLog(QStringLiteral("Загрузка сообщения останавливается по команде оператора"));
    }
}

bool TMainForm::UploadUnderWay() const
{
    // While the flash's size is read nothing has been sent yet: the
    // device's message is still whole.
    return Device->TransferRunning() && Device->TransferPhase() != TTransferPhase::ReadingCapacity;
}

void TMainForm::SetTransferLock(bool lock)
{
    // Browse too: a file chosen now would stand in the window for the one
    // still being sent.
    for (QWidget* control : std::initializer_list<QWidget*>{btnWriteFile, PageChannels, btnRefresh, btnOpenFile, btnTextMessage})
        control->setEnabled(!lock);
    btnStopUpload->setEnabled(lock);
    nAddCommand->menuAction()->setEnabled(!lock);
    nHelp->menuAction()->setEnabled(!lock);
    BtnWriteChannelCFG->setEnabled(!lock);
    BtnReadChannelCFG->setEnabled(!lock);
    if (lock && Form3 && Form3->isVisible())
        Form3->close();
    transferLocked_ = lock;
    UpdateRecordButton();
    UpdateProfileItems();
}

void TMainForm::closeEvent(QCloseEvent* event)
{
    if (!endRequested_ && UploadUnderWay()) {
        const bool close = ConfirmCloseDuringUpload(
            tr("Идёт запись сообщения в устройство. Если закрыть окно сейчас, в устройстве останется "
               "неполное сообщение.\rЗакрыть окно и прервать запись?"));
        // The program may have been asked to end while the question stood.
        if (!close && !endRequested_) {
            event->ignore();
            return;
        }
    }
    Guarded([this] { Device->FormCloseQuery(); });
    // The parameters dialog is a window of its own: left open, it would
    // keep the program running without its main window.
    if (Form3)
        Form3->close();
    event->accept();
}

void TMainForm::ShowDeviceInfo()
{
    const TDeviceState& state = Device->State();
    SerialValueLabel->setText(SerialNumberText(state.SerialNumber));
    FirmwareValueLabel->setText(QString::number(state.FirmwareVersion));
    MemoryValueLabel->setText(MemorySizeText(state.MemoryType));
    for (QLabel* value : {SerialValueLabel, FirmwareValueLabel, MemoryValueLabel})
        value->setVisible(true);
    if (!deviceLost_) {
        ShowDeviceInfoStale(false);
        return;
    }
    // After a loss the device answering may be another one: a value it has
    // not given yet is shown as unknown, greyed, never as the lost one's.
    const std::pair<QLabel*, bool> values[] = {{SerialValueLabel, state.SerialAnswered},
                                               {FirmwareValueLabel, state.FirmwareAnswered},
                                               {MemoryValueLabel, state.MemoryAnswered}};
    for (const auto& [value, answered] : values) {
        value->setEnabled(answered);
        value->setToolTip(answered ? QString() : tr("Устройство ещё не сообщило это значение"));
    }
    deviceLost_ = !(state.SerialAnswered && state.FirmwareAnswered && state.MemoryAnswered);
}

void TMainForm::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (shown_)
        return;
    shown_ = true;
    Guarded([this] { FormShow(); });
    // In the centre of the desktop, at the height the window now has.
    if (const QScreen* desktop = screen())
        move(desktop->availableGeometry().center() - QPoint(width() / 2, height() / 2));
}

void TMainForm::FormShow()
{
    SetChannelPageDefaults();
    ChangeHeight(-DebugBoxHeight);
    // The Refresh waits for the window's first frame. Sent at once, its
    // first reply came in while the whole window was painted for the first
    // time (5-12 ms), and the reply's handling and the chain after it
    // waited for that paint. A window that gets no paint refreshes all the
    // same, StartUpPaintWaitMs after it was shown.
    startUpRefreshDue_ = true;
    QTimer::singleShot(StartUpPaintWaitMs, this, &TMainForm::RunStartUpRefresh);
}

void TMainForm::paintEvent(QPaintEvent* event)
{
    QMainWindow::paintEvent(event);
    // Posted, it runs once this frame has been painted and shown.
    if (startUpRefreshDue_)
        QMetaObject::invokeMethod(this, &TMainForm::RunStartUpRefresh, Qt::QueuedConnection);
}

void TMainForm::RunStartUpRefresh()
{
    // Once. A window hidden before has it at its next paint; one closed
    // before has let go of its port for good.
    if (!startUpRefreshDue_ || !isVisible())
        return;
    startUpRefreshDue_ = false;
    Guarded([this] { btnRefreshClick(); });
}

void TMainForm::ChangeHeight(int delta)
{
    setFixedHeight(height() + delta);
}

void TMainForm::nQuitClick()
{
    close();
}

void TMainForm::nAdminClick()
{
    for (QAction* item : {nAddCommand->menuAction(), NSaveSettings, NAddSave})
        item->setVisible(!item->isVisible());
}

void TMainForm::nDeubgClick()
{
    if (!DebugBox->isHidden()) {
        DebugBox->hide();
        ChangeHeight(-DebugBoxHeight);
    } else {
        DebugBox->show();
        ChangeHeight(DebugBoxHeight);
    }
}

void TMainForm::Button1Click()
{
    ShowHeldBack();
    MemoDebug->clear();
}

void TMainForm::EndOnRequest()
{
    endRequested_ = true;
    RequestClose(*this);
}

void TMainForm::nAboutClick()
{
    if (!Form2 && MakeForm2)
        Form2 = MakeForm2();
    if (Form2)
        Form2->exec();
}
