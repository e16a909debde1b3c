// The additional-parameters dialog and the message information of the main
// window, over the device core and a fake port.

#include "main_form_fixture.h"
#include "ui/CDialogs_1_0.h"
#include "ui/add_settings.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMenu>
#include <QPushButton>
#include <QtTest>

namespace {
// A record whose settings are all valid for the dialog: every edit and box
// has a value of its own.
QByteArray DeviceRecord()
{
    // In record order, low byte first: PauseBeforeMsg 7, BusyCount 3, SilentLength 10,
    // SilentPauseMin 4000, RingPeriod 6, BusyPeriod 2, SilentPauseInBusy 1600, BusyPeriodMax 5600,
    // BusyPeriodMin 2400, OknoMax 30, OknoMin 20, AddErrorInSilent 5, AddErrorInBusy 3,
    // BusyDetectMask 0xA5, FlashPages 2048, PageSize 264, MessagePages 16. Later tests expect
    // these numbers, so a change here must be carried over to them.
    return Hex("07 03 0A 00 A0 0F 06 02 40 06 E0 15 60 09 1E 14 05 03 A5 00 08 08 01 10 00");
}

// Puts the reply header before a record. The record must be given whole, all 25 bytes, or the
// reply is ignored as too short.
QByteArray RecordReply(const QByteArray& record = DeviceRecord())
{
    return Hex("FF 0A") + record;
}

// Needs a full record, because the length is not passed on.
TAnsSettings Record(const QByteArray& bytes)
{
    return AnsSettingsFromBytes(reinterpret_cast<const quint8*>(bytes.constData()));
}

// The window with the port open and the device's record received.
struct DialogFixture : MainFormFixture {
    DialogFixture()
    {
        // The port has to be open first: with it closed, the menu item shows an error box instead
        // of the dialog.
        OpenQuietly();
        ReceivePayload(RecordReply());
        // Drops what opening and the first reply logged, so a test that expects an empty log sees
        // only its own actions.
        ClearLog();
        dialog = ui().Form3();
    }
    // Goes through the menu action, the way the operator opens the dialog, so the check for an
    // open port and the filling of the controls are tested too.
    void Open() { ui().nAddParams()->trigger(); }
    // Belongs to the main form and is not to be deleted here.
    TForm3* dialog = nullptr;
};

// Answers the dialog's next error box and gives back its text.
std::shared_ptr<QString> AnswerErrorBox()
{
    // Shared between the caller and the callback, because the text is filled in only later, when
    // the box appears. Until then the caller holds an empty string.
    auto text = std::make_shared<QString>();
    AnswerNextModal([text](QWidget* modal) {
        auto* box = qobject_cast<TMessageForm*>(modal);
        QVERIFY(box);
        *text = box->Message->text();
        // Ends the box's modal loop; without it the Apply that raised the box would not return.
        box->done(mrOk);
    });
    return text;
}
}

// Each test starts from a fresh main form on a fake port, mostly with DeviceRecord() already
// received. It then works the dialog's controls and judges the outcome by three things: the
// payloads sent, the dialog's DialogSettings, and the program's own copy in the device state.
class TestAddSettingsDialog : public QObject {
    Q_OBJECT
private slots:
    void openingWhilePortClosedShowsStandardBox();
    void openingShowsTheProgramsRecord();
    void openingAgainKeepsWhatTheControlsShow();
    void replyWhileOpenReplacesValues();
    void replyWhileClosedShownOnOpening();
    void messageInformation();
    void applyWritesTheControls();
    void busyDetectMask_data();
    void busyDetectMask();
    void rejectedField_data();
    void rejectedField();
    void rejectionRestoresValueOfEarlierFailedApply();
    void valuesLongerThanTheTypingLimitShownWhole();
    void saveCloseAndRefresh();
    void closingTheWindowClosesTheDialog();
    void layoutAndTabOrder();
};

