// The program's own message dialog: button sets, results of Enter, Esc and
// the close box, the text copied by Ctrl+C, wrapping and the layout computed
// from the measured dialog font.

#include "main_form_fixture.h"
#include "ui/CDialogs_1_0.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

namespace {

// One line without a break, shared by the tests that need a realistic message.
// copyResetConfirmation spells the same sentence out in its expected text, so the two must change
// together.
const QString kResetAll = QStringLiteral("Будет произведен сброс всех каналов. Подтвердите действие");

// Lies outside the results 1 to 10 that the buttons give, so a dialog ended by the helper can't be
// mistaken for one ended by a click, a key or the close box.
constexpr int kLeftOpen = -1;

// Runs `answer` on the next modal dialog once it is up. The retries are
// bounded so a dialog that never appears fails the test instead of hanging;
// a dialog that the answer leaves open is ended with kLeftOpen.
void answerModal(std::function<void(TMessageForm*)> answer)
{
    // The call returns before any dialog exists, so a test calls answerModal first and then
    // ShowMessageDialog, which blocks until the dialog has ended.
    AnswerNextModal([answer = std::move(answer)](QWidget* modal) {
        auto* dialog = qobject_cast<TMessageForm*>(modal);
        QVERIFY(dialog);
        answer(dialog);
        // A QVERIFY that fails inside `answer` returns from that lambda alone, so control still
        // gets here. Ending a dialog that is still visible lets the blocked ShowMessageDialog
        // return, and the test can go on to report its failure.
        if (dialog->isVisible())
            dialog->done(kLeftOpen);
    });
}

// Picks the widget a real key press would reach: the focused child, or the dialog itself when no
// child has the focus. The focus is looked up on every call, so a key sent after Tab goes to the
// newly focused button.
QWidget* keyTarget(TMessageForm* dialog)
{
    QWidget* focus = dialog->focusWidget();
    return focus ? focus : dialog;
}

// Object names stay in Latin letters while the captions are Russian. The order of the vector is
// kept, so comparing the result checks the order as well as the members.
QStringList names(const QVector<QPushButton*>& buttons)
{
    QStringList out;
    for (const QPushButton* b : buttons)
        out << b->objectName();
    return out;
}

// Averages the 52 Latin letters with integer division, so a total of 370 pixels gives 7. The tests
// pass the result to MetricsFor as cx, and it has to match the dialog's own measurement or the
// expected positions drift.
int averageCharWidth(const QFontMetrics& fm)
{
    return fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) / 52;
}

} // namespace

// Qt Test runs the private slots in the order they are declared and calls a slot ending in _data
// first to fill the rows of its test. Tests work in two ways: those that need a running dialog
// queue an answer and then call ShowMessageDialog, while those that check properties build a
// dialog with BuildMessageDialog and read it without a modal loop.
class TestMessageDialog : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    // First: it needs a button no dialog of this run has placed yet.
    void captionWidthIsMeasuredOncePerRun();

    void buttonSets_data();
    void buttonSets();
    void captionsAndResults_data();
    void captionsAndResults();
    void keysAndCloseBox_data();
    void keysAndCloseBox();
    void defaultAndCancelButtons_data();
    void defaultAndCancelButtons();
    void helpButtonKeepsDialogOpen();
    void kindsGiveTitleAndIcon_data();
    void kindsGiveTitleAndIcon();
    void position_data();
    void position();

    void copyResetConfirmation_data();
    void copyResetConfirmation();
    void copyCarriesLineBreaksAndCustomTitle();
    void otherKeysCopyNothing_data();
    void otherKeysCopyNothing();

    void longMessageWraps();
    void carriageReturnStartsLine_data();
    void carriageReturnStartsLine();
    void rightToLeftMirrorsMessage();

    void mulDiv_data();
    void mulDiv();
    void metrics_data();
    void metrics();
    void layoutFollowsMeasuredFont_data();
    void layoutFollowsMeasuredFont();
};

void TestMessageDialog::initTestCase()
{
    // A dialog of the custom kind shows the application name as its title, and the title and copy
    // tests expect this exact word.
    QCoreApplication::setApplicationName(QStringLiteral("Quillon"));
}

