// The main window's controls, menus and their design-time layout.

#include "ui/channel_page.h"
#include "ui/main.h"
#include "ui/log_view.h"
#include "version.h"
#include "ui/radio_group.h"

#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {
// The debug box's title and the hidden item that shows and hides it.
constexpr const char* kDebugging = QT_TRANSLATE_NOOP("TMainForm", "Отладка");

// The upper part of the client area, above the debug box.
constexpr int ClientWidth = 700;
constexpr int UpperHeight = 318;
constexpr int StatusBarHeight = 22;

template <typename T, typename... Args>
T* place(QWidget* parent, const char* name, int left, int top, int width, int height, Args&&... args)
{
    auto* widget = new T(std::forward<Args>(args)..., parent);
    widget->setObjectName(QLatin1String(name));
    widget->setGeometry(left, top, width, height);
    return widget;
}

// A label sized by its text, as the design's auto-sized labels are.
QLabel* label(QWidget* parent, const char* name, const QString& text, int left, int top)
{
    auto* widget = new QLabel(text, parent);
    widget->setObjectName(QLatin1String(name));
    widget->move(left, top);
    widget->adjustSize();
    return widget;
}
}

void TMainForm::BuildControls()
{
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("Quillon v") + QLatin1String(QuillonMajorVersion));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    // Liberation Sans has the metrics of the Windows sans-serif fonts this
    // layout was drawn for, so every Russian caption fits its control.
    QFont windowFont(QStringLiteral("Liberation Sans"));
    windowFont.setPixelSize(10);
    setFont(windowFont);

    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* upper = new QWidget(central);
    upper->setFixedSize(ClientWidth, UpperHeight);
    column->addWidget(upper);
    setCentralWidget(central);

    BoxChannels = place<QGroupBox>(upper, "BoxChannels", 3, 0, 494, 209, tr("Управление каналами"));
    PageChannels = place<QTabWidget>(BoxChannels, "PageChannels", 8, 16, 473, 153);
    BuildChannelTemplate();
    BtnWriteChannelCFG = place<QPushButton>(BoxChannels, "BtnWriteChannelCFG", 328, 176, 75, 25, tr("Применить"));
    BtnReadChannelCFG = place<QPushButton>(BoxChannels, "BtnReadChannelCFG", 408, 176, 75, 25, tr("Считать"));

    InfoBox = place<QGroupBox>(upper, "InfoBox", 504, 0, 185, 89, tr("Информация об устройстве"));
    iLabelSerial = label(InfoBox, "iLabelSerial", tr("Серийный номер"), 8, 24);
    iLabelChCount = label(InfoBox, "iLabelChCount", tr("Версия прошивки"), 8, 45);
    iLabelMemorySize = label(InfoBox, "iLabelMemorySize", tr("Размер памяти"), 8, 66);

    BoxMsgInfo = place<QGroupBox>(upper, "BoxMsgInfo", 504, 96, 185, 73, tr("Информация о сообщении"));
    lblFlashPages = label(BoxMsgInfo, "lblFlashPages", tr("Доступно на FLASH"), 8, 24);
    lblMsgLength = label(BoxMsgInfo, "lblMsgLength", tr("Длина сообщения"), 8, 45);
    QFont bold = font();
    bold.setBold(true);
    LabelFlashPages = place<QLabel>(BoxMsgInfo, "LabelFlashPages", 124, 24, 57, 15);
    LabelMsgLength = place<QLabel>(BoxMsgInfo, "LabelMsgLength", 124, 45, 57, 15);
    for (QLabel* value : {LabelFlashPages, LabelMsgLength}) {
        value->setFont(bold);
        value->setVisible(false);
    }

    btnRefresh = place<QPushButton>(upper, "btnRefresh", 504, 176, 185, 33, tr("Обновить"));

    GroupBox1 = place<QGroupBox>(upper, "GroupBox1", 3, 208, 686, 105, tr("Звуковое сообщение"));
    // The three ways to a message side by side: a recording's file, typed
    // text, the microphone.
    edtFileName = place<QLineEdit>(GroupBox1, "edtFileName", 8, 20, 421, 21);
    edtFileName->setReadOnly(true);
    btnOpenFile = place<QPushButton>(GroupBox1, "btnOpenFile", 436, 18, 78, 25, tr("Обзор"));
    btnTextMessage = place<QPushButton>(GroupBox1, "btnTextMessage", 518, 18, 78, 25, tr("Текст…"));
    btnTextMessage->setToolTip(tr("Сообщение из набранного текста, прочитанного синтезатором речи"));
    btnRecordMessage = place<QPushButton>(GroupBox1, "btnRecordMessage", 600, 18, 78, 25, tr("Записать…"));
    Progress = place<QProgressBar>(GroupBox1, "Progress", 8, 48, 585, 17);
    Progress->setRange(0, 100);
    Progress->setValue(0);
    Progress->setAlignment(Qt::AlignCenter);
    // Beside the gauge: the one way to stop an upload and keep the window.
    btnStopUpload = place<QPushButton>(GroupBox1, "btnStopUpload", 600, 45, 78, 24, tr("Остановить"));
    btnStopUpload->setEnabled(false);
    btnWriteFile = place<QPushButton>(GroupBox1, "btnWriteFile", 8, 72, 670, 25,
                                      tr("Записать звуковое сообщение в память устройства"));

    DebugBox = new QGroupBox(QCoreApplication::translate("TMainForm", kDebugging), central);
    DebugBox->setObjectName(QStringLiteral("DebugBox"));
    DebugBox->setFixedSize(ClientWidth, DebugBoxHeight);
    column->addWidget(DebugBox);
    MemoDebug = place<TLogView>(DebugBox, "MemoDebug", 8, 16, 561, 130);
    // A noisy line or a long verbose session must not grow the program
    // without end: the oldest lines go first.
    MemoDebug->setMaximumLineCount(DebugLogLines);
    MemoDebug->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Button1 = place<QPushButton>(DebugBox, "Button1", 584, 16, 105, 41, tr("Очистить"));
    DebugBox->setVisible(false);

    auto* bar = new QStatusBar(this);
    bar->setObjectName(QStringLiteral("StatusBar"));
    bar->setSizeGripEnabled(false);
    bar->setFixedHeight(StatusBarHeight);
    StatusPanel0 = new QLabel(tr("Текущее состояние:"), bar);
    StatusPanel0->setObjectName(QStringLiteral("StatusPanel0"));
    StatusPanel0->setFixedWidth(120);
    StatusPanel0->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    StatusPanel1 = new QLabel(bar);
    StatusPanel1->setObjectName(QStringLiteral("StatusPanel1"));
    StatusPanel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    StatusPanel1->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    bar->addWidget(StatusPanel0);
    bar->addWidget(StatusPanel1, 1);
    LineBusyPort = new QLabel(bar);
    LineBusyPort->setObjectName(QStringLiteral("LineBusyPort"));
    // Room for the longest text it shows.
    LineBusyPort->setMinimumWidth(
        LineBusyPort->fontMetrics().horizontalAdvance(tr("%1, %2 из %3").arg(QStringLiteral("COM10"), QStringLiteral("10"), QStringLiteral("10"))) + 8);
    LineBusyBar = new QProgressBar(bar);
    LineBusyBar->setObjectName(QStringLiteral("LineBusyBar"));
    LineBusyBar->setRange(0, 0);   // no end known: the bar moves to and fro
    LineBusyBar->setTextVisible(false);
    LineBusyBar->setFixedSize(60, 12);
    bar->addPermanentWidget(LineBusyPort);
    bar->addPermanentWidget(LineBusyBar);
    LineBusyPort->setVisible(false);
    LineBusyBar->setVisible(false);
    setStatusBar(bar);
}

