// The channel editor pages: Apply, Read, the display of a record, resets.

#include "ui/channel_editor.h"
#include "main_form_fixture.h"
#include "ui/CDialogs_1_0.h"
#include "ui/radio_group.h"
#include "platform/store.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Main window with the all-channels page 0 and four channel pages, plus two ways to set a page up:
// Fill acts as a user would, Show as a received or loaded record does.
struct EditorFixture : MainFormFixture {
    // The page defaults are set first, then channels 1 to 4 get their pages, so the page control
    // holds five and the page index equals the channel number counted from 1.
    EditorFixture()
    {
        ui().SetChannelPageDefaults();
        for (int channel = 1; channel <= 4; ++channel)
            ui().CreateChannelPage(channel);
        OpenQuietly();
    }
    // Makes the page current before filling it, because Apply, Read and the store commands work on
    // the current page. The item picks what follows the message: 0 busy signal, 1 hang up, 2 wait
    // for the given seconds.
    void Fill(int page, const QString& rings, bool speak, int ringMask, int item, const QString& seconds)
    {
        ui().PageChannels()->setCurrentIndex(page);
        ui().Page(page).edtSignalCount->setText(rings);
        ui().Page(page).chSpeekMSG->setChecked(speak);
        // Bit 0 of the mask belongs to the first box. A mask of 5 (binary 101) checks the first
        // and third boxes and clears the second, so nothing remains from an earlier Fill.
        for (int bit = 0; bit < 3; ++bit)
            ui().Page(page).RingBoxes()[bit]->setChecked(ringMask >> bit & 1);
        ui().Page(page).BoxActionsAfterMsg->SetItemIndex(item);
        ui().Page(page).edtSecondsCount->setText(seconds);
    }
    // The channel base depends on the source: a device record counts from 0, a store record from
    // 1. Index 2 from the device and 3 from the store both land on page 3. Showing a record also
    // makes its page current.
    void Show(quint8 channelIndex, quint8 ring, quint16 wait, quint8 autoAnswer = 1, quint8 speak = 0,
              TApplyTarget from = TApplyTarget::Device)
    {
        ui().ShowChannelSettings(ChannelRecord(channelIndex, autoAnswer, speak, ring, wait), from);
    }
};

// Has to be called before the action that opens the dialog, since a modal dialog keeps that call
// from returning until it is answered.
void PressInNextDialog(const char* button)
{
    AnswerNextModal([button](QWidget* modal) {
        auto* b = modal->findChild<QPushButton*>(QLatin1String(button));
        // A failed check returns from the lambda only, which keeps the click below from using a
        // null pointer. The test function itself goes on.
        QVERIFY2(b, button);
        b->click();
    });
}
}

// Qt Test runs these slots in the order declared and calls a slot ending in _data first to supply
// the rows of its namesake. Tests build their own fixture, so none depends on what an earlier one
// left.
class TestChannelEditor : public QObject {
    Q_OBJECT
private slots:
    void saveAndLoadOneChannelThroughTheStore();
    void storeCommandsLeaveADeviceChainAlone_data();
    void storeCommandsLeaveADeviceChainAlone();
    void saveAndLoadAllChannelsEndsOnTheAllPage();
    void storeTargetEndsWithAFailedCall();
    void loadWithoutStoredSettingsShowsTheInformationBox();
    void loadBeforeIdentificationLeavesThePages();
    void deviceRecordDuringAStoreLoadKeepsItsChannel();
    void storedParametersAreSentAtOnce_data();
    void storedParametersAreSentAtOnce();
    void applyBuildsTheRecord_data();
    void applyBuildsTheRecord();
    void applyWithFirstItemLeavesSecondsAlone();
    void applyRefusesBadRingCount_data();
    void applyRefusesBadRingCount();
    void showChannelSettings_data();
    void showChannelSettings();
    void showForMissingPageChangesNothing();
    void secondsEditFollowsTheActivePage();
    void applyAndReadOnPageZeroReturnToPageZero_data();
    void applyAndReadOnPageZeroReturnToPageZero();
    void resetChannel_data();
    void resetChannel();
    void factoryReset();
    void factoryResetCancelled();
    void newPagesStartEmpty();
    void waitReadIsWrittenBackUnchanged_data();
    void waitReadIsWrittenBackUnchanged();
    void channelPagesTabLikePageZero_data();
    void channelPagesTabLikePageZero();
    void applyAndReadAbandonAnUnfinishedChain_data();
    void applyAndReadAbandonAnUnfinishedChain();
};