void TestMessageDialog::buttonSets_data()
{
    QTest::addColumn<quint16>("buttons");
    QTest::addColumn<int>("helpContext");
    QTest::addColumn<QString>("helpFile");
    QTest::addColumn<QStringList>("expected");

    // The eleven low bits, one for each button including Help. The same set without Help is
    // 0x03FF.
    const quint16 all = 0x07FF;
    QTest::newRow("empty set gives OK") << quint16(0) << 0 << QString() << QStringList{"OK"};
    QTest::newRow("Help alone without help gives OK")
        << TMsgDlgButtons(mbHelp).bits() << 0 << QString() << QStringList{"OK"};
    QTest::newRow("Help dropped without help") << (mbYes | mbHelp).bits() << 0 << QString()
                                               << QStringList{"Yes"};
    QTest::newRow("Help kept with a help context") << (mbYes | mbHelp).bits() << 7 << QString()
                                                   << QStringList{"Yes", "Help"};
    QTest::newRow("Help kept with a help file") << (mbYes | mbHelp).bits() << 0
                                                << QStringLiteral("quillon.hlp")
                                                << QStringList{"Yes", "Help"};
    QTest::newRow("bit order, not argument order")
        << TMsgDlgButtons{mbCancel, mbNo, mbYes}.bits() << 0 << QString()
        << QStringList{"Yes", "No", "Cancel"};
    // The help context of 1 is what keeps Help in this row; the next row passes the same bits with
    // 0 and loses it.
    QTest::newRow("all eleven") << all << 1 << QString()
                                << QStringList{"Yes", "No", "OK", "Cancel", "Abort", "Retry", "Ignore",
                                               "All", "NoToAll", "YesToAll", "Help"};
    QTest::newRow("all but Help without help") << all << 0 << QString()
                                               << QStringList{"Yes", "No", "OK", "Cancel", "Abort",
                                                              "Retry", "Ignore", "All", "NoToAll",
                                                              "YesToAll"};
}

void TestMessageDialog::buttonSets()
{
    QFETCH(quint16, buttons);
    QFETCH(int, helpContext);
    QFETCH(QString, helpFile);
    QFETCH(QStringList, expected);

    QStringList shown;
    QList<int> lefts;
    // Names and positions are copied out while the dialog is up, because the test has no pointer
    // to it once ShowMessageDialog has returned. The comparisons come after that call.
    answerModal([&](TMessageForm* dialog) {
        shown = names(dialog->Buttons);
        for (const QPushButton* b : dialog->Buttons)
            lefts << b->x();
        // Catches a push button that is a child of the dialog but missing from Buttons, which the
        // comparison of names could not see.
        QCOMPARE(dialog->findChildren<QPushButton*>().size(), dialog->Buttons.size());
        dialog->close();
    });
    const int result = ShowMessageDialog(QStringLiteral("Текст"), mtInformation,
                                         TMsgDlgButtons::fromBits(buttons), helpContext, -1, -1, helpFile);
    // The close box gives mrCancel for every row, including the sets that have no Cancel button.
    QCOMPARE(result, int(mrCancel));
    QCOMPARE(shown, expected);
    // Starts at 1 to compare neighbours, so a dialog with a single button passes without a
    // comparison.
    for (int i = 1; i < lefts.size(); ++i)
        QVERIFY2(lefts[i] > lefts[i - 1], "buttons must run left to right in bit order");
}

void TestMessageDialog::captionsAndResults_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<int>("result");

    // The captions keep the ampersand that marks the mnemonic letter. The results are written as
    // plain numbers, so renumbering the result constants would fail here.
    QTest::newRow("Yes") << int(mbYes) << "Yes" << QStringLiteral("&Да") << 6;
    QTest::newRow("No") << int(mbNo) << "No" << QStringLiteral("&Нет") << 7;
    QTest::newRow("OK") << int(mbOK) << "OK" << QStringLiteral("&ОК") << 1;
    QTest::newRow("Cancel") << int(mbCancel) << "Cancel" << QStringLiteral("О&тмена") << 2;
    QTest::newRow("Abort") << int(mbAbort) << "Abort" << QStringLiteral("П&рервать") << 3;
    QTest::newRow("Retry") << int(mbRetry) << "Retry" << QStringLiteral("По&вторить") << 4;
    QTest::newRow("Ignore") << int(mbIgnore) << "Ignore" << QStringLiteral("&Пропустить") << 5;
    QTest::newRow("All") << int(mbAll) << "All" << QStringLiteral("&Все") << 8;
    QTest::newRow("NoToAll") << int(mbNoToAll) << "NoToAll" << QStringLiteral("Н&ет для всех") << 9;
    QTest::newRow("YesToAll") << int(mbYesToAll) << "YesToAll" << QStringLiteral("Д&а для всех") << 10;
}

void TestMessageDialog::captionsAndResults()
{
    QFETCH(int, button);
    QFETCH(QString, name);
    QFETCH(QString, caption);
    QFETCH(int, result);

    // The three lookup functions are checked first, then the same name, caption and result are
    // checked again through a real button, which shows that the dialog agrees with them.
    const auto which = static_cast<TMsgDlgBtn>(button);
    QCOMPARE(MsgDlgButtonName(which), name);
    QCOMPARE(MsgDlgCaption(which), caption);
    QCOMPARE(MsgDlgResult(which), result);

    // Among neighbours, so a click on the wrong one would show.
    const TMsgDlgButtons set = TMsgDlgButtons::fromBits(0x03FF);
    // The button is found by object name and its text is compared with the ampersand still in it.
    // The click ends the dialog, so the helper has nothing left to close.
    answerModal([&](TMessageForm* dialog) {
        auto* target = dialog->findChild<QPushButton*>(name);
        QVERIFY(target);
        QCOMPARE(target->text(), caption);
        QTest::mouseClick(target, Qt::LeftButton);
    });
    QCOMPARE(ShowMessageDialog(QStringLiteral("Текст"), mtConfirmation, set), result);
}

