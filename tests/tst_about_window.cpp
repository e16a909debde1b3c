// The About window: its texts and places, the two links (addresses from the
// build settings, opened through the replaceable opener, window left open)
// and a second opening showing the same window unchanged.

#include "main_form_fixture.h"
#include "ui/formAbout.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

// Has to be called before the exec() it is meant for. exec() returns only after the dialog closes,
// so the answer runs inside that loop and must end it itself, or the test never goes on. Callers
// capture their locals by reference, which works because exec() finishes in the same scope.
void answerModal(std::function<void(QDialog*)> answer)
{
    // The function is moved into the lambda because the parameter is gone when answerModal
    // returns, while the lambda runs later, from within exec().
    AnswerNextModal([answer = std::move(answer)](QWidget* modal) {
        auto* dialog = qobject_cast<QDialog*>(modal);
        QVERIFY(dialog);
        answer(dialog);
    });
}

} // namespace

// QTest runs init() and cleanup() around each test function, and around each data row where there
// are rows, so no test sees addresses opened by an earlier one. Each test builds its own TForm2.
// The tests that need the window on screen run it through exec() with an answer set beforehand.
class TestAboutWindow : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void buildSettings();
    void window();
    void labels_data();
    void labels();
    void textsFitTheirPlaces();
    void picture();
    void linkClickOpensAddress_data();
    void linkClickOpensAddress();
    void shownTwiceUnchanged();
    void keysButtonAndCloseBoxClose_data();
    void keysButtonAndCloseBoxClose();

private:
    // The addresses handed to the replacement opener since init(), in the order of the clicks.
    QList<QUrl> opened_;
    // The opener found by init(). TForm2::OpenUrl is shared by all forms, so the value must be
    // kept and put back rather than dropped.
    TForm2::UrlOpener savedOpener_;
};

void TestAboutWindow::init()
{
    opened_.clear();
    savedOpener_ = TForm2::OpenUrl;
    // Clicks are recorded here, and no browser starts. The lambda holds this pointer, so it must
    // not stay installed after the test object is gone; cleanup() takes it out.
    TForm2::OpenUrl = [this](const QUrl& url) { opened_ << url; };
}

// QTest calls this after a failed check too, so the replacement does not outlast its test.
void TestAboutWindow::cleanup()
{
    TForm2::OpenUrl = savedOpener_;
}

// Checks the values that the build puts into the program, because the later tests only compare the
// labels with these same functions and would accept an empty or malformed setting.
void TestAboutWindow::buildSettings()
{
    QVERIFY(!MakerLegalName().trimmed().isEmpty());
    for (const QString& address : {MakerSiteUrl(), DevicePageUrl()}) {
        // StrictMode refuses a malformed address, where the default tolerant mode would try to
        // repair it and hide the mistake.
        const QUrl url(address, QUrl::StrictMode);
        QVERIFY2(url.isValid() && !url.isRelative(), qPrintable(address));
        QVERIFY2(url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"),
                 qPrintable(address));
    }
    // If both addresses were the same, the click test could not notice that the two links had been
    // exchanged.
    QVERIFY(MakerSiteUrl() != DevicePageUrl());
}

void TestAboutWindow::window()
{
    TForm2 form;
    QCOMPARE(form.windowTitle(), QStringLiteral("О программе"));
    QCOMPARE(form.size(), QSize(540, 205));
    // Equal limits mean that the user cannot resize the window, which the fixed label places rely
    // on.
    QCOMPARE(form.minimumSize(), form.maximumSize());
    const Qt::WindowFlags flags = form.windowFlags();
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(flags & Qt::WindowSystemMenuHint);
    QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    // Building the form must not show it; only exec() does.
    QVERIFY(!form.isVisible());

    QCOMPARE(form.Panel1->objectName(), QStringLiteral("Panel1"));
    QCOMPARE(form.Panel1->geometry(), form.rect());

    // The position is taken while the window is open and compared only after exec(). The expected
    // place centres 540 by 205 on the whole screen with integer division: on 1920 by 1080 it is x
    // = 690 and y = 437.
    QPoint at;
    answerModal([&](QDialog* dialog) {
        at = dialog->pos();
        dialog->close();
    });
    form.exec();
    // This is geometry(), not availableGeometry(), so a taskbar does not move the expected centre.
    const QRect desktop = QGuiApplication::primaryScreen()->geometry();
    QCOMPARE(at, QPoint((desktop.width() - 540) / 2, (desktop.height() - 205) / 2));
}

