/*
 * Builds a modeless dialog at fixed pixel positions and moves one settings record between its
 * controls and the device object. ShowAddSettings copies a record into DialogSettings and fills
 * the edits and boxes from it; btnApplyClick goes the other way, checking each edit's text before
 * storing its number, and passes the record to the device once every field has been accepted. Both
 * directions walk the AnsFieldRules table and find the control through Edit, so the table and that
 * switch must agree. Each opening refills the controls from DialogSettings, which outlives a
 * close.
 */
#include "ui/add_settings.h"

#include "core/device.h"
#include "ui/CDialogs_1_0.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>

namespace {
// The window was drawn 531 × 418 pixels with its frame, the height
// adjustable down to 292. The frame's share is an estimate: the real one is
// known only once the window manager has framed the window.
constexpr int OuterWidth = 531;
constexpr int OuterHeight = 418;
constexpr int MinOuterHeight = 292;
constexpr int FrameWidth = 16;     // left and right borders together
constexpr int FrameHeight = 34;    // title bar and bottom border
constexpr int EditHeight = 21;
constexpr int LabelSpacing = 3;    // between an edit and its label on the right
constexpr int ButtonTop = 352;
constexpr int ButtonHeight = 25;

// The edit's designed typing limit, kept while a longer value is shown.
constexpr const char* TypingLimitProperty = "typingLimit";

// The position is relative to parent, and controls placed in the returned group count from the
// group's own corner. The parent owns the group and deletes it.
QGroupBox* Group(QWidget* parent, const char* name, const QString& title, int left, int top, int width, int height)
{
    auto* group = new QGroupBox(title, parent);
    group->setObjectName(QLatin1String(name));
    group->setGeometry(left, top, width, height);
    return group;
}

QPushButton* Button(QWidget* parent, const char* name, const QString& caption, int left, int width)
{
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QLatin1String(name));
    button->setGeometry(left, ButtonTop, width, ButtonHeight);
    // Push buttons in a QDialog are auto-default unless told otherwise, so Enter in an edit would
    // press one of them.
    button->setAutoDefault(false);
    return button;
}
}