void TestMessageDialog::keysAndCloseBox_data()
{
    QTest::addColumn<quint16>("buttons");
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("expected");

    const quint16 yesCancel = (mbYes | mbCancel).bits();
    const quint16 ok = TMsgDlgButtons(mbOK).bits();
    const quint16 yesNo = (mbYes | mbNo).bits();
    QTest::newRow("Yes+Cancel, Enter") << yesCancel << "enter" << 6;
    QTest::newRow("Yes+Cancel, keypad Enter") << yesCancel << "keypad-enter" << 6;
    QTest::newRow("Yes+Cancel, Esc") << yesCancel << "esc" << 2;
    QTest::newRow("Yes+Cancel, close box") << yesCancel << "close" << 2;
    QTest::newRow("Yes+Cancel, Alt+letter of Cancel") << yesCancel << "alt-cancel" << 2;
    QTest::newRow("OK, Enter") << ok << "enter" << 1;
    // Esc and the close box differ when OK is the single button: Esc gives the result of OK, 1,
    // while the close box gives 2 although the set has no Cancel.
    QTest::newRow("OK, Esc") << ok << "esc" << 1;
    QTest::newRow("OK, close box") << ok << "close" << 2;
    // Without a Cancel button Esc falls to No, result 7, while the close box in the next row still
    // gives 2.
    QTest::newRow("Yes+No, Esc gives No") << yesNo << "esc" << 7;
    QTest::newRow("Yes+No, close box") << yesNo << "close" << 2;
    // Enter presses the default button, not the focused first one.
    const quint16 yesNoOk = TMsgDlgButtons{mbYes, mbNo, mbOK}.bits();
    const quint16 abortRetryIgnore = TMsgDlgButtons{mbAbort, mbRetry, mbIgnore}.bits();
    const quint16 noCancel = TMsgDlgButtons{mbNo, mbCancel}.bits();
    QTest::newRow("Yes+No+OK, Enter gives OK") << yesNoOk << "enter" << 1;
    QTest::newRow("Yes+No+OK, keypad Enter gives OK") << yesNoOk << "keypad-enter" << 1;
    QTest::newRow("Abort+Retry+Ignore, Enter gives Retry") << abortRetryIgnore << "enter" << 4;
    QTest::newRow("Abort+Retry+Ignore, keypad Enter gives Retry") << abortRetryIgnore << "keypad-enter" << 4;
    QTest::newRow("Yes+Cancel, Tab to Cancel, Enter gives Yes") << yesCancel << "tab-enter" << 6;
    // The key leaves the dialog visible, so answerModal ends it and kLeftOpen comes back as the
    // result. Any other number would mean that Enter had pressed something.
    QTest::newRow("No+Cancel (no default), Enter does nothing") << noCancel << "enter" << kLeftOpen;
}

void TestMessageDialog::keysAndCloseBox()
{
    QFETCH(quint16, buttons);
    QFETCH(QString, action);
    QFETCH(int, expected);

    bool focusOnFirst = false;
    answerModal([&](TMessageForm* dialog) {
        // Read before any key is sent, since Tab moves the focus and the other actions may end the
        // dialog. The value is checked after ShowMessageDialog has returned.
        focusOnFirst = dialog->focusWidget() == dialog->Buttons.first();
        if (action == "enter")
            QTest::keyClick(keyTarget(dialog), Qt::Key_Return);
        else if (action == "keypad-enter")
            QTest::keyClick(keyTarget(dialog), Qt::Key_Enter, Qt::KeypadModifier);
        else if (action == "tab-enter") {
            QTest::keyClick(keyTarget(dialog), Qt::Key_Tab);
            // Proves that Tab moved the focus; otherwise the row would only repeat the plain Enter
            // case. The expected result is still 6, from the default button Yes.
            QVERIFY(dialog->focusWidget() != dialog->Buttons.first());
            QTest::keyClick(keyTarget(dialog), Qt::Key_Return);
        }
        else if (action == "esc")
            QTest::keyClick(keyTarget(dialog), Qt::Key_Escape);
        else if (action == "alt-cancel") {
            // Mnemonics work in the active window only.
            dialog->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(dialog));
            // The key code is the Cyrillic capital letter and the text its small form, as a
            // Russian layout reports them. It is the letter after the ampersand in the caption of
            // Cancel, so Alt with it triggers that button.
            QTest::sendKeyEvent(QTest::Click, keyTarget(dialog), Qt::Key(QChar(u'Т').unicode()), QStringLiteral("т"),
                                    Qt::AltModifier);
            // The button animates its press before it clicks.
            QTRY_VERIFY(!dialog->isVisible());
        } else
            dialog->close();
    });
    QCOMPARE(ShowMessageDialog(kResetAll, mtConfirmation, TMsgDlgButtons::fromBits(buttons)), expected);
    QVERIFY2(focusOnFirst, "the first button must have the focus when the dialog opens");
}