void TestAboutWindow::labels_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QPoint>("place");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<int>("pixelSize");
    // True for the two addresses. It decides three expectations in labels(): underline, hand
    // cursor and navy colour.
    QTest::addColumn<bool>("link");

    QTest::newRow("legal name") << "Label1" << QPoint(80, 8) << MakerLegalName() << true
                                << 13 << false;
    QTest::newRow("maker") << "Label2" << QPoint(200, 32) << QStringLiteral("Brantel") << true << 19 << false;
    QTest::newRow("version") << "Label3" << QPoint(72, 88)
                             << QStringLiteral("Версия программы:                      v2.0") << true << 10
                             << false;
    QTest::newRow("site caption") << "Label4" << QPoint(72, 112) << QStringLiteral("Сайт производителя") << true
                                  << 10 << false;
    QTest::newRow("device caption") << "Label5" << QPoint(72, 136) << QStringLiteral("Информация об устройстве")
                                    << true << 10 << false;
    QTest::newRow("site link") << "Label6" << QPoint(248, 112) << MakerSiteUrl() << false
                               << 10 << true;
    QTest::newRow("device link") << "Label7" << QPoint(248, 136) << DevicePageUrl()
                                 << false << 10 << true;
}

void TestAboutWindow::labels()
{
    QFETCH(QString, name);
    QFETCH(QPoint, place);
    QFETCH(QString, text);
    QFETCH(bool, bold);
    QFETCH(int, pixelSize);
    QFETCH(bool, link);

    TForm2 form;
    // The lookup goes by object name, so the names in the rows must match the objectName of each
    // label. A renamed label fails at the next line instead of crashing.
    auto* label = form.Panel1->findChild<QLabel*>(name);
    QVERIFY(label);
    QCOMPARE(label->pos(), place);
    QCOMPARE(label->text(), text);
    QCOMPARE(label->font().bold(), bold);
    QCOMPARE(label->font().pixelSize(), pixelSize);
    QCOMPARE(label->font().underline(), link);
    QCOMPARE(label->cursor().shape(), link ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // Label2 is navy without being a link, so colour alone does not mark a link.
    const bool navy = link || name == "Label2";
    // Comparing the outcome with navy checks both directions: a link that lost its colour fails,
    // and so does a plain caption that gained it.
    QCOMPARE(label->palette().color(QPalette::WindowText) == QColor(0, 0, 0x80), navy);
}

void TestAboutWindow::textsFitTheirPlaces()
{
    TForm2 form;
    const QList<QLabel*> labels{form.Label1, form.Label2, form.Label3, form.Label4,
                                form.Label5, form.Label6, form.Label7};
    for (const QLabel* label : labels) {
        // Measured with the font the label really uses and without wrapping, so a font substituted
        // on another machine is caught here if it runs wider or taller.
        const QSize needed = QFontMetrics(label->font()).size(0, label->text());
        QVERIFY2(label->width() >= needed.width() && label->height() >= needed.height(),
                 qPrintable(label->objectName() + " is clipped"));
        // A label's geometry is given in its parent's coordinates, hence the comparison with
        // Panel1's own rect, which starts at 0, 0.
        QVERIFY2(form.Panel1->rect().contains(label->geometry()),
                 qPrintable(label->objectName() + " runs out of the window"));
    }
    // The captions end clear of their links.
    QVERIFY(form.Label4->geometry().right() + 4 < form.Label6->x());
    // right() is the last column inside the label, x + width - 1. With the link at x = 248 the
    // caption may end at 243 at most, which leaves four free columns, 244 to 247.
    QVERIFY(form.Label5->geometry().right() + 4 < form.Label7->x());
    // The legal name stays clear of the maker's name below it.
    QVERIFY(form.Label1->geometry().bottom() < form.Label2->y());
}

void TestAboutWindow::picture()
{
    TForm2 form;
    QCOMPARE(form.Image1->objectName(), QStringLiteral("Image1"));
    QCOMPARE(form.Image1->geometry(), QRect(16, 8, 57, 57));
    const QPixmap shown = form.Image1->pixmap();
    QCOMPARE(shown.size(), QSize(57, 57));

    // The icon is drawn apart from the label because its transparency can be counted pixel by
    // pixel here. It measures 48 by 48, while the pixmap in the label must fill 57 by 57.
    const QImage drawn = TForm2::DrawDeviceIcon().toImage();
    QCOMPARE(drawn.size(), QSize(48, 48));
    // Counts pixels with any opacity, so half-transparent edges count as painted. Of 2304 pixels,
    // more than 576 and fewer than 2304 must be painted.
    int painted = 0;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x)
            painted += qAlpha(drawn.pixel(x, y)) > 0;
    QVERIFY2(painted > 48 * 48 / 4, "the picture is nearly empty");
    QVERIFY2(painted < 48 * 48, "the picture should stand on a transparent ground");
}