// Keeps device as a plain pointer without taking ownership; the Apply and Refresh handlers use it
// unchecked, so it must be non-null and outlive the clicks. CustomizeWindowHint drops the default
// title bar hints, leaving just those listed.
TForm3::TForm3(TDevice* device, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      device_(device)
{
    setObjectName(QStringLiteral("Form3"));
    setWindowTitle(tr("Дополнительные параметры"));
    setModal(false);
    // Liberation Sans has the metrics of the Windows sans-serif faces the
    // dialog was drawn with, so every label keeps its room.
    QFont dialogFont(QStringLiteral("Liberation Sans"));
    // Sized in pixels because the whole layout is in pixels. The font has to be set before the
    // controls are created: LabeledEdit measures each caption with the font it inherits from here.
    dialogFont.setPixelSize(10);
    setFont(dialogFont);
    // These sizes exclude the frame: the width is 531 - 16 = 515, and the height may vary from 292
    // - 34 = 258 to 418 - 34 = 384.
    setFixedWidth(OuterWidth - FrameWidth);
    setMinimumHeight(MinOuterHeight - FrameHeight);
    setMaximumHeight(OuterHeight - FrameHeight);
    resize(OuterWidth - FrameWidth, OuterHeight - FrameHeight);

    edtBusyCount = LabeledEdit(this, "edtBusyCount", tr("Количество \"ЗАНЯТО\" для распознавания"),
                               16, 16, 33, 2);
    edtBusyPeriod = LabeledEdit(this, "edtBusyPeriod", tr("Период \"ЗАНЯТО\", не более (сек.)"),
                                16, 40, 33, 2);
    GroupBusyPeriod = Group(this, "GroupBusyPeriod", tr("Период \"ЗАНЯТО\""), 16, 64, 249, 73);
    edtBusyPeriodMin = LabeledEdit(GroupBusyPeriod, "edtBusyPeriodMin", tr(" минимальный (125 мкс.)"),
                                   16, 16, 57, 6);
    edtBusyPeriodMax = LabeledEdit(GroupBusyPeriod, "edtBusyPeriodMax", tr(" максимальный (125 мкс)"),
                                   16, 40, 57, 6);
    GroupOkno = Group(this, "GroupOkno", tr("Окно для 425 Гц (125 мкс.)"), 16, 144, 249, 73);
    // A last argument of 0 sets no typing limit, so QLineEdit's own default length stays in force.
    edtOknoMin = LabeledEdit(GroupOkno, "edtOknoMin", tr("  минимально"), 16, 16, 57, 0);
    edtOknoMax = LabeledEdit(GroupOkno, "edtOknoMax", tr("  максимально"), 16, 40, 57, 0);
    edtSilentLength = LabeledEdit(this, "edtSilentLength", tr("  Длительность тишины (с)"),
                                  280, 16, 41, 0);
    edtSilentPauseMin = LabeledEdit(this, "edtSilentPauseMin", tr("  Мин. пауза тишины (125 мкс.)"),
                                    280, 40, 41, 0);
    GroupAddErrors = Group(this, "GroupAddErrors", tr("Доп. кол-во ошибок"), 280, 64, 225, 73);
    edtAddErrorInBusy = LabeledEdit(GroupAddErrors, "edtAddErrorInBusy", tr("  в \"ЗАНЯТО\""),
                                    16, 20, 33, 1);
    edtAddErrorInSilent = LabeledEdit(GroupAddErrors, "edtAddErrorInSilent", tr("  тишины"),
                                      16, 45, 33, 0);
    edtSilentPauseInBusy = LabeledEdit(this, "edtSilentPauseInBusy",
                                       tr("Мин. пауза тишины в \"ЗАНЯТО\""), 280, 144, 33, 0);
    edtRingPeriod = LabeledEdit(this, "edtRingPeriod", tr("Период \"ВЫЗОВ\" (сек.), не более"),
                                280, 168, 33, 0);
    edtPauseBeforeMsg = LabeledEdit(this, "edtPauseBeforeMsg", tr("Пауза перед выводом сообщения"),
                                    280, 192, 33, 2);

    GroupBusyDetect = Group(this, "GroupBusyDetect", tr("Распознавать \"ЗАНЯТО\" при"),
                            16, 232, 489, 113);
    // Placed inside GroupBusyDetect, so its corner falls at 16 + 16 = 32, 232 + 16 = 248 in the
    // dialog.
    GroupMsgChannels = Group(GroupBusyDetect, "GroupMsgChannels", tr("выводе сообщения"),
                             16, 16, 145, 89);
    GroupWaitChannels = Group(GroupBusyDetect, "GroupWaitChannels", tr("ожидании"),
                              264, 16, 169, 89);
    for (int i = 0; i < 4; ++i) {
        // Each tuple carries a pointer to the member array, so the copy made by the binding still
        // stores the boxes in the form itself.
        for (auto [group, boxes, prefix] : {std::tuple{GroupMsgChannels, &chkMsgChannel, "chkMsgChannel"},
                                            std::tuple{GroupWaitChannels, &chkWaitChannel, "chkWaitChannel"}}) {
            auto* box = new QCheckBox(tr("Канал %1").arg(i + 1), group);
            box->setObjectName(QLatin1String(prefix) + QString::number(i + 1));
            // The caption stands to the left of the box.
            box->setLayoutDirection(Qt::RightToLeft);
            // Rows are 16 apart, with tops at 16, 32, 48 and 64; the last box ends at 81, inside
            // the group's height of 89.
            box->setGeometry(24, 16 + 16 * i, 97, 17);
            (*boxes)[size_t(i)] = box;
        }
    }

    btnRefreshAddParam = Button(this, "btnRefreshAddParam", tr("Обновить"), 120, 75);
    btnApply = Button(this, "btnApply", tr("Записать"), 208, 75);
    btnSave = Button(this, "btnSave", tr("Записать и закрыть"), 296, 121);
    btnCansel = Button(this, "btnCansel", tr("Отмена"), 432, 75);

    // The order Tab walks: the edits down the left column and then the
    // right one, the boxes, then Cancel, Write, Write and close, Refresh.
    QList<QWidget*> tabOrder = {edtBusyCount, edtBusyPeriod, edtBusyPeriodMin, edtBusyPeriodMax, edtOknoMin,
                                edtOknoMax, edtSilentLength, edtSilentPauseMin, edtAddErrorInBusy,
                                edtAddErrorInSilent, edtSilentPauseInBusy, edtRingPeriod, edtPauseBeforeMsg};
    tabOrder.append(QList<QWidget*>(chkMsgChannel.begin(), chkMsgChannel.end()));
    tabOrder.append(QList<QWidget*>(chkWaitChannel.begin(), chkWaitChannel.end()));
    tabOrder << btnCansel << btnApply << btnSave << btnRefreshAddParam;
    // setTabOrder links just two widgets, so the chain is made pair by pair, from first to last.
    for (qsizetype i = 1; i < tabOrder.size(); ++i)
        setTabOrder(tabOrder[i - 1], tabOrder[i]);

    connect(btnApply, &QPushButton::clicked, this, &TForm3::btnApplyClick);
    connect(btnSave, &QPushButton::clicked, this, &TForm3::btnSaveClick);
    connect(btnCansel, &QPushButton::clicked, this, &TForm3::btnCanselClick);
    connect(btnRefreshAddParam, &QPushButton::clicked, this, &TForm3::btnRefreshAddParamClick);
}

QLineEdit* TForm3::LabeledEdit(QWidget* parent, const char* name, const QString& label, int left, int top,
                               int width, int maxLength)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QLatin1String(name));
    edit->setGeometry(left, top, width, EditHeight);
    if (maxLength > 0)
        edit->setMaxLength(maxLength);
    // Remembers the designed limit, since SetEditValue may raise maxLength later and the original
    // could not be read back from the edit.
    edit->setProperty(TypingLimitProperty, edit->maxLength());
    auto* caption = new QLabel(label, parent);
    caption->setObjectName(QLatin1String(name) + QStringLiteral("Label"));
    caption->setTextFormat(Qt::PlainText);
    caption->adjustSize();
    // The caption is centred on the edit's height, which needs the size adjustSize has just set: a
    // caption 13 high goes (21 - 13) / 2 = 4 below the edit's top.
    caption->move(left + width + LabelSpacing, top + (EditHeight - caption->height()) / 2);
    caption->setBuddy(edit);
    return edit;
}