void TestMessageDialog::defaultAndCancelButtons_data()
{
    QTest::addColumn<quint16>("buttons");
    QTest::addColumn<QString>("defaultName");
    QTest::addColumn<QString>("escResult");   // what Esc gives, "open" when it does nothing

    QTest::newRow("OK beats Yes") << TMsgDlgButtons{mbYes, mbOK}.bits() << "OK" << "1";
    QTest::newRow("Yes without OK") << TMsgDlgButtons{mbYes, mbNo, mbCancel}.bits() << "Yes" << "2";
    QTest::newRow("Retry without OK and Yes") << TMsgDlgButtons{mbAbort, mbRetry, mbIgnore}.bits()
                                              << "Retry" << "open";
    // An empty default name equals no button's object name, so the loop in the test then requires
    // isDefault to be false for every button in the set.
    QTest::newRow("Cancel beats No") << TMsgDlgButtons{mbNo, mbCancel}.bits() << "" << "2";
    QTest::newRow("no default, no cancel") << TMsgDlgButtons{mbAll, mbIgnore}.bits() << "" << "open";
}

void TestMessageDialog::defaultAndCancelButtons()
{
    QFETCH(quint16, buttons);
    QFETCH(QString, defaultName);
    QFETCH(QString, escResult);

    // Which button is the default can be read from a dialog that is built but not shown. The test
    // owns the returned form and deletes it through the unique_ptr.
    std::unique_ptr<TMessageForm> built(
        BuildMessageDialog(QStringLiteral("Текст"), mtWarning, TMsgDlgButtons::fromBits(buttons)));
    for (const QPushButton* b : built->Buttons)
        QCOMPARE(b->isDefault(), b->objectName() == defaultName);

    bool stillOpenAfterEsc = false;
    answerModal([&](TMessageForm* dialog) {
        QTest::keyClick(dialog, Qt::Key_Escape);
        stillOpenAfterEsc = dialog->isVisible();
        // Closing here makes the result mrCancel. Without it answerModal would end the dialog with
        // kLeftOpen, and the check of the close box result below would fail.
        if (stillOpenAfterEsc)
            dialog->close();
    });
    const int result = ShowMessageDialog(QStringLiteral("Текст"), mtWarning, TMsgDlgButtons::fromBits(buttons));
    // Both branches check the visibility noted straight after Esc as well as the result, because a
    // result of 2 alone could come from Cancel or from the close box.
    if (escResult == "open") {
        QVERIFY(stillOpenAfterEsc);
        QCOMPARE(result, int(mrCancel));   // from the close box
    } else {
        QVERIFY(!stillOpenAfterEsc);
        QCOMPARE(result, escResult.toInt());
    }
}

void TestMessageDialog::helpButtonKeepsDialogOpen()
{
    QList<QVariantList> requests;
    bool openAfterHelp = false;
    answerModal([&](TMessageForm* dialog) {
        QSignalSpy spy(dialog, &TMessageForm::helpRequested);
        QTest::mouseClick(dialog->findChild<QPushButton*>("Help"), Qt::LeftButton);
        // The spy lives inside the lambda, so its recorded calls are copied out before it is
        // destroyed.
        requests = spy;
        openAfterHelp = dialog->isVisible();
        QTest::mouseClick(dialog->findChild<QPushButton*>("OK"), Qt::LeftButton);
    });
    // The result has to come from the second click, on OK; a Help button that ended the dialog
    // would give another value and leave openAfterHelp false.
    QCOMPARE(ShowMessageDialog(QStringLiteral("Текст"), mtInformation, mbOK | mbHelp, 42, -1, -1,
                               QStringLiteral("quillon.hlp")),
             int(mrOk));
    QVERIFY(openAfterHelp);
    // Must stay ahead of the two lines below: when the count is wrong QCOMPARE returns, so
    // requests[0] is not read from an empty list.
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests[0][0].toInt(), 42);
    QCOMPARE(requests[0][1].toString(), QStringLiteral("quillon.hlp"));
}

void TestMessageDialog::kindsGiveTitleAndIcon_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("icon");

    QTest::newRow("warning") << int(mtWarning) << QStringLiteral("Внимание") << true;
    QTest::newRow("error") << int(mtError) << QStringLiteral("Ошибка") << true;
    QTest::newRow("information") << int(mtInformation) << QStringLiteral("Уведомление") << true;
    QTest::newRow("confirmation") << int(mtConfirmation) << QStringLiteral("Подтверждение") << true;
    QTest::newRow("custom") << int(mtCustom) << QStringLiteral("Quillon") << false;
    // The kind travels as an int, so a row can hold 9, which is none of the kinds in the rows
    // above, and the test casts it to the enum.
    QTest::newRow("unknown kind is taken as custom") << 9 << QStringLiteral("Quillon") << false;
}