void TestChannelEditor::applyBuildsTheRecord_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("rings");
    QTest::addColumn<bool>("speak");
    QTest::addColumn<int>("ringMask");
    QTest::addColumn<int>("item");
    QTest::addColumn<QString>("seconds");
    // Expected bytes: command 14, channel index from 0, 0F, ring mask, ring count, wait low byte,
    // wait high byte, speak flag.
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("ringsAfter");
    QTest::addColumn<QString>("secondsAfter");
    // Page 2 goes out as index 01. Hang up is sent as a wait of 2, so the 15 in the seconds edit
    // plays no part and stays as it was.
    QTest::newRow("page 2, hang up") << 2 << "4" << true << 5 << 1 << "15" << Hex("14 01 0F 05 04 02 00 01") << "4"
                                     << "15";
    QTest::newRow("busy signal") << 1 << "7" << false << 2 << 0 << "15" << Hex("14 00 0F 02 07 00 00 00") << "7"
                                 << "15";
    // Waits of 0 and 2 already stand for the busy signal and hanging up, so a typed time below 3
    // could come back as another action. The raised value is written into the edit too, not just
    // into the payload.
    QTest::newRow("seconds 1 raised to 3") << 3 << "1" << false << 0 << 2 << "1" << Hex("14 02 0F 00 01 03 00 00")
                                           << "1" << "3";
    QTest::newRow("seconds -5 raised to 3") << 3 << "1" << false << 0 << 2 << "-5" << Hex("14 02 0F 00 01 03 00 00")
                                            << "1" << "3";
    // An empty edit counts as a number below the minimum rather than as an error, unlike text such
    // as '1x'.
    QTest::newRow("empty seconds become 3") << 3 << "1" << false << 0 << 2 << "" << Hex("14 02 0F 00 01 03 00 00")
                                            << "1" << "3";
    QTest::newRow("seconds 120") << 4 << "3" << true << 7 << 2 << "120" << Hex("14 03 0F 07 03 78 00 01") << "3"
                                 << "120";
    // 999 is 0x03E7, sent low byte first as E7 03. It is the only row here whose wait needs the
    // high byte.
    QTest::newRow("seconds 999") << 4 << "3" << false << 4 << 2 << "999" << Hex("14 03 0F 04 03 E7 03 00") << "3"
                                 << "999";
    // An empty ring count has its own default of 2, which also appears in the edit after Apply.
    QTest::newRow("empty ring count becomes 2") << 2 << "" << false << 0 << 0 << "15" << Hex("14 01 0F 00 02 00 00 00")
                                                << "2" << "15";
    // 255 fills the single byte of the ring count; 256 and above are refused instead of being cut
    // down.
    QTest::newRow("ring count 255") << 2 << "255" << false << 0 << 0 << "15" << Hex("14 01 0F 00 FF 00 00 00")
                                    << "255" << "15";
}

void TestChannelEditor::applyBuildsTheRecord()
{
    QFETCH(int, page);
    QFETCH(QString, rings);
    QFETCH(bool, speak);
    QFETCH(int, ringMask);
    QFETCH(int, item);
    QFETCH(QString, seconds);
    QFETCH(QByteArray, payload);
    QFETCH(QString, ringsAfter);
    QFETCH(QString, secondsAfter);
    EditorFixture f;
    f.Fill(page, rings, speak, ringMask, item, seconds);
    f.form->BtnWriteChannelCFGClick();
    // Comparing with a list of one also proves that Apply on a channel page sends nothing for the
    // other channels.
    QCOMPARE(f.TakeSentPayloads(), QList<QByteArray>{payload});
    QCOMPARE(f.ui().Page(page).edtSignalCount->text(), ringsAfter);
    QCOMPARE(f.ui().Page(page).edtSecondsCount->text(), secondsAfter);
}

// With the busy signal chosen the wait is 0 whatever the seconds edit holds, so its text is
// neither parsed nor corrected.
void TestChannelEditor::applyWithFirstItemLeavesSecondsAlone()
{
    EditorFixture f;
    f.Fill(1, "2", false, 0, 0, "x");   // not a number, but not read either
    f.form->BtnWriteChannelCFGClick();
    QCOMPARE(f.TakeSentPayloads(), QList<QByteArray>{Hex("14 00 0F 00 02 00 00 00")});
    QCOMPARE(f.ui().Page(1).edtSecondsCount->text(), QString("x"));
}

void TestChannelEditor::applyRefusesBadRingCount_data()
{
    QTest::addColumn<QString>("rings");
    QTest::addColumn<QString>("seconds");
    QTest::addColumn<QString>("error");
    QTest::newRow("not a number") << "abc" << "15" << "'abc' is not a valid integer value";
    QTest::newRow("above 255") << "300" << "15" << "'300' не является допустимым числом звонков (от 0 до 255)";
    QTest::newRow("negative") << "-1" << "15" << "'-1' не является допустимым числом звонков (от 0 до 255)";
    // This row has a valid ring count, so the refusal comes from the seconds. They are parsed
    // because the test fills the page with item 2.
    QTest::newRow("seconds not a number") << "2" << "1x" << "'1x' is not a valid integer value";
}

