// The channel editor: the all-channels template page, one page per channel,
// turning a page into a channel record and a record back into its page.

#include "ui/channel_editor.h"

#include "platform/app_errors.h"
#include "ui/CDialogs_1_0.h"
#include "ui/main.h"
#include "ui/radio_group.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <algorithm>

namespace {
int Tag(const QObject* object)
{
    return object->property("Tag").toInt();
}

QWidget* Tagged(QWidget* control, int tag)
{
    control->setProperty("Tag", tag);
    return control;
}

QList<QWidget*> DirectChildren(const QWidget* parent)
{
    return parent->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
}

// Copies the design-time place of a template control.
void PlaceLike(QWidget* control, const QWidget* model)
{
    control->setGeometry(model->geometry());
}

int RingCount(const QString& text)
{
    const int value = StrToInt(text);
    if (value < 0 || value > 255)
        throw EConvertError(QStringLiteral("'%1' is not a valid ring count (0 to 255)").arg(text));
    return value;
}

using WaitTypes::HangUp;
using WaitTypes::MinimumSeconds;
using WaitTypes::WaitForBusy;
// At most this many digits are typed into a seconds edit (999 s).
constexpr int SecondsTypingLength = 3;
}

void TMainForm::PrepareChannelPages()
{
    for (int channel = 1; channel <= 4; ++channel) {
        auto* page = new QWidget(this);
        page->hide();
        page->setObjectName(QStringLiteral("TabChannel%1").arg(channel));
        page->setProperty("Tag", channel);
        preparedPages_[channel] = {page, BuildChannelPage(page, channel)};
    }
}

void TMainForm::CreateChannelPage(int channel)
{
    for (int i = 1; i < PageChannels->count(); ++i) {
        if (Tag(PageChannels->widget(i)) == channel)
            return;
    }
    if (channel < 1 || channel > 4)
        return;
    TPreparedPage& prepared = preparedPages_[channel];
    if (!prepared.page)
        return;
    PageChannels->addTab(prepared.page, QStringLiteral("Канал %1").arg(channel));
    // Tab walks the page as it walks the all-channels page, right after the
    // page control's tab bar (the controls were created in another order,
    // and after every control of the window).
    QWidget* previous = PageChannels->findChild<QTabBar*>();
    for (QWidget* next : std::as_const(prepared.tabOrder)) {
        QWidget::setTabOrder(previous, next);
        previous = next;
    }
    prepared = {};
}

QList<QWidget*> TMainForm::BuildChannelPage(QWidget* page, int channel)
{
    const int base = 10 * channel;

    auto* autoPickUp = new QLabel(QStringLiteral("Автоподнятие после "), page);
    autoPickUp->move(lblAutoHU->pos());
    autoPickUp->adjustSize();

    auto* signalCount = new QLineEdit(page);
    Tagged(signalCount, base + ChannelRole::SignalCount);
    PlaceLike(signalCount, edtSignalCount);
    signalCount->setMaxLength(edtSignalCount->maxLength());

    auto* suffix = new QLabel(ChannelTexts::RingCountSuffix(), page);
    suffix->move(lblsigCount->pos());
    suffix->adjustSize();

    auto* speak = new QCheckBox(ChannelTexts::PlayMessage(), page);
    Tagged(speak, base + ChannelRole::SpeakMessage);
    PlaceLike(speak, chSpeekMSG);

    auto* ringGroup = new QGroupBox(ChannelTexts::RingSignalGroup(), page);
    Tagged(ringGroup, base + ChannelRole::RingGroup);
    PlaceLike(ringGroup, GroupSignalRing);

    auto* actions = new TRadioGroup(ChannelTexts::AfterMessageGroup(), ChannelTexts::AfterMessageItems(), page);
    Tagged(actions, base + ChannelRole::ActionsAfterMessage);
    PlaceLike(actions, BoxActionsAfterMsg);
    actions->SetItemIndex(0);
    actions->OnClick = [this](TRadioGroup* sender) { UpdateWaitSecondsEdit(sender); };

    auto* seconds = new QLineEdit(QStringLiteral("15"), page);
    Tagged(seconds, base + ChannelRole::SecondsCount);
    PlaceLike(seconds, edtSecondsCount);
    seconds->setMaxLength(edtSecondsCount->maxLength());
    seconds->setEnabled(false);

    const std::pair<QCheckBox*, int> ringBoxes[] = {
        {ChRingBeforeAutoHU, ChannelRole::RingBefore},
        {ChRingDuaringMSG, ChannelRole::RingDuring},
        {ChRingAfterMsg, ChannelRole::RingAfter},
    };
    QList<QWidget*> tabOrder = {signalCount, speak};
    for (const auto& [model, role] : ringBoxes) {
        auto* box = new QCheckBox(model->text(), ringGroup);
        Tagged(box, base + role);
        PlaceLike(box, model);
        tabOrder.append(box);
    }
    for (int item = 0; item < actions->Count(); ++item)
        tabOrder.append(actions->Item(item));
    tabOrder.append(seconds);
    return tabOrder;
}