void TestAddSettingsDialog::openingWhilePortClosedShowsStandardBox()
{
    MainFormFixture f;
    // Title, text, icon and number of buttons are gathered into one string, so a single comparison
    // after the trigger covers the whole box.
    auto shown = std::make_shared<QString>();
    AnswerNextModal([shown](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        QVERIFY(box);
        *shown = box->windowTitle() + "|" + box->text() + "|" + QString::number(box->icon()) + "|"
                 + QString::number(box->buttons().size());
        box->accept();
    });
    f.ui().nAddParams()->trigger();
    QCOMPARE(*shown, QString("Error|Нет подключения к устройству! Нажмите кнопку \"Обновить\" для подключения к "
                             "устройству|%1|1").arg(int(QMessageBox::Critical)));
    QVERIFY(!f.ui().Form3()->isVisible());
    // The refusal must come before anything is written to the port.
    QVERIFY(f.port->writes.isEmpty());
}

void TestAddSettingsDialog::openingShowsTheProgramsRecord()
{
    DialogFixture f;
    QVERIFY(!f.dialog->isVisible());
    f.Open();
    QVERIFY(f.dialog->isVisible());
    // The dialog is modeless, so Open() returns at once and the tests can work the controls
    // directly, without a modal answer.
    QVERIFY(!f.dialog->isModal());
    const TAnsSettings expected = Record(DeviceRecord());
    QVERIFY(f.dialog->DialogSettings == expected);
    // Goes through the rule table, so a field added there is checked here without further work.
    for (const TAnsFieldRule& rule : AnsFieldRules())
        QCOMPARE(f.dialog->Edit(rule.Field)->text(), QString::number(AnsFieldValue(expected, rule.Field)));
    // Mask 0xA5: waiting on channels 1 and 3, message on channels 2 and 4.
    const QList<bool> wait{true, false, true, false};
    const QList<bool> message{false, true, false, true};
    // Bits 0 to 3 of the mask stand for waiting on channels 1 to 4, bits 4 to 7 for the message on
    // the same channels. 0xA5 is 1010 0101: the low half sets waiting 1 and 3, the high half
    // message 2 and 4.
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(f.dialog->chkWaitChannel[i]->isChecked(), wait[i]);
        QCOMPARE(f.dialog->chkMsgChannel[i]->isChecked(), message[i]);
    }
    QVERIFY(f.port->writes.isEmpty());
}

// Opening the dialog again takes over the program's record into DialogSettings but leaves the
// edits as they are, so the two may differ until Apply or the next reply.
void TestAddSettingsDialog::openingAgainKeepsWhatTheControlsShow()
{
    DialogFixture f;
    f.Open();
    f.dialog->edtRingPeriod->setText("9");
    TAnsSettings changed = Record(DeviceRecord());
    changed.RingPeriod = 4;
    changed.BusyCount = 8;
    // Changes the program's copy directly, without a reply from the device, since a reply would
    // refill the controls.
    f.form->Device->SetAddSettings(changed);
    f.Open();
    QVERIFY(f.dialog->DialogSettings == changed);
    QCOMPARE(f.dialog->edtRingPeriod->text(), QString("9"));
    QCOMPARE(f.dialog->edtBusyCount->text(), QString("3"));
    // The next Apply writes what the controls show.
    f.dialog->btnApplyClick();
    const QList<QByteArray> sent = f.TakeSentPayloads();
    QCOMPARE(sent.size(), 1);
    // Byte 0 of the payload is the command, so a field lies at 1 plus its offset in the record.
    QCOMPARE(quint8(sent[0][1 + 6]), quint8(9));   // RingPeriod
    QCOMPARE(quint8(sent[0][1 + 1]), quint8(3));   // BusyCount
}

void TestAddSettingsDialog::replyWhileOpenReplacesValues()
{
    DialogFixture f;
    f.Open();
    f.dialog->edtSilentLength->setText("777");   // not applied: lost
    QByteArray other = DeviceRecord();
    other[2] = char(0x2C);   // SilentLength 0x012C = 300 with byte 3 = 0x01
    other[3] = char(0x01);
    // Mask 0x80 is message channel 4 alone. Waiting channel 1 was set by the first record, so the
    // boxes must be cleared as well as set.
    other[18] = char(0x80);
    f.ReceivePayload(RecordReply(other));
    QCOMPARE(f.dialog->edtSilentLength->text(), QString("300"));
    QCOMPARE(int(f.dialog->DialogSettings.SilentLength), 300);
    QVERIFY(f.dialog->chkMsgChannel[3]->isChecked());
    QVERIFY(!f.dialog->chkWaitChannel[0]->isChecked());
}