void TestChannelEditor::applyRefusesBadRingCount()
{
    QFETCH(QString, rings);
    QFETCH(QString, seconds);
    QFETCH(QString, error);
    EditorFixture f;
    // Page 0 addresses all channels, so a bad value has to stop the chain before its first
    // payload.
    f.Fill(0, rings, false, 0, 2, seconds);
    // Shared with the lambda, which runs later inside the dialog's event loop. If no box appears
    // the string stays empty and the comparison below fails.
    auto shown = std::make_shared<QString>();
    AnswerNextModal([shown](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            *shown = box->windowTitle() + "|" + box->text();
            box->accept();
        }
    });
    f.ui().BtnWriteChannelCFG()->click();   // through the window's error handling
    QCOMPARE(*shown, "Quillon|" + error);
    QVERIFY(f.TakeSentPayloads().isEmpty());
    QVERIFY(f.ui().ReturnToAllPage());   // kept from the first step
    // An error part way through must not leave the window disabled.
    QVERIFY(f.form->isEnabled());
}

void TestChannelEditor::showChannelSettings_data()
{
    QTest::addColumn<int>("ring");
    QTest::addColumn<int>("wait");
    QTest::addColumn<int>("item");
    QTest::addColumn<QString>("seconds");
    QTest::addColumn<bool>("secondsEnabled");
    // States of the three ring boxes, lowest mask bit first: a ring value of 6 (binary 110) gives
    // false, true, true.
    QTest::addColumn<QList<bool>>("boxes");
    QTest::newRow("busy") << 1 << 0 << 0 << "15" << false << QList<bool>{true, false, false};
    // A wait of 1 is neither busy (0) nor hang up (2), so it falls to the seconds item, but the
    // edit shows 15 and not 1.
    QTest::newRow("wait 1 shows the third item") << 3 << 1 << 2 << "15" << true << QList<bool>{true, true, false};
    QTest::newRow("hang up") << 4 << 2 << 1 << "15" << false << QList<bool>{false, false, true};
    QTest::newRow("45 seconds") << 6 << 45 << 2 << "45" << true << QList<bool>{false, true, true};
    // 9 is binary 1001, so its lowest bit is set, yet no box is checked: a value above 7 is not
    // masked down to three bits.
    QTest::newRow("ring 9 checks none") << 9 << 0 << 0 << "15" << false << QList<bool>{false, false, false};
    QTest::newRow("ring 7") << 7 << 300 << 2 << "300" << true << QList<bool>{true, true, true};
    // Longer than the three characters a new page's edit accepts. It has to appear whole, or the
    // next Apply would write back a different time.
    QTest::newRow("1000 seconds shown whole") << 0 << 1000 << 2 << "1000" << true << QList<bool>{false, false, false};
    QTest::newRow("65535 seconds shown whole") << 0 << 65535 << 2 << "65535" << true << QList<bool>{false, false, false};
}

void TestChannelEditor::showChannelSettings()
{
    QFETCH(int, ring);
    QFETCH(int, wait);
    QFETCH(int, item);
    QFETCH(QString, seconds);
    QFETCH(bool, secondsEnabled);
    QFETCH(QList<bool>, boxes);
    EditorFixture f;
    // Index 2 is page 3. The auto answer count 9 becomes the ring count text, and speak value 3
    // shows that nonzero, not just 1, checks the box.
    f.Show(2, quint8(ring), quint16(wait), 9, 3);
    QCOMPARE(f.ui().PageChannels()->currentIndex(), 3);
    QCOMPARE(f.ui().Page(3).edtSignalCount->text(), QString("9"));
    QVERIFY(f.ui().Page(3).chSpeekMSG->isChecked());
    QCOMPARE(f.ui().Page(3).BoxActionsAfterMsg->ItemIndex(), item);
    auto* secondsEdit = f.ui().Page(3).edtSecondsCount;
    QCOMPARE(secondsEdit->text(), seconds);
    QCOMPARE(secondsEdit->isEnabled(), secondsEnabled);
    for (int bit = 0; bit < 3; ++bit)
        QCOMPARE(f.ui().Page(3).RingBoxes()[bit]->isChecked(), boxes.at(bit));
}

// A record can arrive before the channel pages exist. It must then be logged and dropped, with
// neither a page created nor the current one changed.
void TestChannelEditor::showForMissingPageChangesNothing()
{
    MainFormFixture f;   // no channel pages yet (no firmware reported)
    f.ui().PageChannels()->setCurrentIndex(0);
    TChannelSettings r;
    r.Channel = 1;
    f.ui().ShowChannelSettings(r, TApplyTarget::Device);
    QCOMPARE(f.ui().PageChannels()->count(), 1);
    QCOMPARE(f.ui().PageChannels()->currentIndex(), 0);
    // The device index 1 is reported as channel 2, counted from 1 as the user sees it. The whole
    // log is compared, so nothing else may be written.
    QCOMPARE(f.Log(), QStringList{"Нет страницы для канала 2, настройки не показаны"});
    r.Channel = 0;   // a stored record counted from 1 with channel 0
    f.ui().ShowChannelSettings(r, TApplyTarget::Store);
    QCOMPARE(f.ui().PageChannels()->currentIndex(), 0);
}