void TestMessageDialog::kindsGiveTitleAndIcon()
{
    QFETCH(int, kind);
    QFETCH(QString, title);
    QFETCH(bool, icon);

    std::unique_ptr<TMessageForm> dialog(
        BuildMessageDialog(QStringLiteral("Текст"), static_cast<TMsgDlgType>(kind), mbOK));
    QCOMPARE(dialog->windowTitle(), title);
    // Image is null exactly when the kind has no icon, and the child named "Image" must be absent
    // in the same cases.
    QCOMPARE(dialog->Image != nullptr, icon);
    QCOMPARE(dialog->findChild<QLabel*>("Image") != nullptr, icon);
    QCOMPARE(dialog->findChild<QLabel*>("Message"), dialog->Message);

    const QFontMetrics fm(QApplication::font("QMessageBox"));
    const msgdlg::Metrics m = msgdlg::MetricsFor(averageCharWidth(fm), fm.height());
    // The copied text begins with a divider line, so section 1, counted from 0, is the title line.
    QCOMPARE(dialog->DialogText().section(QStringLiteral("\r\n"), 1, 1), title);
    if (icon) {
        // The icon is a 32 pixel square at the top left margins, and the message starts one
        // spacing to its right. With a character size of 6 x 13 that puts the message at 12 + 15 +
        // 32 = 59, or at 12 without an icon.
        QCOMPARE(dialog->Image->geometry(), QRect(m.horzMargin, m.vertMargin, 32, 32));
        QVERIFY(!dialog->Image->pixmap().isNull());
        QCOMPARE(dialog->Message->x(), m.horzMargin + m.horzSpacing + 32);
    } else {
        QCOMPARE(dialog->Message->x(), m.horzMargin);
    }
    QCOMPARE(dialog->Message->y(), m.vertMargin);
}

void TestMessageDialog::position_data()
{
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");

    // A negative coordinate means centred, separately for each axis, so one can be given and the
    // other left out. The row with -5 shows that -1 is not special, and the row with 0 that zero
    // is a real position.
    QTest::newRow("centred") << -1 << -1;
    QTest::newRow("left given") << 10 << -1;
    QTest::newRow("top given") << -5 << 20;
    QTest::newRow("both given") << 0 << 0;
}

void TestMessageDialog::position()
{
    QFETCH(int, x);
    QFETCH(int, y);

    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QPoint at;
    QSize size;
    answerModal([&](TMessageForm* dialog) {
        at = dialog->pos();
        size = dialog->size();
        dialog->close();
    });
    ShowMessageDialog(kResetAll, mtConfirmation, mbYes | mbCancel, 0, x, y, QString());
    // The two halves are taken separately, which matters for odd sizes: 800 / 2 - 301 / 2 is 400 -
    // 150 = 250, while (800 - 301) / 2 would give 249.
    const int centredLeft = screen.width() / 2 - size.width() / 2;
    const int centredTop = screen.height() / 2 - size.height() / 2;
    QCOMPARE(at.x(), x >= 0 ? x : centredLeft);
    QCOMPARE(at.y(), y >= 0 ? y : centredTop);
}

void TestMessageDialog::copyResetConfirmation_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("text");

    QTest::newRow("Latin layout") << int(Qt::Key_C) << QStringLiteral("c");
    // The same key under a Russian layout reports the Cyrillic letter Es.
    QTest::newRow("Russian layout") << int(QChar(u'С').unicode()) << QStringLiteral("с");
}

void TestMessageDialog::copyResetConfirmation()
{
    QFETCH(int, key);
    QFETCH(QString, text);

    // A known starting text keeps a copy left over from another test from passing as the result of
    // this one.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    bool openAfterCopy = false;
    answerModal([&](TMessageForm* dialog) {
        QTest::sendKeyEvent(QTest::Click, keyTarget(dialog), Qt::Key(key), text, Qt::ControlModifier);
        openAfterCopy = dialog->isVisible();
        dialog->close();
    });
    ShowMessageDialog(kResetAll, mtConfirmation, mbYes | mbCancel, 0, -1, -1, QString());

    // The button captions lose their ampersands and each is followed by three spaces, the last one
    // too. Lines end in carriage return and line feed, including the final divider.
    const QString expected = QStringLiteral(
        "---------------------------\r\n"
        "Подтверждение\r\n"
        "---------------------------\r\n"
        "Будет произведен сброс всех каналов. Подтвердите действие\r\n"
        "---------------------------\r\n"
        "Да   Отмена   \r\n"
        "---------------------------\r\n");
    QCOMPARE(QGuiApplication::clipboard()->text(), expected);
    QVERIFY(openAfterCopy);
}

void TestMessageDialog::copyCarriesLineBreaksAndCustomTitle()
{
    // The copy holds the message as given, its lone carriage return included.
    const QString message = QStringLiteral(
        "Будет произведен сброс всех настроек устройства. Подтвердите действие\r"
        "Сообщение потребуется перезаписать!");
    std::unique_ptr<TMessageForm> dialog(
        BuildMessageDialog(message, mtCustom, TMsgDlgButtons{mbAbort, mbRetry, mbIgnore}));
    // This dialog is not shown, so the key goes straight to the form instead of to a focused
    // button. The expected text has the application name as title, because the kind is custom.
    QTest::keyClick(dialog.get(), Qt::Key_C, Qt::ControlModifier);
    const QString divider = QStringLiteral("---------------------------\r\n");
    QCOMPARE(QGuiApplication::clipboard()->text(),
             divider + QStringLiteral("Quillon\r\n") + divider + message + QStringLiteral("\r\n") + divider
                 + QStringLiteral("Прервать   Повторить   Пропустить   \r\n") + divider);
}