// A reply reaches DialogSettings at once even when the dialog is hidden, and the edits must show
// it at the next opening. This differs from a plain second opening, which keeps the old texts.
void TestAddSettingsDialog::replyWhileClosedShownOnOpening()
{
    DialogFixture f;
    f.Open();
    f.dialog->close();
    QByteArray other = DeviceRecord();
    other[2] = char(0x2C);   // SilentLength 300
    other[3] = char(0x01);
    f.ReceivePayload(RecordReply(other));
    QCOMPARE(int(f.dialog->DialogSettings.SilentLength), 300);
    f.Open();
    QCOMPARE(f.dialog->edtSilentLength->text(), QString("300"));
}

void TestAddSettingsDialog::messageInformation()
{
    // A default-constructed QLocale is a copy of the default in force, so it must be made before
    // setDefault() to be of use for restoring.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    MainFormFixture f;
    f.OpenQuietly();
    QVERIFY(f.ui().LabelFlashPages()->isHidden());
    QVERIFY(f.ui().LabelMsgLength()->isHidden());
    // A short record leaves the labels hidden.
    f.ReceivePayload(Hex("FF 0A 00 00"));
    QVERIFY(f.ui().LabelFlashPages()->isHidden());
    // FlashPages 2048, PageSize 264, MessagePages 1000.
    f.ReceivePayload(RecordReply(DeviceRecord().left(19) + Hex("00 08 08 01 E8 03")));
    // The last six bytes read 0x0800, 0x0108 and 0x03E8, low byte first. 2048 times 264 bytes is
    // 0.515625 of 1048576, and 1000 times 264 is about 0.25, rounded to 0,3.
    QCOMPARE(f.ui().LabelFlashPages()->text(), QString("0,515625 Мб"));
    QCOMPARE(f.ui().LabelMsgLength()->text(), QString("0,3 Мб"));
    QVERIFY(!f.ui().LabelFlashPages()->isHidden());
    QVERIFY(!f.ui().LabelMsgLength()->isHidden());
    // A record of zeros is still a full record: the labels change to 0 and do not keep the
    // previous figures.
    f.ReceivePayload(RecordReply(QByteArray(25, char(0))));
    QCOMPARE(f.ui().LabelFlashPages()->text(), QString("0 Мб"));
    QCOMPARE(f.ui().LabelMsgLength()->text(), QString("0 Мб"));
    QLocale::setDefault(before);
}

void TestAddSettingsDialog::applyWritesTheControls()
{
    DialogFixture f;
    f.Open();
    // The texts mix the accepted notations, a leading blank, $, 0x and x, with numbers that do not
    // fit their fields, so one Apply covers both parsing and cutting down.
    const QList<std::pair<QLineEdit*, QString>> texts = {
        {f.dialog->edtBusyCount, " 5"},        {f.dialog->edtBusyPeriod, "$A"},
        {f.dialog->edtBusyPeriodMin, "0x1F"},  {f.dialog->edtBusyPeriodMax, "x100"},
        {f.dialog->edtOknoMin, "-1"},          {f.dialog->edtOknoMax, "300"},
        {f.dialog->edtSilentLength, "65536"},  {f.dialog->edtSilentPauseMin, "-256"},
        {f.dialog->edtAddErrorInBusy, "4"},    {f.dialog->edtAddErrorInSilent, "6"},
        {f.dialog->edtSilentPauseInBusy, "1234"}, {f.dialog->edtPauseBeforeMsg, "12"},
        {f.dialog->edtRingPeriod, "8"},
    };
    for (const auto& [edit, text] : texts)
        edit->setText(text);
    for (QCheckBox* box : f.dialog->chkWaitChannel)
        box->setChecked(false);
    for (QCheckBox* box : f.dialog->chkMsgChannel)
        box->setChecked(true);
    f.dialog->btnApply->click();
    // After the command 0B come the fields in record order, not in the order of the edits. 65536
    // becomes 00 00, -256 becomes 00 FF, x100 becomes 00 01, 300 becomes 2C and -1 becomes FF. The
    // last byte, F0, is all message boxes set and all waiting boxes clear.
    const QByteArray expected = Hex("0B 0C 05 00 00 00 FF 08 0A D2 04 00 01 1F 00 2C FF 06 04 F0");
    QCOMPARE(f.TakeSentPayloads(), QList<QByteArray>{expected});
    // The program's copy took the whole record, the device's figures too.
    const TAnsSettings applied = f.form->Device->State().AddSettings;
    QVERIFY(applied == f.dialog->DialogSettings);
    // These figures have no edit and are not sent. They must survive Apply from the record
    // received earlier, or the message information would be lost.
    QCOMPARE(int(applied.FlashPages), 0x0800);
    QCOMPARE(int(applied.MessagePages), 0x0010);
    // Apply leaves the dialog open; only btnSave also closes it.
    QVERIFY(f.dialog->isVisible());
    QVERIFY(f.Log().isEmpty());
}

