// The channel editor: the channel pages as tabs, Apply and Read of the page
// shown, a record shown on its page, the resets. Each page's controls and
// its record are TChannelPage's.

#include "ui/CDialogs_1_0.h"
#include "ui/channel_page.h"
#include "ui/main.h"
#include "ui/radio_group.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QTabBar>
#include <QTabWidget>

void TMainForm::PrepareChannelPages()
{
    for (int channel = 1; channel <= 4; ++channel) {
        auto* page = new QWidget(this);
        page->hide();
        page->setObjectName(QStringLiteral("TabChannel%1").arg(channel));
        pages_[channel] = std::make_unique<TChannelPage>(page, channel);
        pages_[channel]->BoxActionsAfterMsg->OnClick = [this](TRadioGroup* sender) { UpdateWaitSecondsEdit(sender); };
    }
}

void TMainForm::CreateChannelPage(int channel)
{
    if (channel < 1 || channel > 4)
        return;
    QWidget* page = pages_[channel]->Page;
    if (PageChannels->indexOf(page) >= 0)
        return;
    PageChannels->addTab(page, tr("Канал %1").arg(channel));
    // Tab walks the page as it walks the all-channels page, right after the
    // page control's tab bar (the controls were created after every control
    // of the window).
    QWidget* previous = PageChannels->findChild<QTabBar*>();
    for (QWidget* next : pages_[channel]->TabOrder()) {
        QWidget::setTabOrder(previous, next);
        previous = next;
    }
}

TChannelPage* TMainForm::PageShown() const
{
    for (const auto& page : pages_) {
        if (page && page->Page == PageChannels->currentWidget())
            return page.get();
    }
    return nullptr;
}

void TMainForm::UpdateWaitSecondsEdit(TRadioGroup* sender)
{
    // The page shown follows the choice, whichever page's group made it.
    if (TChannelPage* page = PageShown())
        page->edtSecondsCount->setEnabled(sender->ItemIndex() == 2);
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
    if (TChannelPage* page = PageShown()) {
        page->ShowRecord(shown);
        // No longer what a lost device gave.
        page->Page->setEnabled(true);
        page->Page->setToolTip(QString());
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
    // The page's record is made before anything goes out: a bad number
    // stops the command here.
    const TChannelSettings record = PageShown()->ReadRecord();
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
    // The read (as a write) ends a chain that did not finish.
    Device->RequestChannelSettings(quint8(p));
}

void TMainForm::nResetClick()
{
    const int p = PageChannels->currentIndex();
    if (p != 0) {
        Device->ResetChannel(quint8(p));
        return;
    }
    if (ShowMessageDialog(tr("Будет произведен сброс всех каналов. Подтвердите действие"),
                          mtConfirmation, {mbYes, mbCancel}, 0, -1, -1, QString()) != mrCancel)
        Device->ResetChannel(0);
}

void TMainForm::nHardResetClick()
{
    // The two sentences are parted by a carriage return alone.
    if (ShowMessageDialog(tr("Будет произведен сброс всех настроек устройства. Подтвердите действие\r"
                             "Сообщение потребуется перезаписать!"),
                          mtConfirmation, {mbYes, mbCancel}, 0, -1, -1, QString()) == mrCancel)
        return;
    Device->FactoryReset();
    // The all-channels page shows the factory settings, whichever page is shown.
    const TChannelPage& all = *pages_[0];
    all.edtSignalCount->setText(QStringLiteral("1"));
    all.chSpeekMSG->setChecked(false);
    all.ChRingBeforeAutoHU->setChecked(false);
    all.ChRingDuaringMSG->setChecked(false);
    all.ChRingAfterMsg->setChecked(true);
    all.BoxActionsAfterMsg->SetItemIndex(0);
}

void TMainForm::SetChannelPageDefaults()
{
    const TChannelPage& all = *pages_[0];
    all.BoxActionsAfterMsg->OnClick = [this](TRadioGroup* sender) { UpdateWaitSecondsEdit(sender); };
    all.BoxActionsAfterMsg->SetItemIndex(0);
    all.edtSecondsCount->setText(QStringLiteral("15"));
    UpdateWaitSecondsEdit(all.BoxActionsAfterMsg);
}