// Callers use the result without a null check, so a field added to the rules table needs a case
// here too.
QLineEdit* TForm3::Edit(TAnsField field) const
{
    switch (field) {
    case TAnsField::BusyCount: return edtBusyCount;
    case TAnsField::BusyPeriod: return edtBusyPeriod;
    case TAnsField::BusyPeriodMin: return edtBusyPeriodMin;
    case TAnsField::BusyPeriodMax: return edtBusyPeriodMax;
    case TAnsField::OknoMin: return edtOknoMin;
    case TAnsField::OknoMax: return edtOknoMax;
    case TAnsField::SilentLength: return edtSilentLength;
    case TAnsField::SilentPauseMin: return edtSilentPauseMin;
    case TAnsField::AddErrorInBusy: return edtAddErrorInBusy;
    case TAnsField::AddErrorInSilent: return edtAddErrorInSilent;
    case TAnsField::SilentPauseInBusy: return edtSilentPauseInBusy;
    case TAnsField::PauseBeforeMsg: return edtPauseBeforeMsg;
    case TAnsField::RingPeriod: return edtRingPeriod;
    }
    return nullptr;
}

void TForm3::SetEditValue(QLineEdit* edit, quint16 value)
{
    const QString text = QString::number(value);
    const int typingLimit = edit->property(TypingLimitProperty).toInt();
    // Must come before setText, which cuts text to maxLength. With a typing limit of 2, the value
    // 125 raises the length to 3, and a later 40 brings it back to 2.
    edit->setMaxLength(std::max(typingLimit, int(text.size())));
    edit->setText(text);
}