void TestMessageDialog::otherKeysCopyNothing_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");

    // The rows surround the one accepted combination: Ctrl+C with an extra modifier, C without
    // Ctrl, and Ctrl with another letter.
    QTest::newRow("Ctrl+Shift+C") << int(Qt::Key_C) << int(Qt::ControlModifier | Qt::ShiftModifier);
    QTest::newRow("Ctrl+Alt+C") << int(Qt::Key_C) << int(Qt::ControlModifier | Qt::AltModifier);
    QTest::newRow("C alone") << int(Qt::Key_C) << int(Qt::NoModifier);
    QTest::newRow("Shift+C") << int(Qt::Key_C) << int(Qt::ShiftModifier);
    QTest::newRow("Ctrl+V") << int(Qt::Key_V) << int(Qt::ControlModifier);
}

void TestMessageDialog::otherKeysCopyNothing()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);

    QGuiApplication::clipboard()->setText(QStringLiteral("untouched"));
    answerModal([&](TMessageForm* dialog) {
        QTest::keyClick(keyTarget(dialog), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        dialog->close();
    });
    ShowMessageDialog(kResetAll, mtConfirmation, mbYes | mbCancel, 0, -1, -1, QString());
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("untouched"));
}

void TestMessageDialog::longMessageWraps()
{
    QString message;
    // Builds forty numbered words, 0 to 39, with a space after each; the trailing space is trimmed
    // below so that it doesn't count towards the width.
    for (int i = 0; i < 40; ++i)
        message += QStringLiteral("слово%1 ").arg(i);
    message = message.trimmed();
    const QFontMetrics fm(QApplication::font("QMessageBox"));
    const int halfScreen = QGuiApplication::primaryScreen()->geometry().width() / 2;
    // A precondition of the test: on a screen wide enough to hold the message in half its width
    // nothing would wrap, and the checks below would say nothing.
    QVERIFY2(fm.horizontalAdvance(message) > halfScreen, "the message must be wider than half the screen");

    std::unique_ptr<TMessageForm> dialog(BuildMessageDialog(message, mtInformation, mbOK));
    const QLabel* label = dialog->Message;
    QVERIFY(label->wordWrap());
    QVERIFY(label->width() <= halfScreen);
    // Half of halfScreen is a quarter of the screen, so this rejects a label that wraps far too
    // early.
    QVERIFY(label->width() > halfScreen / 2);
    const int lines = label->height() / fm.lineSpacing();
    QVERIFY2(lines >= 2, qPrintable(QString("%1 lines").arg(lines)));
    // Wrapped at word boundaries: the widest word fits, nothing is cut inside a word.
    QVERIFY(label->height() >= fm.boundingRect(QRect(0, 0, label->width(), 0), Qt::TextWordWrap, message).height());
    // The 200 pixels leave room for icon, spacing and margins beside the text. With a character
    // size of 7 x 16 these take 32 + 18 + 2 * 14 = 78.
    QVERIFY(dialog->width() <= halfScreen + 200);
}

void TestMessageDialog::carriageReturnStartsLine_data()
{
    QTest::addColumn<QString>("message");

    QTest::newRow("carriage return alone") << QStringLiteral("Первая строка\rВторая");
    QTest::newRow("carriage return and line feed") << QStringLiteral("Первая строка\r\nВторая");
    QTest::newRow("line feed alone") << QStringLiteral("Первая строка\nВторая");
}

void TestMessageDialog::carriageReturnStartsLine()
{
    QFETCH(QString, message);

    const QFontMetrics fm(QApplication::font("QMessageBox"));
    std::unique_ptr<TMessageForm> dialog(BuildMessageDialog(message, mtConfirmation, mbYes | mbCancel));
    const QLabel* label = dialog->Message;
    // The label is as wide as its longest line, here the first. If the carriage return did not
    // break the line, the width would be that of both parts together.
    QCOMPARE(label->width(), fm.horizontalAdvance(QStringLiteral("Первая строка")));
    QCOMPARE(label->height(), fm.boundingRect(QRect(0, 0, 1000, 0), 0, QStringLiteral("A\nB")).height());
    // Exactly two parts must remain, so a carriage return with a line feed counts as one break and
    // not as two with an empty line between, and no carriage return stays in the label's text.
    QCOMPARE(label->text().split(QLatin1Char('\n')),
             (QStringList{QStringLiteral("Первая строка"), QStringLiteral("Вторая")}));
}

void TestMessageDialog::rightToLeftMirrorsMessage()
{
    QGuiApplication::setLayoutDirection(Qt::RightToLeft);
    std::unique_ptr<TMessageForm> dialog(BuildMessageDialog(QStringLiteral("Текст"), mtError, mbOK));
    // The direction belongs to the whole application, so it is restored before the first check. A
    // failing QCOMPARE returns at once and would otherwise leave later tests mirrored.
    QGuiApplication::setLayoutDirection(Qt::LeftToRight);

    const QFontMetrics fm(QApplication::font("QMessageBox"));
    const msgdlg::Metrics m = msgdlg::MetricsFor(averageCharWidth(fm), fm.height());
    const int leftToRightLeft = m.horzMargin + m.horzSpacing + 32;
    // Mirroring measures the left-to-right offset from the right edge instead. In a dialog 300
    // wide, a message 100 wide with offset 59 lands at 300 - 59 - 100 = 141.
    QCOMPARE(dialog->Message->x(), dialog->width() - leftToRightLeft - dialog->Message->width());
}