void TMainForm::UpdateWaitSecondsEdit(TRadioGroup* sender)
{
    QWidget* page = PageChannels->currentWidget();
    const int secondsTag = 10 * Tag(page) + ChannelRole::SecondsCount;
    for (QWidget* child : DirectChildren(page)) {
        if (Tag(child) == secondsTag) {
            child->setEnabled(sender->ItemIndex() == 2);
            return;
        }
    }
}

void TMainForm::ShowChannelSettings(const TChannelSettings& settings, TApplyTarget from)
{
    TChannelSettings shown = settings;
    // The store counts channels from 1, the device from 0.
    if (from == TApplyTarget::Store)
        shown.Channel = quint8(shown.Channel - 1);
    const int pageIndex = shown.Channel + 1;
    if (pageIndex >= PageChannels->count()) {
        DebugLog(QStringLiteral("Нет страницы для канала %1, настройки не показаны").arg(pageIndex));
        return;
    }
    PageChannels->setCurrentIndex(pageIndex);
    QWidget* page = PageChannels->currentWidget();
    const int base = 10 * pageIndex;
    for (QWidget* child : DirectChildren(page)) {
        switch (Tag(child) - base) {
        case ChannelRole::SignalCount:
            static_cast<QLineEdit*>(child)->setText(QString::number(shown.AutoAnswer));
            break;
        case ChannelRole::SpeakMessage:
            static_cast<QCheckBox*>(child)->setChecked(shown.SpeakMsg > 0);
            break;
        case ChannelRole::ActionsAfterMessage:
            static_cast<TRadioGroup*>(child)->SetItemIndex(shown.WaitType == WaitForBusy ? 0
                                                           : shown.WaitType == HangUp ? 1
                                                                                      : 2);
            break;
        case ChannelRole::SecondsCount:
            if (shown.WaitType >= MinimumSeconds) {
                // The length limit is for typing: a wait the device reports
                // is shown whole, so that Apply writes back what was read.
                auto* edit = static_cast<QLineEdit*>(child);
                const QString seconds = QString::number(shown.WaitType);
                edit->setMaxLength(std::max(SecondsTypingLength, int(seconds.size())));
                edit->setText(seconds);
            }
            break;
        case ChannelRole::RingGroup:
            for (QWidget* box : DirectChildren(child)) {
                const int role = Tag(box) - base;
                const int bit = role - ChannelRole::RingBefore;
                if (bit >= 0 && bit <= 2)
                    static_cast<QCheckBox*>(box)->setChecked(shown.Ring <= 7 && (shown.Ring >> bit) & 1);
            }
            break;
        default:
            break;
        }
    }
    if (PageChannels->currentIndex() == 4 && ReturnToAllPage) {
        PageChannels->setCurrentIndex(0);
        ReturnToAllPage = false;
    }
}

void TMainForm::BtnWriteChannelCFGClick()
{
    ApplyChannelPage(TApplyTarget::Device);
}