void TMainForm::BuildChannelTemplate()
{
    auto* tabAllChannels = new QWidget();
    tabAllChannels->setObjectName(QStringLiteral("TabAllChannels"));
    PageChannels->addTab(tabAllChannels, tr("Все каналы"));
    pages_[0] = std::make_unique<TChannelPage>(tabAllChannels, 0);
}

void TMainForm::BuildMenu()
{
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("MainMenu1"));
    auto item = [this](QMenu* menu, const char* name, const QString& caption) {
        auto* action = menu->addAction(caption);
        action->setObjectName(QLatin1String(name));
        return action;
    };
    auto menu = [bar](const char* name, const QString& caption) {
        auto* m = bar->addMenu(caption);
        m->setObjectName(QLatin1String(name));
        m->menuAction()->setObjectName(QLatin1String(name));
        return m;
    };

    // Each caption has its "&" letter (Alt with it opens the menu or takes
    // the item), chosen anew in each language.
    nFile = menu("nFile", tr("&Файл"));
    nSaveProfile = item(nFile, "nSaveProfile", tr("&Сохранить профиль устройства…"));
    nLoadProfile = item(nFile, "nLoadProfile", tr("&Загрузить профиль устройства…"));
    // Offered once a device is identified (UpdateProfileItems).
    nSaveProfile->setEnabled(false);
    nLoadProfile->setEnabled(false);
    nFile->addSeparator()->setObjectName(QStringLiteral("N4"));
    nQuit = item(nFile, "nQuit", tr("В&ыход"));

    nAddCommand = menu("nAddCommand", tr("&Устройство"));
    nReset = item(nAddCommand, "nReset", tr("&Сброс состояния канала"));
    nHardReset = item(nAddCommand, "nHardReset", tr("&Возврат к заводским установкам"));
    nAddParams = item(nAddCommand, "nAddParams", tr("&Дополнительные параметры"));
    nAddCommand->menuAction()->setVisible(false);

    nHelp = menu("nHelp", tr("&Сервис"));
    NSaveSettings = item(nHelp, "NSaveSettings", tr("&Сохранить настройки каналов"));
    NLoadSettings = item(nHelp, "NLoadSettings", tr("&Загрузить настройки каналов"));
    NAddSave = item(nHelp, "NAddSave", tr("С&охранить доп. параметры"));
    NAddRead = item(nHelp, "NAddRead", tr("З&агрузить доп. параметры"));
    nAbout = item(nHelp, "nAbout", tr("О &программе"));
    NSaveSettings->setVisible(false);
    NAddSave->setVisible(false);

    // Two service items that stay invisible: only their shortcuts reach them.
    nAdmin = new QAction(tr("Административные функции"), this);
    nAdmin->setObjectName(QStringLiteral("nAdmin"));
    nAdmin->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F12));
    nAdmin->setVisible(false);
    nDeubg = new QAction(QCoreApplication::translate("TMainForm", kDebugging), this);
    nDeubg->setObjectName(QStringLiteral("nDeubg"));
    nDeubg->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F9));
    nDeubg->setVisible(false);
    bar->addAction(nAdmin);
    bar->addAction(nDeubg);

    cport = menu("cport", tr("&Порт"));
    auto* ports = new QActionGroup(this);
    ports->setExclusive(true);
    portGroup_ = ports;
    // The item's caption is the same word in either language.
    cauto = item(cport, "cauto", QStringLiteral("&Auto"));
    cport->addSeparator()->setObjectName(QStringLiteral("N2"));
    for (int n = 1; n <= 10; ++n)
        com[n] = item(cport, QStringLiteral("com%1").arg(n).toLatin1().constData(), QString::number(n));
    for (int n = 0; n <= 10; ++n) {
        QAction* portItem = n == 0 ? cauto : com[n];
        portItem->setCheckable(true);
        ports->addAction(portItem);
    }
    cauto->setChecked(true);
    // The other ports found and the network ports chosen lately are put in
    // before this item each time the menu opens (RefreshPortMenu).
    nNetPort = item(cport, "nNetPort", tr("&Сетевой порт…"));
    reconnectSeparator_ = cport->addSeparator();
    reconnectSeparator_->setObjectName(QStringLiteral("N3"));
    nReconnect = item(cport, "nReconnect", tr("П&ереподключаться автоматически"));
    nReconnect->setCheckable(true);
    nReconnect->setChecked(true);

    // The design height holds the debug box; showing the window takes it off.
    setFixedSize(ClientWidth, bar->sizeHint().height() + UpperHeight + DebugBoxHeight + StatusBarHeight);
}
