#include "ui/channel_page.h"

#include "platform/app_errors.h"
#include "ui/channel_editor.h"
#include "ui/radio_group.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <algorithm>

namespace {
using WaitTypes::HangUp;
using WaitTypes::MinimumSeconds;
using WaitTypes::WaitForBusy;
// At most this many digits are typed into a seconds edit (999 s).
constexpr int SecondsTypingLength = 3;
// The radio item whose wait is read from the seconds edit.
constexpr int SecondsItem = 2;

// The all-channels page names its controls as the window's design does.
template <typename T>
T* Named(T* control, bool named, const char* name)
{
    if (named)
        control->setObjectName(QLatin1String(name));
    return control;
}

// A label sized by its text, as the design's auto-sized labels are.
QLabel* SizedLabel(QLabel* label, int left, int top)
{
    label->move(left, top);
    label->adjustSize();
    return label;
}

int RingCount(const QString& text)
{
    const int value = StrToInt(text);
    if (value < 0 || value > 255)
        throw EConvertError(QCoreApplication::translate("EConvertError",
                                                        "'%1' не является допустимым числом звонков (от 0 до 255)")
                                .arg(text));
    return value;
}
}

TChannelPage::TChannelPage(QWidget* page, int number) : Page(page), Number(number)
{
    const bool allChannels = number == 0;
    // The channel pages' caption has always ended in a blank (a wider label).
    lblAutoHU = Named(new QLabel(tr("Автоподнятие после") + (allChannels ? QString() : QStringLiteral(" ")), page),
                      allChannels, "lblAutoHU");
    SizedLabel(lblAutoHU, 8, 8);
    edtSignalCount = Named(new QLineEdit(page), allChannels, "edtSignalCount");
    edtSignalCount->setGeometry(119, 7, 21, 21);
    if (allChannels)
        edtSignalCount->setText(QStringLiteral("2"));
    lblsigCount = Named(new QLabel(ChannelTexts::RingCountSuffix(), page), allChannels, "lblsigCount");
    SizedLabel(lblsigCount, 144, 8);
    chSpeekMSG = Named(new QCheckBox(ChannelTexts::PlayMessage(), page), allChannels, "chSpeekMSG");
    chSpeekMSG->setGeometry(216, 8, 193, 17);
    GroupSignalRing = Named(new QGroupBox(ChannelTexts::RingSignalGroup(), page), allChannels, "GroupSignalRing");
    GroupSignalRing->setGeometry(0, 31, 201, 85);
    ChRingBeforeAutoHU = Named(new QCheckBox(ChannelTexts::RingBeforePickUp(), GroupSignalRing), allChannels,
                               "ChRingBeforeAutoHU");
    ChRingBeforeAutoHU->setGeometry(16, 19, 121, 17);
    ChRingDuaringMSG = Named(new QCheckBox(ChannelTexts::RingDuringMessage(), GroupSignalRing), allChannels,
                             "ChRingDuaringMSG");
    ChRingDuaringMSG->setGeometry(16, 40, 169, 17);
    ChRingAfterMsg = Named(new QCheckBox(ChannelTexts::RingAfterMessage(), GroupSignalRing), allChannels,
                           "ChRingAfterMsg");
    ChRingAfterMsg->setGeometry(16, 61, 169, 17);
    // Made before the seconds edit, which must lie on top of the group, in
    // the gap of the third item's caption.
    BoxActionsAfterMsg = Named(new TRadioGroup(ChannelTexts::AfterMessageGroup(), ChannelTexts::AfterMessageItems(), page),
                               allChannels, "BoxActionsAfterMsg");
    BoxActionsAfterMsg->setGeometry(216, 31, 241, 86);
    edtSecondsCount = Named(new QLineEdit(page), allChannels, "edtSecondsCount");
    edtSecondsCount->setGeometry(281, 92, 33, 21);
    edtSecondsCount->setMaxLength(SecondsTypingLength);
    if (!allChannels) {
        BoxActionsAfterMsg->SetItemIndex(0);
        edtSecondsCount->setText(QStringLiteral("15"));
        edtSecondsCount->setEnabled(false);
    }
}

QList<QWidget*> TChannelPage::TabOrder() const
{
    QList<QWidget*> order = {edtSignalCount, chSpeekMSG, ChRingBeforeAutoHU, ChRingDuaringMSG, ChRingAfterMsg};
    for (int item = 0; item < BoxActionsAfterMsg->Count(); ++item)
        order.append(BoxActionsAfterMsg->Item(item));
    order.append(edtSecondsCount);
    return order;
}

void TChannelPage::ShowRecord(const TChannelSettings& settings)
{
    edtSignalCount->setText(QString::number(settings.AutoAnswer));
    chSpeekMSG->setChecked(settings.SpeakMsg > 0);
    const auto boxes = RingBoxes();
    for (int bit = 0; bit < int(boxes.size()); ++bit)
        boxes[bit]->setChecked(settings.Ring <= 7 && (settings.Ring >> bit) & 1);
    BoxActionsAfterMsg->SetItemIndex(settings.WaitType == WaitForBusy ? 0
                                     : settings.WaitType == HangUp    ? 1
                                                                      : SecondsItem);
    if (settings.WaitType >= MinimumSeconds) {
        // The length limit is for typing: a wait the device reports is shown
        // whole, so that Apply writes back what was read.
        const QString seconds = QString::number(settings.WaitType);
        edtSecondsCount->setMaxLength(std::max(SecondsTypingLength, int(seconds.size())));
        edtSecondsCount->setText(seconds);
    }
}

TChannelSettings TChannelPage::ReadRecord()
{
    TChannelSettings record;
    record.Channel = quint8(Number);
    if (edtSignalCount->text().isEmpty())
        edtSignalCount->setText(QStringLiteral("2"));
    record.AutoAnswer = quint8(RingCount(edtSignalCount->text()));
    record.SpeakMsg = chSpeekMSG->isChecked() ? 1 : 0;
    const auto boxes = RingBoxes();
    for (int bit = 0; bit < int(boxes.size()); ++bit) {
        if (boxes[bit]->isChecked())
            record.Ring |= quint8(1 << bit);
    }
    const int item = BoxActionsAfterMsg->ItemIndex();
    record.WaitType = item == 0 ? WaitForBusy : item == 1 ? HangUp : MinimumSeconds;
    if (record.WaitType == MinimumSeconds) {
        if (edtSecondsCount->text().isEmpty() || StrToInt(edtSecondsCount->text()) < MinimumSeconds)
            edtSecondsCount->setText(QString::number(MinimumSeconds));
        record.WaitType = quint16(StrToInt(edtSecondsCount->text()));
    }
    return record;
}