void TestChannelEditor::secondsEditFollowsTheActivePage()
{
    EditorFixture f;
    QVERIFY(!f.ui().Page(0).edtSecondsCount->isEnabled());   // page defaults: first item
    QCOMPARE(f.ui().Page(0).edtSecondsCount->text(), QString("15"));
    f.ui().Page(0).BoxActionsAfterMsg->SetItemIndex(2);
    QVERIFY(f.ui().Page(0).edtSecondsCount->isEnabled());
    // A record from the store counts channels from 1.
    f.Show(3, 0, 45, 1, 0, TApplyTarget::Store);
    // Channel 3 from the store is page 3 itself; read as a device index it would have been page 4.
    QCOMPARE(f.ui().PageChannels()->currentIndex(), 3);
    QVERIFY(f.ui().Page(3).edtSecondsCount->isEnabled());
}

void TestChannelEditor::applyAndReadOnPageZeroReturnToPageZero_data()
{
    QTest::addColumn<bool>("apply");
    QTest::newRow("apply") << true;
    QTest::newRow("read") << false;
}

// An action on page 0 runs through the four channels, one request per reply, and ends back on page
// 0. Applying to all is followed by reading all, so both rows share the second loop.
void TestChannelEditor::applyAndReadOnPageZeroReturnToPageZero()
{
    QFETCH(bool, apply);
    EditorFixture f;
    f.ui().PageChannels()->setCurrentIndex(0);
    if (apply) {
        f.form->BtnWriteChannelCFGClick();
        // Each FF 14 reply confirms one channel's write and lets the chain go on. After the fourth
        // the form expects the read records fed in below.
        for (quint8 index = 0; index < 4; ++index)
            f.ReceivePayload(Hex("FF 14") + QByteArray(1, char(index)));
    } else {
        f.form->BtnReadChannelCFGClick();
    }
    for (quint8 index = 0; index < 4; ++index) {
        // The ring count is index + 1, so each page gets a value of its own: index 3 puts 4 on
        // page 4, which is checked at the end.
        f.ReceivePayload(Hex("FF 13") + QByteArray(1, char(index)) + Hex("0F 04") + QByteArray(1, char(index + 1)) +
                         Hex("00 00 00"));
        // Each record brings its channel's page to the front. The last is left out because by then
        // the chain has already gone back to page 0.
        if (index < 3)
            QCOMPARE(f.ui().PageChannels()->currentIndex(), index + 1);
    }
    QCOMPARE(f.ui().PageChannels()->currentIndex(), 0);
    // The flag lasts for one chain only; if it stayed set, a later action on a single channel
    // could jump to page 0.
    QVERIFY(!f.ui().ReturnToAllPage());
    QCOMPARE(f.ui().Page(4).edtSignalCount->text(), QString("4"));
}

void TestChannelEditor::resetChannel_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("answer");   // button pressed in the question, empty: no question
    QTest::addColumn<QList<QByteArray>>("sent");
    // The reset command carries the channel counted from 1, so page 3 sends 03, while the write
    // and read commands would send 02 for the same page.
    QTest::newRow("page 3, no question") << 3 << "" << QList<QByteArray>{Hex("11 03")};
    // Resetting all channels is a command without a channel byte, sent only once the question is
    // answered with Yes.
    QTest::newRow("page 0, yes") << 0 << "Yes" << QList<QByteArray>{Hex("01")};
    QTest::newRow("page 0, cancel") << 0 << "Cancel" << QList<QByteArray>{};
}

void TestChannelEditor::resetChannel()
{
    QFETCH(int, page);
    QFETCH(QString, answer);
    QFETCH(QList<QByteArray>, sent);
    EditorFixture f;
    f.ui().PageChannels()->setCurrentIndex(page);
    auto question = std::make_shared<QString>();
    // For a single channel no answer is prepared, since the reset goes out without a question.
    if (!answer.isEmpty()) {
        AnswerNextModal([question, answer](QWidget* modal) {
            *question = modal->windowTitle() + "|" + modal->findChild<QLabel*>("Message")->text();
            modal->findChild<QPushButton*>(answer)->click();
        });
    }
    f.form->nResetClick();
    QCOMPARE(f.TakeSentPayloads(), sent);
    if (!answer.isEmpty())
        QCOMPARE(*question, QString("Подтверждение|Будет произведен сброс всех каналов. Подтвердите действие"));
}