// showEvent passes DialogSettings itself, so the assignment must keep working when source and
// target are the same record.
void TForm3::ShowAddSettings(const TAnsSettings& settings)
{
    DialogSettings = settings;
    for (const TAnsFieldRule& rule : AnsFieldRules())
        SetEditValue(Edit(rule.Field), AnsFieldValue(DialogSettings, rule.Field));
    for (int i = 0; i < 4; ++i) {
        // The shift binds tighter than the &, so this tests a single bit. A mask of 33 (bits 0 and
        // 5) ticks wait channel 1 and message channel 2.
        chkWaitChannel[size_t(i)]->setChecked(DialogSettings.BusyDetectMask >> i & 1);
        chkMsgChannel[size_t(i)]->setChecked(DialogSettings.BusyDetectMask >> (4 + i) & 1);
    }
}

// The inverse of the unpacking in ShowAddSettings; the two bit layouts must change together.
// Message channel 2 and wait channel 1 give 32 + 1 = 33. All eight bits come from the boxes, none
// from the old mask.
quint8 TForm3::MaskFromBoxes() const
{
    quint8 mask = 0;
    for (int i = 0; i < 4; ++i) {
        if (chkMsgChannel[size_t(i)]->isChecked())
            mask |= quint8(16 << i);
        if (chkWaitChannel[size_t(i)]->isChecked())
            mask |= quint8(1 << i);
    }
    return mask;
}

// Stops at the first field whose text is refused, so one error box appears per click and the
// device calls at the end are not reached.
void TForm3::btnApplyClick()
{
    DialogSettings.BusyDetectMask = MaskFromBoxes();
    for (const TAnsFieldRule& rule : AnsFieldRules()) {
        QLineEdit* edit = Edit(rule.Field);
        const TAnsFieldCheck check = CheckAnsFieldText(rule, edit->text());
        if (!check.Value) {
            // The record still holds this field's earlier value, because StoreAnsField runs only
            // after the check has passed; that value is what the edit gets back.
            RejectField(check.Error, edit, AnsFieldValue(DialogSettings, rule.Field));
            return;
        }
        StoreAnsField(DialogSettings, rule.Field, *check.Value);
    }
    device_->SetAddSettings(DialogSettings);
    device_->WriteAddSettings(DialogSettings);
}

// The message box is modal, so the refused text stays visible in the edit until the operator
// closes the box, and only then is it replaced.
void TForm3::RejectField(const QString& text, QLineEdit* edit, quint16 previous)
{
    ShowMessageDialog(text, mtError, mbOK, 0, -1, -1, QString());
    edit->selectAll();
    edit->setFocus();
    SetEditValue(edit, previous);
}

void TForm3::btnSaveClick()
{
    btnApplyClick();
    close();
}

// Stores nothing: text typed but not applied disappears at the next opening, when showEvent
// refills the controls.
void TForm3::btnCanselClick()
{
    close();
}

// Only sends the request; the controls change when ShowAddSettings is called with a record.
void TForm3::btnRefreshAddParamClick()
{
    device_->RequestAddSettings();
}

void TForm3::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (event->spontaneous())
        return;   // restored by the window manager, not opened
    ShowAddSettings(DialogSettings);
    // Centred at the first opening only, so a dialog the operator has moved is not pulled back to
    // the middle later. At full size the offset from the screen's centre is 515 / 2 = 257 and 384
    // / 2 = 192.
    if (!centred_) {
        centred_ = true;
        if (const QScreen* desktop = screen())
            move(desktop->availableGeometry().center() - QPoint(width() / 2, height() / 2));
    }
}