void TestAddSettingsDialog::busyDetectMask_data()
{
    QTest::addColumn<QList<bool>>("message");
    QTest::addColumn<QList<bool>>("wait");
    QTest::addColumn<int>("mask");
    // The columns go message first, then waiting, although waiting holds the lower bits. Message
    // channel 4 alone is therefore bit 7, 128, and waiting channel 1 alone is bit 0, 1.
    QTest::newRow("all eight") << QList<bool>{true, true, true, true} << QList<bool>{true, true, true, true} << 255;
    QTest::newRow("message channel 4 only") << QList<bool>{false, false, false, true}
                                            << QList<bool>{false, false, false, false} << 128;
    QTest::newRow("waiting channel 1 only") << QList<bool>{false, false, false, false}
                                            << QList<bool>{true, false, false, false} << 1;
    QTest::newRow("none") << QList<bool>{false, false, false, false} << QList<bool>{false, false, false, false} << 0;
}

void TestAddSettingsDialog::busyDetectMask()
{
    QFETCH(QList<bool>, message);
    QFETCH(QList<bool>, wait);
    QFETCH(int, mask);
    DialogFixture f;
    f.Open();
    // Every box is set explicitly, because the record received at the start has already ticked
    // four of them.
    for (int i = 0; i < 4; ++i) {
        f.dialog->chkMsgChannel[i]->setChecked(message[i]);
        f.dialog->chkWaitChannel[i]->setChecked(wait[i]);
    }
    f.dialog->btnApplyClick();
    const QList<QByteArray> sent = f.TakeSentPayloads();
    QCOMPARE(sent.size(), 1);
    // The mask is the last of the 19 written bytes, at offset 18 after the command.
    QCOMPARE(int(quint8(sent[0][1 + 18])), mask);
}

void TestAddSettingsDialog::rejectedField_data()
{
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("error");
    // The value the edit must show again after the refusal, taken from DeviceRecord().
    QTest::addColumn<QString>("restored");
    const QString countRange = "Количество \"ЗАНЯТО\" для распознавания выходит за педелы допустимых значений!";
    const QString periodNaN = "Период \"ЗАНЯТО\" указан не верно!";
    QTest::newRow("count 0") << "edtBusyCount" << "0" << countRange << "3";
    QTest::newRow("count 11") << "edtBusyCount" << "11" << countRange << "3";
    QTest::newRow("count with a blank after") << "edtBusyCount" << "5 "
                                              << "Количество \"ЗАНЯТО\" для распознавания указано не верно!" << "3";
    QTest::newRow("ring period empty") << "edtRingPeriod" << "" << "Период \"ВЫЗОВ\" указан не верно!" << "6";
    QTest::newRow("pause in busy") << "edtSilentPauseInBusy" << "1.5" << periodNaN << "1600";
    QTest::newRow("pause before message") << "edtPauseBeforeMsg" << "a" << periodNaN << "7";
    QTest::newRow("okno max") << "edtOknoMax" << "3 0" << "Максимальное окно для 425Гц указано не верно!" << "30";
}