void TestChannelEditor::factoryReset()
{
    EditorFixture f;
    // These values all differ from what the reset should leave: 5 rings against 1, speak on
    // against off, mask 3 against the third box alone, item 2 against 0.
    f.Fill(0, "5", true, 3, 2, "40");
    // A channel page is in front during the reset, to tell apart what changes on page 0 from what
    // changes on the active page.
    f.ui().PageChannels()->setCurrentIndex(2);
    f.ui().Page(2).BoxActionsAfterMsg->SetItemIndex(2);
    QVERIFY(f.ui().Page(2).edtSecondsCount->isEnabled());
    auto question = std::make_shared<QString>();
    AnswerNextModal([question](QWidget* modal) {
        auto* dialog = qobject_cast<TMessageForm*>(modal);
        QVERIFY(dialog);
        *question = dialog->DialogText();
        modal->findChild<QPushButton*>("Yes")->click();
    });
    f.form->nHardResetClick();
    QVERIFY(question->contains("Будет произведен сброс всех настроек устройства. Подтвердите действие\r"
                               "Сообщение потребуется перезаписать!"));
    QCOMPARE(f.TakeSentPayloads(), QList<QByteArray>{Hex("02")});
    QCOMPARE(f.ui().Page(0).edtSignalCount->text(), QString("1"));
    QVERIFY(!f.ui().Page(0).chSpeekMSG->isChecked());
    QVERIFY(!f.ui().Page(0).ChRingBeforeAutoHU->isChecked());
    QVERIFY(!f.ui().Page(0).ChRingDuaringMSG->isChecked());
    QVERIFY(f.ui().Page(0).ChRingAfterMsg->isChecked());
    QCOMPARE(f.ui().Page(0).BoxActionsAfterMsg->ItemIndex(), 0);
    // The seconds edit of the active channel page follows, not page 0's.
    QVERIFY(!f.ui().Page(2).edtSecondsCount->isEnabled());
    QVERIFY(f.ui().Page(0).edtSecondsCount->isEnabled());
}

// Cancel must stop both halves of the reset: the command to the device and the defaults written to
// page 0.
void TestChannelEditor::factoryResetCancelled()
{
    EditorFixture f;
    f.ui().Page(0).edtSignalCount->setText("5");
    PressInNextDialog("Cancel");
    f.form->nHardResetClick();
    QVERIFY(f.TakeSentPayloads().isEmpty());
    QCOMPARE(f.ui().Page(0).edtSignalCount->text(), QString("5"));
}

void TestChannelEditor::newPagesStartEmpty()
{
    EditorFixture f;
    f.ui().CreateChannelPage(2);   // exists already
    // Page 0 and four channels. Asking again for channel 2 adds no second page, so pages may be
    // requested repeatedly.
    QCOMPARE(f.ui().PageChannels()->count(), 5);
    QCOMPARE(f.ui().Page(2).edtSignalCount->text(), QString());
    QCOMPARE(f.ui().Page(2).BoxActionsAfterMsg->ItemIndex(), 0);
    auto* seconds = f.ui().Page(2).edtSecondsCount;
    QCOMPARE(seconds->text(), QString("15"));
    QVERIFY(!seconds->isEnabled());
    // QLineEdit cuts text given to setText as well as typed text to this length, so showing 1000
    // or 65535 needs a wider limit at that moment.
    QCOMPARE(seconds->maxLength(), 3);
    QCOMPARE(f.ui().Page(2).GroupSignalRing->title(), ChannelTexts::RingSignalGroup());
}

void TestChannelEditor::waitReadIsWrittenBackUnchanged_data()
{
    QTest::addColumn<int>("wait");
    // 3 is the smallest time Apply sends, 999 the largest with three digits, 65535 the largest in
    // two bytes. 4660 is 0x1234, whose differing bytes would reveal a swapped order.
    for (int wait : {3, 999, 1000, 4660, 65535})
        QTest::addRow("%d s", wait) << wait;
}

void TestChannelEditor::waitReadIsWrittenBackUnchanged()
{
    QFETCH(int, wait);
    EditorFixture f;
    // Showing the record leaves page 2 current, which is why Apply needs no page selection and
    // sends index 01.
    f.Show(1, 5, quint16(wait), 3, 1);   // channel 2, as the device reported it
    f.form->BtnWriteChannelCFGClick();
    QCOMPARE(f.TakeSentPayloads(),
             QList<QByteArray>{Hex("14 01 0F 05 03") + QByteArray(1, char(wait & 0xFF)) +
                               QByteArray(1, char(wait >> 8)) + Hex("01")});
}

void TestChannelEditor::channelPagesTabLikePageZero_data()
{
    QTest::addColumn<int>("page");
    for (int page = 0; page <= 4; ++page)
        QTest::addRow("page %d", page) << page;
}

void TestChannelEditor::channelPagesTabLikePageZero()
{
    QFETCH(int, page);
    EditorFixture f;
    f.ui().PageChannels()->setCurrentIndex(page);
    QWidget* pageWidget = f.ui().PageChannels()->widget(page);
    // From the page control's tab bar, Tab walks the page in the order of
    // its settings (the pages not shown are skipped; the radio group is one
    // stop), then leaves for the Apply button.
    QWidget* walk = f.ui().PageChannels()->findChild<QTabBar*>()->nextInFocusChain();
    const TChannelPage& controls = f.ui().Page(page);
    QList<QWidget*> stops;
    // Follows the focus chain until it leaves the page control. The widget that ends the loop is
    // kept in walk for the last check.
    for (; f.ui().PageChannels()->isAncestorOf(walk); walk = walk->nextInFocusChain()) {
        // Widgets on the page that Tab does not stop at, such as labels and containers, are passed
        // over.
        if (pageWidget->isAncestorOf(walk) && walk->focusPolicy() & Qt::TabFocus) {
            // An item of the radio group stands for the group.
            auto* group = qobject_cast<TRadioGroup*>(walk->parentWidget());
            // The group is added once for each of its buttons that takes Tab, so a second such
            // button would list it twice and fail the comparison.
            stops.append(group ? group : walk);
        }
    }
    QCOMPARE(stops, (QList<QWidget*>{controls.edtSignalCount, controls.chSpeekMSG, controls.ChRingBeforeAutoHU,
                                     controls.ChRingDuaringMSG, controls.ChRingAfterMsg, controls.BoxActionsAfterMsg,
                                     controls.edtSecondsCount}));
    QCOMPARE(walk, f.ui().BtnWriteChannelCFG());
}