void TMainForm::ApplyChannelPage(TApplyTarget target)
{
    const int p = PageChannels->currentIndex();
    if (p == 0)
        ReturnToAllPage = true;
    // Only a command for the device ends the chain it may be running; a
    // save into the store sends nothing and leaves that chain alone.
    if (target == TApplyTarget::Device)
        Device->AbandonChain();

    TChannelSettings record;
    record.Channel = quint8(p);
    bool secondsChosen = false;
    QWidget* page = PageChannels->currentWidget();
    for (QWidget* child : DirectChildren(page)) {
        switch (Tag(child) - 10 * p) {
        case ChannelRole::SignalCount: {
            auto* edit = static_cast<QLineEdit*>(child);
            if (edit->text().isEmpty())
                edit->setText(QStringLiteral("2"));
            record.AutoAnswer = quint8(RingCount(edit->text()));
            break;
        }
        case ChannelRole::SpeakMessage:
            record.SpeakMsg = static_cast<QCheckBox*>(child)->isChecked() ? 1 : 0;
            break;
        case ChannelRole::ActionsAfterMessage: {
            const int item = static_cast<TRadioGroup*>(child)->ItemIndex();
            record.WaitType = item == 0 ? WaitForBusy : item == 1 ? HangUp : MinimumSeconds;
            secondsChosen = record.WaitType == MinimumSeconds;
            break;
        }
        case ChannelRole::SecondsCount: {
            if (!secondsChosen)
                break;
            auto* edit = static_cast<QLineEdit*>(child);
            if (edit->text().isEmpty() || StrToInt(edit->text()) < MinimumSeconds)
                edit->setText(QString::number(MinimumSeconds));
            record.WaitType = quint16(StrToInt(edit->text()));
            break;
        }
        case ChannelRole::RingGroup:
            for (QWidget* box : DirectChildren(child)) {
                const int bit = Tag(box) - 10 * p - ChannelRole::RingBefore;
                if (bit >= 0 && bit <= 2 && static_cast<QCheckBox*>(box)->isChecked())
                    record.Ring |= quint8(1 << bit);
            }
            break;
        default:
            break;
        }
    }
    if (target == TApplyTarget::Store)
        Device->SaveChannelSettings(record);
    else
        Device->WriteChannelSettings(record);
}

void TMainForm::BtnReadChannelCFGClick()
{
    ReadChannelPage(TApplyTarget::Device);
}

void TMainForm::ReadChannelPage(TApplyTarget source)
{
    const int p = PageChannels->currentIndex();
    if (p == 0)
        ReturnToAllPage = true;
    if (source == TApplyTarget::Store) {
        // A load from the store sends nothing: a running chain goes on.
        Device->LoadChannelSettings(quint8(p));
        return;
    }
    Device->AbandonChain();
    Device->RequestChannelSettings(quint8(p));
}

void TMainForm::nResetClick()
{
    const int p = PageChannels->currentIndex();
    if (p != 0) {
        Device->ResetChannel(quint8(p));
        return;
    }
    if (ShowMessageDialog(QStringLiteral("Будет произведен сброс всех каналов. Подтвердите действие"),
                          mtConfirmation, {mbYes, mbCancel}, 0, -1, -1, QString()) != mrCancel)
        Device->ResetChannel(0);
}

void TMainForm::nHardResetClick()
{
    if (ShowMessageDialog(QStringLiteral("Будет произведен сброс всех настроек устройства. Подтвердите действие")
                              + QChar(0x0D) + QStringLiteral("Сообщение потребуется перезаписать!"),
                          mtConfirmation, {mbYes, mbCancel}, 0, -1, -1, QString()) == mrCancel)
        return;
    Device->FactoryReset();
    edtSignalCount->setText(QStringLiteral("1"));
    chSpeekMSG->setChecked(false);
    ChRingBeforeAutoHU->setChecked(false);
    ChRingDuaringMSG->setChecked(false);
    ChRingAfterMsg->setChecked(true);
    BoxActionsAfterMsg->SetItemIndex(0);
}

void TMainForm::SetChannelPageDefaults()
{
    BoxActionsAfterMsg->OnClick = [this](TRadioGroup* sender) { UpdateWaitSecondsEdit(sender); };
    BoxActionsAfterMsg->SetItemIndex(0);
    edtSecondsCount->setText(QStringLiteral("15"));
    UpdateWaitSecondsEdit(BoxActionsAfterMsg);
}