void TestAboutWindow::linkClickOpensAddress_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("address");

    QTest::newRow("maker's site") << "Label6" << MakerSiteUrl();
    QTest::newRow("device page") << "Label7" << DevicePageUrl();
}

void TestAboutWindow::linkClickOpensAddress()
{
    QFETCH(QString, name);
    QFETCH(QString, address);

    TForm2 form;
    bool openAfterClick = false;
    // Starts at a value that is neither Rejected (0) nor Accepted (1), so the later check cannot
    // pass by accident.
    int result = -1;
    answerModal([&](QDialog* dialog) {
        QTest::mouseClick(dialog->findChild<QLabel*>(name), Qt::LeftButton);
        // Read between the click and close(), the only moment that tells whether the link itself
        // closed the window.
        openAfterClick = dialog->isVisible();
        // A click on a plain caption opens nothing.
        QTest::mouseClick(dialog->findChild<QLabel*>("Label4"), Qt::LeftButton);
        dialog->close();
    });
    result = form.exec();
    QVERIFY(openAfterClick);
    QCOMPARE(result, int(QDialog::Rejected));
    // One exact list covers three things: the right address, a single opening per click, and
    // nothing from the click on Label4.
    QCOMPARE(opened_, QList<QUrl>{QUrl(address)});
    // Two empty QUrls compare equal, so the list check alone would not prove that a usable address
    // was opened.
    QVERIFY(QUrl(address).isValid());
}

void TestAboutWindow::shownTwiceUnchanged()
{
    TForm2 form;
    QList<QImage> looks;
    QList<QList<QObject*>> children;
    for (int round = 0; round < 2; ++round) {
        answerModal([&](QDialog* dialog) {
            looks << dialog->grab().toImage();
            // The pointers are kept, so the later comparison demands the very same child objects
            // in the same order, not just equal looking ones.
            children << dialog->findChildren<QObject*>();
            // Only the first round clicks a link. The second picture therefore also shows whether
            // a visited link changes its look, and opened_ must end with one entry.
            if (round == 0)
                QTest::mouseClick(dialog->findChild<QLabel*>("Label7"), Qt::LeftButton);
            dialog->close();
        });
        form.exec();
    }
    QCOMPARE(looks.size(), 2);
    QCOMPARE(looks[1], looks[0]);
    QCOMPARE(children[1], children[0]);
    QCOMPARE(opened_.size(), 1);
}

void TestAboutWindow::keysButtonAndCloseBoxClose_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("closes");

    // Closed as any dialog is: Esc, Enter, its button, the close box.
    QTest::newRow("Esc") << "esc" << true;
    QTest::newRow("Return") << "return" << true;
    QTest::newRow("keypad Enter") << "enter" << true;
    QTest::newRow("close button") << "button" << true;
    QTest::newRow("close box") << "close" << true;
    QTest::newRow("another key") << "letter" << false;
}

// Performs one way of closing per row and notes whether the window survived it. The row with an
// ordinary letter is the counter-example, without which a window closing on any key would pass.
void TestAboutWindow::keysButtonAndCloseBoxClose()
{
    QFETCH(QString, action);
    QFETCH(bool, closes);

    TForm2 form;
    bool openAfterAction = false;
    answerModal([&](QDialog* dialog) {
        // Keys go to the widget with the focus, as typed keys would, because that widget may
        // handle Enter or Esc before the dialog does. Without a focus widget the dialog gets them.
        QWidget* target = dialog->focusWidget() ? dialog->focusWidget() : dialog;
        if (action == "esc")
            QTest::keyClick(target, Qt::Key_Escape);
        else if (action == "return")
            QTest::keyClick(target, Qt::Key_Return);
        else if (action == "enter")
            QTest::keyClick(target, Qt::Key_Enter, Qt::KeypadModifier);
        else if (action == "button")
            dialog->findChild<QPushButton*>("btnClose")->click();
        else if (action == "letter")
            QTest::keyClick(target, Qt::Key_A);
        else
            dialog->close();
        // Taken before done() below, which would hide the window and spoil the answer.
        openAfterAction = dialog->isVisible();
        if (openAfterAction)
            dialog->done(-1);   // ends the test's modal loop; no user can do this
    });
    const int result = form.exec();
    QCOMPARE(openAfterAction, !closes);
    // -1 comes only from the done() above, so this shows that the key did not end the dialog by
    // itself.
    if (!closes)
        QCOMPARE(result, -1);
    QVERIFY(!form.isVisible());
}

// The Q_OBJECT class stands in a .cpp file, so its generated moc code has to be included after the
// class, or the program does not link.
QTEST_MAIN(TestAboutWindow)
#include "tst_about_window.moc"