void TestChannelEditor::applyAndReadAbandonAnUnfinishedChain_data()
{
    QTest::addColumn<bool>("apply");
    QTest::newRow("apply") << true;
    QTest::newRow("read") << false;
}

void TestChannelEditor::applyAndReadAbandonAnUnfinishedChain()
{
    QFETCH(bool, apply);
    EditorFixture f;
    // A write of all channels refused at its second step leaves its chain on.
    f.ui().PageChannels()->setCurrentIndex(0);
    // The chain writes channel 1, gets its confirmation, writes channel 2 and is then refused,
    // which leaves chain mode on with two channels still to go.
    f.form->BtnWriteChannelCFGClick();
    f.ReceivePayload(Hex("FF 14 00"));
    f.ReceivePayload(Hex("00 02"));
    QVERIFY(f.form->Device->State().ChainMode);
    // Drops the payloads of the broken chain so that the list checked below starts with the new
    // request.
    f.TakeSentPayloads();
    f.ui().PageChannels()->setCurrentIndex(3);
    if (apply)
        f.form->BtnWriteChannelCFGClick();
    else
        f.form->BtnReadChannelCFGClick();
    // Chain mode ends when the new command is given, before any reply. Otherwise the reply for
    // channel 3 would be taken as a step of the old chain and set off another channel.
    QVERIFY(!f.form->Device->State().ChainMode);
    f.ReceivePayload(apply ? Hex("FF 14 02") : Hex("FF 13 02 0F 04 01 00 00 00"));
    // Channel 3 alone: a write ends with its message, a read with the parameters.
    QCOMPARE(f.TakeSentPayloads().mid(1), apply ? QList<QByteArray>{} : QList<QByteArray>{Hex("0A")});
}

namespace {
// Ends with a separator, so a channel key is formed by appending its name directly, as in
// Channel_3.
const QString MainKey = "SOFTWARE\\Brantel\\KT-52N\\";

// The editor with its store in a temporary folder.
struct StoreEditorFixture : EditorFixture {
    StoreEditorFixture() { form->Device->SetStoreLocation(dir.filePath("store.sqlite")); }
    QString Path() const { return form->Device->StoreLocation(); }
    // Reads the file through a separate read-only store, not through the form. Each channel found
    // becomes number:rings,speak,ring mask,wait, for instance 3:6,1,5,120; channels without a key
    // are left out, so the list also shows what was not saved.
    QStringList StoredChannels()
    {
        QStringList keys;
        TStore store(Path(), TStoreAccess::ReadOnly);
        for (int n = 1; n <= 4; ++n) {
            if (store.OpenKey(MainKey + QString("Channel_%1").arg(n), false))
                keys << QString("%1:%2,%3,%4,%5").arg(n).arg(store.ReadInteger("AutoAnswer"))
                            .arg(store.ReadInteger("SpeakMSG")).arg(store.ReadInteger("Ring"))
                            .arg(store.ReadInteger("WaitType"));
        }
        return keys;
    }
    QTemporaryDir dir;
};

// Answers the next standard message box; gives back title|text.
std::shared_ptr<QString> AnswerMessageBox()
{
    // The box opens only after this function has returned, so the text lives on the heap, shared
    // by the lambda and the caller. Read it after the triggering call; before that it is empty.
    auto shown = std::make_shared<QString>();
    AnswerNextModal([shown](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        QVERIFY(box);
        *shown = box->windowTitle() + "|" + box->text();
        box->accept();
    });
    return shown;
}
}

void TestChannelEditor::saveAndLoadOneChannelThroughTheStore()
{
    StoreEditorFixture f;
    f.Fill(3, "6", true, 5, 2, "120");
    f.ui().NSaveSettings()->trigger();
    // Only the current page's channel is saved, under its number counted from 1.
    QCOMPARE(f.StoredChannels(), QStringList{"3:6,1,5,120"});
    QCOMPARE(f.Status(), QString("Настройки сохранены!"));
    // Overwrites the page with other values, so that the checks after the load cannot pass on what
    // was typed before.
    f.Fill(3, "1", false, 0, 0, "15");
    f.ui().NLoadSettings()->trigger();
    QCOMPARE(f.ui().PageChannels()->currentIndex(), 3);
    QCOMPARE(f.ui().Page(3).edtSignalCount->text(), QString("6"));
    QVERIFY(f.ui().Page(3).chSpeekMSG->isChecked());
    QCOMPARE(f.ui().Page(3).BoxActionsAfterMsg->ItemIndex(), 2);
    QCOMPARE(f.ui().Page(3).edtSecondsCount->text(), QString("120"));
    QCOMPARE(f.Status(), QString("Почитаны настройки из реестра для канала 3"));
    QVERIFY(f.port->writes.isEmpty());
    // The store was the target of those two commands alone.
    f.ui().BtnWriteChannelCFG()->click();
    QCOMPARE(f.TakeSentPayloads(), QList<QByteArray>{Hex("14 02 0F 05 06 78 00 01")});
}