void TestMessageDialog::mulDiv_data()
{
    QTest::addColumn<int>("a");
    QTest::addColumn<int>("b");
    QTest::addColumn<int>("c");
    QTest::addColumn<int>("expected");

    QTest::newRow("exact") << 8 << 6 << 4 << 12;
    QTest::newRow("below half rounds down") << 10 << 13 << 8 << 16;   // 16.25
    QTest::newRow("above half rounds up") << 14 << 13 << 8 << 23;    // 22.75
    QTest::newRow("half rounds up") << 10 << 7 << 4 << 18;           // 17.5
    // The exact value is -17.5. Adding a half and truncating, which works for positive values,
    // would give -17.
    QTest::newRow("negative half away from zero") << -10 << 7 << 4 << -18;
    QTest::newRow("negative divisor") << 10 << 7 << -4 << -18;
    QTest::newRow("both negative") << -10 << 7 << -4 << 18;
    // The product, 6000000000, does not fit in 32 bits although the result does, so the
    // multiplication needs a wider type.
    QTest::newRow("large product") << 2000000000 << 3 << 4 << 1500000000;
    // Division by zero is answered with -1, which a caller can't tell from a true result of -1.
    QTest::newRow("zero divisor") << 5 << 5 << 0 << -1;
}

void TestMessageDialog::mulDiv()
{
    QFETCH(int, a);
    QFETCH(int, b);
    QFETCH(int, c);
    QFETCH(int, expected);
    QCOMPARE(msgdlg::MulDiv(a, b, c), expected);
}

void TestMessageDialog::metrics_data()
{
    QTest::addColumn<int>("cx");
    QTest::addColumn<int>("cy");
    QTest::addColumn<QList<int>>("expected");   // margins h/v, spacing h/v, button w/h, button spacing

    // The values fit cx * 8 / 4 = 12, cy * 8 / 8 = 13, cx * 10 / 4 = 15, cy * 10 / 8 = 16.25, cx *
    // 50 / 4 = 75, cy * 14 / 8 = 22.75 and cx * 4 / 4 = 6, rounded as MulDiv does.
    QTest::newRow("6 x 13") << 6 << 13 << QList<int>{12, 13, 15, 16, 75, 23, 6};
    // Covers the halves that round up: 10 * 7 / 4 is 17.5 and becomes 18, and 50 * 7 / 4 is 87.5
    // and becomes 88.
    QTest::newRow("7 x 16") << 7 << 16 << QList<int>{14, 16, 18, 20, 88, 28, 7};
    QTest::newRow("5 x 11") << 5 << 11 << QList<int>{10, 11, 13, 14, 63, 19, 5};
}

void TestMessageDialog::metrics()
{
    QFETCH(int, cx);
    QFETCH(int, cy);
    QFETCH(QList<int>, expected);

    const msgdlg::Metrics m = msgdlg::MetricsFor(cx, cy);
    // The fields must stand in the order of the expected list. The extra parentheses keep the
    // commas inside the braces from being read as separators of macro arguments.
    QCOMPARE((QList<int>{m.horzMargin, m.vertMargin, m.horzSpacing, m.vertSpacing, m.buttonWidth,
                         m.buttonHeight, m.buttonSpacing}),
             expected);
}

void TestMessageDialog::layoutFollowsMeasuredFont_data()
{
    QTest::addColumn<int>("pixelSize");
    QTest::addColumn<int>("kind");
    QTest::addColumn<quint16>("buttons");

    // A pixel size of 0 means that the test leaves the application's dialog font as it is.
    QTest::newRow("default font, confirmation") << 0 << int(mtConfirmation) << (mbYes | mbCancel).bits();
    QTest::newRow("large font, error") << 24 << int(mtError) << TMsgDlgButtons(mbOK).bits();
    QTest::newRow("small font, custom, three buttons")
        << 9 << int(mtCustom) << TMsgDlgButtons{mbAbort, mbRetry, mbIgnore}.bits();
}