void TestAddSettingsDialog::rejectedField()
{
    QFETCH(QString, edit);
    QFETCH(QString, text);
    QFETCH(QString, error);
    QFETCH(QString, restored);
    DialogFixture f;
    f.Open();
    // Values before the failing field are stored at once; after it, none.
    f.dialog->edtBusyPeriod->setText(edit == "edtBusyCount" ? "4" : "9");
    auto* rejected = f.dialog->findChild<QLineEdit*>(edit);
    QVERIFY(rejected);
    rejected->setText(text);
    // Has to be set before the click, because the error box holds up the click until it is
    // answered.
    const auto shown = AnswerErrorBox();
    f.dialog->btnApply->click();
    QCOMPARE(*shown, error);
    QCOMPARE(rejected->text(), restored);
    QVERIFY(f.TakeSentPayloads().isEmpty());
    // A refused Apply may change DialogSettings, but neither the device nor the program's copy may
    // see any of it.
    QVERIFY(f.form->Device->State().AddSettings == Record(DeviceRecord()));
    // BusyCount is checked before BusyPeriod. When BusyCount fails, BusyPeriod keeps the 2 from
    // the record; when a later field fails, the 9 typed here has already been stored.
    QCOMPARE(int(f.dialog->DialogSettings.BusyPeriod), edit == "edtBusyCount" ? 2 : 9);
    QVERIFY(f.dialog->isVisible());
}

void TestAddSettingsDialog::rejectionRestoresValueOfEarlierFailedApply()
{
    DialogFixture f;
    f.Open();
    // BusyPeriodMin is checked before OknoMin, so 500 is already in DialogSettings when the bad
    // text stops the first Apply.
    f.dialog->edtBusyPeriodMin->setText("500");
    f.dialog->edtOknoMin->setText("bad");
    auto shown = AnswerErrorBox();
    f.dialog->btnApplyClick();
    QCOMPARE(*shown, QString("Минимальное окно для 425Гц указано не верно!"));
    // The failed Apply stored 500; a later rejection of that field puts it back.
    f.dialog->edtOknoMin->setText("20");
    f.dialog->edtBusyPeriodMin->setText("-");
    // Each call answers one box only, so the second refusal needs its own.
    shown = AnswerErrorBox();
    f.dialog->btnApplyClick();
    QCOMPARE(*shown, QString("Период \"ЗАНЯТО\" минимальный указан не верно!"));
    // The value comes back from DialogSettings, not from the device's record, which would give
    // 2400.
    QCOMPARE(f.dialog->edtBusyPeriodMin->text(), QString("500"));
    QVERIFY(f.TakeSentPayloads().isEmpty());
}

void TestAddSettingsDialog::valuesLongerThanTheTypingLimitShownWhole()
{
    DialogFixture f;
    QByteArray record = DeviceRecord();
    record[0] = char(255);   // PauseBeforeMsg: typing limit 2
    record[17] = char(12);   // AddErrorInBusy: typing limit 1
    f.ReceivePayload(RecordReply(record));
    f.Open();
    // QLineEdit cuts a text set beyond its maxLength, so with the limit of 2 left in place 255
    // would be shown, and later written, as 25.
    QCOMPARE(f.dialog->edtPauseBeforeMsg->text(), QString("255"));
    QCOMPARE(f.dialog->edtAddErrorInBusy->text(), QString("12"));
    f.dialog->btnApplyClick();
    const QList<QByteArray> sent = f.TakeSentPayloads();
    QCOMPARE(sent.size(), 1);
    // Applying without any typing must send back exactly what was received.
    QCOMPARE(sent[0].mid(1), record.left(19));
    // A short value brings the typing limit back.
    f.ReceivePayload(RecordReply());
    QCOMPARE(f.dialog->edtPauseBeforeMsg->maxLength(), 2);
    QCOMPARE(f.dialog->edtAddErrorInBusy->maxLength(), 1);
}