void TestChannelEditor::storeCommandsLeaveADeviceChainAlone_data()
{
    QTest::addColumn<bool>("apply");   // a write of all channels, or a read of all
    QTest::newRow("save while all channels are written") << true;
    QTest::newRow("load while all channels are read") << false;
}

void TestChannelEditor::storeCommandsLeaveADeviceChainAlone()
{
    QFETCH(bool, apply);
    StoreEditorFixture f;
    f.Fill(0, "4", false, 3, 1, "15");
    // Only the load needs stored settings; the save row starts with an empty store.
    if (!apply)
        f.ui().NSaveSettings()->trigger();   // something to load
    f.TakeSentPayloads();
    f.ui().PageChannels()->setCurrentIndex(0);
    (apply ? f.ui().BtnWriteChannelCFG() : f.ui().BtnReadChannelCFG())->click();
    // The first two bytes, command and channel index, are enough to show that the chain has begun
    // with channel 1.
    QCOMPARE(f.TakeSentPayloads().value(0).left(2), apply ? Hex("14 00") : Hex("13 00"));
    // The store command is given on page 0 as well, so it runs through all channels itself while
    // the device chain waits for its reply.
    f.ui().PageChannels()->setCurrentIndex(0);
    (apply ? f.ui().NSaveSettings() : f.ui().NLoadSettings())->trigger();
    QVERIFY(f.TakeSentPayloads().isEmpty());   // a store command sends nothing
    // The device's answer carries the chain on to channel 2.
    f.ReceivePayload(apply ? Hex("FF 14 00") : Hex("FF 13 00 0F 04 01 00 00 00"));
    // Had the store command taken over or ended the chain, the reply would not lead to a request
    // for index 01.
    QCOMPARE(f.TakeSentPayloads().value(0).left(2), apply ? Hex("14 01") : Hex("13 01"));
}

void TestChannelEditor::saveAndLoadAllChannelsEndsOnTheAllPage()
{
    StoreEditorFixture f;
    f.Fill(0, "4", false, 3, 1, "15");
    f.ui().NSaveSettings()->trigger();
    // Page 0's values are stored once per channel. Hang up is kept as a wait of 2, the same code
    // the device gets.
    QCOMPARE(f.StoredChannels(), (QStringList{"1:4,0,3,2", "2:4,0,3,2", "3:4,0,3,2", "4:4,0,3,2"}));
    f.ui().PageChannels()->setCurrentIndex(0);
    f.ui().NLoadSettings()->trigger();
    for (int page = 1; page <= 4; ++page) {
        QCOMPARE(f.ui().Page(page).edtSignalCount->text(), QString("4"));
        QCOMPARE(f.ui().Page(page).BoxActionsAfterMsg->ItemIndex(), 1);
    }
    // Although four channel pages were filled, the load ends where it was started.
    QCOMPARE(f.ui().PageChannels()->currentIndex(), 0);
    QCOMPARE(f.Status(), QString("Прочитаны настройки из реестра"));
    QVERIFY(f.port->writes.isEmpty());
}

void TestChannelEditor::storeTargetEndsWithAFailedCall()
{
    StoreEditorFixture f;
    f.Fill(2, "abc", false, 0, 0, "15");
    auto shown = AnswerMessageBox();
    f.ui().NSaveSettings()->trigger();
    QCOMPARE(*shown, QString("Quillon|'abc' is not a valid integer value"));
    // The page is checked before the store is opened, so a refused save does not even create the
    // file.
    QVERIFY(!QFileInfo::exists(f.Path()));

    {
        // Channel 2 stored without its ring mask.
        TStore store(f.Path());
        // The key is created here, and the block closes the store before the form opens the same
        // file.
        QVERIFY(store.OpenKey(MainKey, true));
        store.WriteInteger("ChannelsCount", 4);
        QVERIFY(store.OpenKey(MainKey + "Channel_2", true));
        // Ring is left out on purpose, so the load finds the channel but fails while reading it.
        for (const char* name : {"AutoAnswer", "SpeakMSG", "WaitType"})
            store.WriteInteger(name, 1);
    }
    shown = AnswerMessageBox();
    f.ui().NLoadSettings()->trigger();
    QCOMPARE(*shown, QString("Quillon|Failed to get data for 'Ring'"));
    // The next Read and Apply go to the device again.
    f.ui().BtnReadChannelCFG()->click();
    QCOMPARE(f.TakeSentPayloads(), QList<QByteArray>{Hex("13 01 0F")});
    f.ui().Page(2).edtSignalCount->setText("3");
    f.ui().BtnWriteChannelCFG()->click();
    // Neither the stored speak flag of 1 nor the stored wait of 1 turns up here: the failed load
    // changed nothing on the page.
    QCOMPARE(f.TakeSentPayloads(), QList<QByteArray>{Hex("14 01 0F 00 03 00 00 00")});
}