void TestMessageDialog::layoutFollowsMeasuredFont()
{
    QFETCH(int, pixelSize);
    QFETCH(int, kind);
    QFETCH(quint16, buttons);

    const QFont saved = QApplication::font("QMessageBox");
    if (pixelSize > 0) {
        QFont font = saved;
        font.setPixelSize(pixelSize);
        QApplication::setFont(font, "QMessageBox");
    }
    const QFont font = QApplication::font("QMessageBox");
    std::unique_ptr<TMessageForm> dialog(
        BuildMessageDialog(kResetAll, static_cast<TMsgDlgType>(kind), TMsgDlgButtons::fromBits(buttons)));
    // The font is set for the whole application, so it is put back as soon as the dialog is built,
    // before a failing check can leave the test. The dialog must keep the font it was built with,
    // which the comparison below confirms.
    QApplication::setFont(saved, "QMessageBox");

    const QFontMetrics fm(font);
    QCOMPARE(dialog->font(), font);
    const msgdlg::Metrics m = msgdlg::MetricsFor(averageCharWidth(fm), fm.height());
    const bool icon = kind != mtCustom;

    // Works out the common button width: the standard width or the widest cached caption,
    // whichever is larger. The caption widths are read from the cache and not measured in this
    // font, because an earlier test may have filled them with another one.
    int width = m.buttonWidth;
    for (const QPushButton* b : dialog->Buttons) {
        // A button's place in this list is its enumerator value, from Yes at 0 to Help at 10, so
        // the list must stay in the order of the enum.
        const auto which = static_cast<TMsgDlgBtn>(QStringList{"Yes", "No", "OK", "Cancel", "Abort", "Retry",
                                                               "Ignore", "All", "NoToAll", "YesToAll", "Help"}
                                                       .indexOf(b->objectName()));
        // A width of 0 stands for a caption not measured yet, so building the dialog must have
        // filled the entry of every button it shows.
        QVERIFY(msgdlg::CachedCaptionWidth(which) > 0);
        width = std::max(width, msgdlg::CachedCaptionWidth(which));
    }
    const int count = dialog->Buttons.size();
    // There is one gap fewer than there are buttons: two buttons 75 wide with a gap of 6 take 156.
    const int groupWidth = width * count + m.buttonSpacing * (count - 1);
    // Half the screen is the wrapping limit, and the measured rectangle may be narrower. Its size
    // must equal the size of the message label.
    const QRect text = fm.boundingRect(QRect(0, 0, QGuiApplication::primaryScreen()->geometry().width() / 2, 0),
                                       Qt::TextWordWrap | Qt::TextExpandTabs, kResetAll);
    const int iconTextWidth = text.width() + (icon ? m.horzSpacing + 32 : 0);
    // An icon makes the upper area at least 32 high, even when the text is lower than that.
    const int iconTextHeight = icon ? std::max(text.height(), 32) : text.height();
    const int clientWidth = std::max(iconTextWidth, groupWidth) + 2 * m.horzMargin;

    // For a character size of 6 x 13 and a text no higher than the icon, the height is 32 + 23 +
    // 16 + 2 * 13 = 97.
    QCOMPARE(dialog->size(),
             QSize(clientWidth, iconTextHeight + m.buttonHeight + m.vertSpacing + 2 * m.vertMargin));
    QCOMPARE(dialog->Message->size(), text.size());
    // The row of buttons is centred as a group. In a client width of 400, two buttons 75 wide with
    // a gap of 6 start at (400 - 156) / 2 = 122 and 122 + 81 = 203.
    int x = (clientWidth - groupWidth) / 2;
    for (const QPushButton* b : dialog->Buttons) {
        QCOMPARE(b->geometry(), QRect(x, iconTextHeight + m.vertMargin + m.vertSpacing, width, m.buttonHeight));
        x += width + m.buttonSpacing;
    }
}

// Builds the same pair of buttons in a 30 pixel font and then in an 8 pixel one. The cache
// outlives both dialogs, so the widths measured here also hold for the tests that run later in
// this process.
void TestMessageDialog::captionWidthIsMeasuredOncePerRun()
{
    // No dialog has placed "Нет для всех" yet, so it is measured here first.
    QCOMPARE(msgdlg::CachedCaptionWidth(mbNoToAll), 0);

    const QFont saved = QApplication::font("QMessageBox");
    QFont large = saved;
    large.setPixelSize(30);
    QApplication::setFont(large, "QMessageBox");
    std::unique_ptr<TMessageForm> first(BuildMessageDialog(QStringLiteral("Текст"), mtCustom, mbNoToAll | mbOK));
    // The caption is measured without its ampersand, and 8 pixels are added to the text width.
    const int measured = QFontMetrics(large).horizontalAdvance(QStringLiteral("Нет для всех")) + 8;
    QCOMPARE(msgdlg::CachedCaptionWidth(mbNoToAll), measured);

    QFont small = saved;
    small.setPixelSize(8);
    QApplication::setFont(small, "QMessageBox");
    std::unique_ptr<TMessageForm> second(BuildMessageDialog(QStringLiteral("Текст"), mtCustom, mbNoToAll | mbOK));
    QApplication::setFont(saved, "QMessageBox");

    // The width measured in the large font stays, and every button takes it.
    QCOMPARE(msgdlg::CachedCaptionWidth(mbNoToAll), measured);
    // Covers OK as well as the button with the long caption: the buttons of a dialog share one
    // width, taken from the widest, even though the small font would need less.
    for (const QPushButton* b : second->Buttons)
        QCOMPARE(b->width(), measured);
}

// Supplies main with a QApplication, which the widgets need. The moc file is included after it
// because the Q_OBJECT class is defined in this source and not in a header.
QTEST_MAIN(TestMessageDialog)
#include "tst_message_dialog.moc"