void TestAddSettingsDialog::saveCloseAndRefresh()
{
    DialogFixture f;
    f.Open();
    f.dialog->btnRefreshAddParam->click();
    // A refresh is the read command alone, without data. The new values arrive with the device's
    // reply.
    QCOMPARE(f.TakeSentPayloads(), QList<QByteArray>{Hex("0A")});
    f.dialog->btnCansel->click();
    QVERIFY(!f.dialog->isVisible());
    QVERIFY(f.TakeSentPayloads().isEmpty());

    f.Open();
    f.dialog->btnSave->click();
    QVERIFY(!f.dialog->isVisible());
    // Nothing was typed, so the record goes back as it came, without the device's six bytes.
    QCOMPARE(f.TakeSentPayloads(), QList<QByteArray>{Hex("0B") + DeviceRecord().left(19)});

    // Write and close closes even when a field was refused.
    f.Open();
    f.dialog->edtBusyCount->setText("");
    const auto shown = AnswerErrorBox();
    f.dialog->btnSave->click();
    // A text here proves that the box did appear, so the dialog closed after a refusal and not
    // after a successful write.
    QVERIFY(!shown->isEmpty());
    QVERIFY(!f.dialog->isVisible());
    QVERIFY(f.TakeSentPayloads().isEmpty());
}

// The dialog is modeless and could stay on screen by itself, so closing the main window must take
// it along.
void TestAddSettingsDialog::closingTheWindowClosesTheDialog()
{
    DialogFixture f;
    f.form->show();
    f.Open();
    QVERIFY(f.dialog->isVisible());
    f.form->close();
    QVERIFY(!f.dialog->isVisible());
}

void TestAddSettingsDialog::layoutAndTabOrder()
{
    DialogFixture f;
    f.Open();
    TForm3& d = *f.dialog;
    QCOMPARE(d.windowTitle(), QString("Дополнительные параметры"));
    // The width is fixed, while the height may change between its limits.
    QCOMPARE(d.minimumWidth(), d.maximumWidth());
    QVERIFY(d.minimumHeight() < d.maximumHeight());
    // Every label stands right of its edit and ends inside its group or the dialog.
    for (const TAnsFieldRule& rule : AnsFieldRules()) {
        QLineEdit* edit = d.Edit(rule.Field);
        // The labels are found by a naming rule, the edit's name followed by "Label", so a new
        // field needs a label named that way.
        auto* label = d.findChild<QLabel*>(QString(rule.EditName) + "Label");
        QVERIFY2(label, rule.EditName);
        // The buddy ties the label to its edit, so a shortcut in the label would lead to the right
        // field.
        QCOMPARE(label->buddy(), edit);
        QVERIFY(label->x() > edit->x() + edit->width());
        // A label's x counts from its parent, which may be a group and not the dialog, so the
        // limit is the parent's width.
        QVERIFY2(label->x() + label->width() <= label->parentWidget()->width(), rule.EditName);
        // A label narrower than its size hint would cut its text in the font in use.
        QVERIFY2(label->width() >= label->sizeHint().width(), rule.EditName);
    }
    QCOMPARE(d.edtBusyCount->maxLength(), 2);
    QCOMPARE(d.edtBusyPeriodMin->maxLength(), 6);
    QCOMPARE(d.edtAddErrorInBusy->maxLength(), 1);
    // Tab walks the left column, the right one, the boxes, then the buttons.
    QStringList order;
    QWidget* w = d.edtBusyCount;
    // The focus chain is a ring, so the walk ends when it comes back to its first edit. The
    // condition stands at the end because the walk starts on that same widget.
    do {
        // The chain also holds widgets that Tab does not stop at, such as labels; those are passed
        // over.
        if (w->focusPolicy() & Qt::TabFocus)
            order << w->objectName();
        w = w->nextInFocusChain();
    } while (w != d.edtBusyCount);
    QCOMPARE(order, (QStringList{"edtBusyCount", "edtBusyPeriod", "edtBusyPeriodMin", "edtBusyPeriodMax",
                                 "edtOknoMin", "edtOknoMax", "edtSilentLength", "edtSilentPauseMin",
                                 "edtAddErrorInBusy", "edtAddErrorInSilent", "edtSilentPauseInBusy",
                                 "edtRingPeriod", "edtPauseBeforeMsg", "chkMsgChannel1", "chkMsgChannel2",
                                 "chkMsgChannel3", "chkMsgChannel4", "chkWaitChannel1", "chkWaitChannel2",
                                 "chkWaitChannel3", "chkWaitChannel4", "btnCansel", "btnApply", "btnSave",
                                 "btnRefreshAddParam"}));
}

QTEST_MAIN(TestAddSettingsDialog)
#include "tst_add_settings_dialog.moc"