void TestChannelEditor::loadWithoutStoredSettingsShowsTheInformationBox()
{
    StoreEditorFixture f;
    f.ui().PageChannels()->setCurrentIndex(1);
    const auto shown = AnswerMessageBox();
    f.ui().NLoadSettings()->trigger();
    QCOMPARE(*shown, QString("Information|Не найдено сохраненных настроек"));
    // Looking for settings must not create an empty store.
    QVERIFY(!QFileInfo::exists(f.Path()));
    f.ui().BtnReadChannelCFG()->click();
    QCOMPARE(f.TakeSentPayloads(), QList<QByteArray>{Hex("13 00 0F")});
}

void TestChannelEditor::loadBeforeIdentificationLeavesThePages()
{
    MainFormFixture f;   // no firmware reported: only the all-channels page
    QTemporaryDir dir;
    f.form->Device->SetStoreLocation(dir.filePath("store.sqlite"));
    f.ui().NSaveSettings()->trigger();   // page 0: channels 1..4
    // The save above may have written to the log; only what the load reports is of interest.
    f.ClearLog();
    f.ui().NLoadSettings()->trigger();
    QCOMPARE(f.ui().PageChannels()->count(), 1);
    QCOMPARE(f.ui().PageChannels()->currentIndex(), 0);
    QVERIFY(f.Log().contains("Нет страницы для канала 1, настройки не показаны"));
    // Records without a page are logged one by one, but the load still runs to its end and reports
    // success.
    QCOMPARE(f.Status(), QString("Прочитаны настройки из реестра"));
}

void TestChannelEditor::deviceRecordDuringAStoreLoadKeepsItsChannel()
{
    StoreEditorFixture f;   // nothing stored: the load asks in a box
    f.ui().PageChannels()->setCurrentIndex(0);
    f.ui().BtnReadChannelCFG()->click();   // a read of all channels
    f.TakeSentPayloads();
    // The device's reply comes while the box waits: the record is the
    // device's, counted from 0, and goes to channel 1's page.
    AnswerNextModal([&f](QWidget* modal) {
        // Delivered from within the box's event loop, so the load command has not yet returned.
        // The record has index 0 and a ring count of 5.
        f.ReceivePayload(Hex("FF 13 00 0F 04 05 00 00 00"));
        static_cast<QMessageBox*>(modal)->accept();
    });
    f.ui().NLoadSettings()->trigger();
    QCOMPARE(f.ui().Page(1).edtSignalCount->text(), QString("5"));
    // Taken as a store record counted from 1, index 0 would become 255 in eight bits and be
    // reported as channel 256.
    QVERIFY(!f.Log().contains("Нет страницы для канала 256, настройки не показаны"));
}

void TestChannelEditor::storedParametersAreSentAtOnce_data()
{
    QTest::addColumn<int>("size");   // -1: no record stored
    QTest::addColumn<bool>("sent");
    QTest::newRow("25 bytes") << 25 << true;
    // One byte short of a full record, so it is treated like a missing one and nothing is sent.
    QTest::newRow("24 bytes") << 24 << false;
    QTest::newRow("none") << -1 << false;
}

void TestChannelEditor::storedParametersAreSentAtOnce()
{
    QFETCH(int, size);
    QFETCH(bool, sent);
    StoreEditorFixture f;
    // The bytes run from A0 to B8, all different and none zero, so a shifted, cut or blank record
    // cannot match.
    QByteArray record;
    for (int i = 0; i < 25; ++i)
        record.append(char(0xA0 + i));
    {
        TStore store(f.Path());
        QVERIFY(store.OpenKey(MainKey, true));
        if (size >= 0)
            store.WriteBinaryData("AddSettings", record.constData(), size);
    }
    f.ui().NAddRead()->trigger();
    // Only the first 19 of the 25 bytes go to the device, after the command byte 0B; the other six
    // stay in the program.
    QCOMPARE(f.TakeSentPayloads(), sent ? QList<QByteArray>{Hex("0B") + record.left(19)} : QList<QByteArray>{});
    // Saved again, the record goes back whole.
    f.ui().NAddSave()->trigger();
    TStore store(f.Path(), TStoreAccess::ReadOnly);
    QVERIFY(store.OpenKey(MainKey, false));
    QByteArray stored(25, '\0');
    // The save writes a full 25 bytes in every row, even when the load found a short record or
    // none.
    QCOMPARE(store.ReadBinaryData("AddSettings", stored.data(), 25), 25);
    // Equal only if the load accepted the record, which also proves that the six bytes never sent
    // were kept. In the other rows the saved bytes must differ from it.
    QCOMPARE(stored == record, sent);
}

// Supplies main with a QApplication, which the widgets need. The moc file is included below
// because the test class is declared in a source file, not a header.
QTEST_MAIN(TestChannelEditor)
#include "tst_channel_editor.moc"
