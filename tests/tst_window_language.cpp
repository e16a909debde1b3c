// Every window and dialog in the language the suite is run in (ru or en,
// QUILLON_TEST_LANGUAGE), under the system locale of the other language:
// every caption fits its control and runs into no other, an English window
// has no Russian left in it and a Russian one no English (the debug log,
// which keeps its lines as written, aside). With
// QUILLON_SCREENSHOTS naming a folder, each window is saved there as a PNG
// (tools/window-screenshots.sh) for a person to look at.

#include "core/conversion/message_conversion.h"
#include "main_form_fixture.h"
#include "platform/language.h"
#include "system_locale.h"
#include "wav_builder.h"
#include "ui/CDialogs_1_0.h"
#include "ui/network_port_dialog.h"
#include "ui/add_settings.h"
#include "ui/file_chooser.h"
#include "ui/formAbout.h"
#include "ui/message_preview.h"
#include "ui/text_message_dialog.h"
#include "ui/profile_dialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QSet>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTreeView>
#include <QHeaderView>
#include <QtTest>

#include <cmath>
#include <sndfile.h>

namespace {
const QRegularExpression Cyrillic(QStringLiteral("[\\x{0400}-\\x{04FF}]"));
// An English word: two Latin letters or more.
const QRegularExpression LatinWord(QStringLiteral("[A-Za-z]{2,}"));
// What a Russian window writes in Latin letters all the same: names and
// abbreviations in capitals (FLASH, WAV, MPEG; "OK" is a word), file names'
// endings and patterns, addresses, and what the operator typed (quoted).
// The toolkit's own words, which the program shows as they are in either
// language: the standard boxes' titles and button, the integer
// conversion's error and the Port menu's "Auto".
const QRegularExpression NotEnglish(QStringLiteral(
    "Quillon|Brantel|\\b[A-Z][A-Z0-9]{2,}\\d*\\b|\\*?\\.[a-z0-9]+\\b|\\bv\\d|\\S+://\\S+|'[^']*'|«[^»]*»"
    "|^(Information|Error|OK|&?Auto)$|is not a valid integer value$"));

// The other language's words in text: Russian in an English text, English
// in a Russian one.
bool InTheOtherLanguage(const QString& text, bool english)
{
    if (english)
        return text.contains(Cyrillic);
    QString rest = text;
    rest.remove(NotEnglish);
    return rest.contains(LatinWord);
}

QString Name(const QWidget* widget)
{
    const QString name = widget->objectName().isEmpty() ? QString::fromLatin1(widget->metaObject()->className())
                                                          : widget->objectName();
    return name;
}

QString PlainCaption(QString text)
{
    // "&Save" shows "Save"; "&&" shows one "&".
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(u'&');
    text.replace(u'\x01', u'&');
    return text;
}

// The texts a person reads on widget (captions, titles, tooltips).
QStringList TextsOf(const QWidget* widget)
{
    QStringList texts{widget->toolTip()};
    if (widget->isWindow())
        texts.append(widget->windowTitle());
    if (auto* label = qobject_cast<const QLabel*>(widget))
        texts.append(label->text());
    if (auto* button = qobject_cast<const QAbstractButton*>(widget))
        texts.append(button->text());
    if (auto* box = qobject_cast<const QGroupBox*>(widget))
        texts.append(box->title());
    if (auto* edit = qobject_cast<const QLineEdit*>(widget))
        texts.append(edit->placeholderText());
    if (auto* bar = qobject_cast<const QProgressBar*>(widget))
        texts.append(bar->text());
    if (auto* tabs = qobject_cast<const QTabBar*>(widget))
        for (int i = 0; i < tabs->count(); ++i)
            texts.append(tabs->tabText(i) + u' ' + tabs->tabToolTip(i));
    for (const QAction* action : widget->actions())
        texts << action->text() << action->toolTip();
    texts.removeAll(QString());
    return texts;
}

// The width the caption of widget needs, and the width it has for it; 0, 0
// for a widget without a one-line caption.
std::pair<int, int> CaptionNeedAndRoom(const QWidget* widget)
{
    const QFontMetrics metrics = widget->fontMetrics();
    const QStyle* style = widget->style();
    if (auto* label = qobject_cast<const QLabel*>(widget)) {
        if (label->text().isEmpty() || label->wordWrap() || label->textFormat() == Qt::RichText)
            return {0, 0};
        int need = 0;
        for (const QString& line : label->text().split(u'\n'))
            need = std::max(need, metrics.horizontalAdvance(PlainCaption(line)));
        return {need, label->contentsRect().width() - 2 * label->margin()};
    }
    if (auto* check = qobject_cast<const QCheckBox*>(widget))
        return {metrics.horizontalAdvance(PlainCaption(check->text())) + style->pixelMetric(QStyle::PM_IndicatorWidth) +
                    style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing),
                check->width()};
    if (auto* radio = qobject_cast<const QRadioButton*>(widget))
        return {metrics.horizontalAdvance(PlainCaption(radio->text())) +
                    style->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth) +
                    style->pixelMetric(QStyle::PM_RadioButtonLabelSpacing),
                radio->width()};
    if (auto* button = qobject_cast<const QPushButton*>(widget))
        return {metrics.horizontalAdvance(PlainCaption(button->text())),
                button->width() - 2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth)};
    if (auto* box = qobject_cast<const QGroupBox*>(widget))
        return {metrics.horizontalAdvance(PlainCaption(box->title())), box->width() - 8};
    if (auto* bar = qobject_cast<const QProgressBar*>(widget))
        return bar->isTextVisible() ? std::pair{metrics.horizontalAdvance(bar->text()), bar->width() - 4}
                                    : std::pair{0, 0};
    return {0, 0};
}

// Where widget's text is drawn, in its parent: a label's text from its
// alignment, a check box's box and caption, any other control's whole face.
QRect TextArea(const QWidget* widget)
{
    if (qobject_cast<const QCheckBox*>(widget) || qobject_cast<const QRadioButton*>(widget)) {
        // The box and its caption, one line high, centred in the control;
        // right to left, the box stands at the right edge.
        const int width = std::min(widget->width(), CaptionNeedAndRoom(widget).first);
        const int height = std::min(widget->height(), std::max(widget->fontMetrics().height(),
                                                               widget->style()->pixelMetric(QStyle::PM_IndicatorHeight)));
        const QRect face = widget->geometry();
        const int left = widget->layoutDirection() == Qt::RightToLeft ? face.right() + 1 - width : face.left();
        return QRect(left, face.top() + (face.height() - height) / 2, width, height);
    }
    auto* label = qobject_cast<const QLabel*>(widget);
    if (!label || label->wordWrap() || label->text().isEmpty())
        return widget->geometry();
    int width = 0;
    for (const QString& line : label->text().split(u'\n'))
        width = std::max(width, label->fontMetrics().horizontalAdvance(PlainCaption(line)));
    width = std::min(width, label->width());
    QRect area = label->geometry();
    if (label->alignment() & Qt::AlignRight)
        area.setLeft(area.right() - width + 1);
    else if (label->alignment() & Qt::AlignHCenter)
        area = QRect(area.center().x() - width / 2, area.top(), width, area.height());
    else
        area.setWidth(width);
    return area;
}

bool IsControl(const QWidget* widget)
{
    return qobject_cast<const QLabel*>(widget) || qobject_cast<const QAbstractButton*>(widget) ||
           qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QProgressBar*>(widget);
}

// Every fault of window as it is shown now: captions cut, captions running
// into each other, Russian in an English window.
QStringList LayoutFaults(QWidget* window, bool english)
{
    QStringList faults;
    QList<QWidget*> widgets = window->findChildren<QWidget*>();
    widgets.prepend(window);
    for (QWidget* widget : widgets) {
        if (widget != window && !widget->isVisibleTo(window))
            continue;
        for (const QString& text : TextsOf(widget))
            if (InTheOtherLanguage(text, english))
                faults.append(QStringLiteral("%1: %2 text \"%3\"").arg(Name(widget), english ? "Russian" : "English", text));
        const auto [need, room] = CaptionNeedAndRoom(widget);
        if (need > room)
            faults.append(QStringLiteral("%1: \"%2\" needs %3 px, has %4").arg(Name(widget), TextsOf(widget).value(1, TextsOf(widget).value(0))).arg(need).arg(room));
        if (auto* tabs = qobject_cast<QTabBar*>(widget)) {
            if (tabs->sizeHint().width() > tabs->parentWidget()->width())
                faults.append(QStringLiteral("%1: the tabs need %2 px, have %3")
                                  .arg(Name(tabs))
                                  .arg(tabs->sizeHint().width())
                                  .arg(tabs->parentWidget()->width()));
        }
        if (!IsControl(widget) || widget == window)
            continue;
        // Inside its parent, and clear of the controls beside it.
        QWidget* parent = widget->parentWidget();
        const QRect area = TextArea(widget);
        if (!parent->rect().contains(area) && !qobject_cast<QScrollArea*>(parent->parentWidget()))
            faults.append(QStringLiteral("%1 runs out of %2").arg(Name(widget), Name(parent)));
        for (QObject* other : parent->children()) {
            auto* sibling = qobject_cast<QWidget*>(other);
            if (!sibling || sibling <= widget || !IsControl(sibling) || !sibling->isVisibleTo(window))
                continue;
            if (area.intersects(TextArea(sibling)))
                faults.append(QStringLiteral("%1 runs into %2").arg(Name(widget), Name(sibling)));
        }
    }
    return faults;
}

// The other language's texts anywhere in window (a box laid out by Qt).
QStringList LanguageFaults(QWidget* window, bool english)
{
    QStringList faults;
    QList<QWidget*> widgets = window->findChildren<QWidget*>();
    widgets.prepend(window);
    for (QWidget* widget : widgets) {
        if (widget != window && !widget->isVisibleTo(window))
            continue;
        for (const QString& text : TextsOf(widget))
            if (InTheOtherLanguage(text, english))
                faults.append(QStringLiteral("%1: \"%2\"").arg(Name(widget), text));
    }
    return faults;
}

bool TestInEnglish()
{
    return qEnvironmentVariable("QUILLON_TEST_LANGUAGE") == u"en";
}

void Screenshot(QWidget* window, const QString& name)
{
    const QString folder = qEnvironmentVariable("QUILLON_SCREENSHOTS");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    const QString path =
        QDir(folder).filePath(QStringLiteral("%1-%2.png").arg(TestInEnglish() ? "en" : "ru", name));
    QVERIFY2(window->grab().save(path), qPrintable(path));
}

void ShowAndCheck(QWidget* window, const QString& name)
{
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    Screenshot(window, name);
    const QStringList faults = LayoutFaults(window, TestInEnglish());
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
}
}

class TestWindowLanguage : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void checkSeesCutAndCrowdedCaptions();
    void mainWindow();
    void additionalParameters();
    void about();
    void messageDialogs_data();
    void messageDialogs();
    void messagePreview_data();
    void messagePreview();
    void profileDialog_data();
    void profileDialog();
    void networkPortDialog();
    void textMessageDialog();
    void qtFileDialog();
    void boxesAndQuestions_data();
    void boxesAndQuestions();
    void numbersInTheWindow();
};

void TestWindowLanguage::initTestCase()
{
    QString failure;
    const TLanguage language = TestInEnglish() ? TLanguage::English : TLanguage::Russian;
    QVERIFY2(InstallTranslations(*QCoreApplication::instance(), language, true, &failure), qPrintable(failure));
    // The system speaks the other language: nothing of it may show through.
    UseSystemLocale(TestInEnglish() ? "ru_RU.UTF-8" : "en_US.UTF-8");
}

// The check itself, on a small window: a button too narrow for its caption,
// a label running into a check box, Russian where English is due.
void TestWindowLanguage::checkSeesCutAndCrowdedCaptions()
{
    QWidget window;
    window.resize(300, 100);
    auto* button = new QPushButton(QStringLiteral("Write and close"), &window);
    button->setGeometry(10, 10, 200, 24);
    auto* label = new QLabel(QStringLiteral("Pause before the message"), &window);
    label->move(10, 50);
    label->adjustSize();
    auto* check = new QCheckBox(QStringLiteral("On"), &window);
    check->setGeometry(10 + label->width() + 4, 50, 60, label->height());
    window.show();
    QVERIFY(LayoutFaults(&window, true).isEmpty());

    button->resize(40, 24);
    check->move(10 + label->width() / 2, 50);
    label->setToolTip(QStringLiteral("Пауза"));
    const QString faults = LayoutFaults(&window, true).join(u'\n');
    QVERIFY2(faults.contains(u"needs") && faults.contains(u"runs into") && faults.contains(u"Russian text"),
             qPrintable(faults));
    // A Russian window with English in it; names, units and addresses are
    // not English.
    QVERIFY(!InTheOtherLanguage(QStringLiteral("Quillon v2: WAV-Файлы (*.wav), COM3, 4 Мб, https://brantel.example/"), false));
    QVERIFY(InTheOtherLanguage(QStringLiteral("'300' is not a valid ring count"), false));
    QVERIFY(InTheOtherLanguage(QStringLiteral("Browse"), false));
    QVERIFY(InTheOtherLanguage(QStringLiteral("OK, Auto"), false));
    // The toolkit's own words, kept as they are in a Russian window.
    for (const char* written : {"OK", "Auto", "&Auto", "Information", "Error", "'12z' is not a valid integer value"})
        QVERIFY2(!InTheOtherLanguage(QString::fromUtf8(written), false), written);
}

void TestWindowLanguage::mainWindow()
{
    MainFormFixture fixture;
    TMainForm& form = *fixture.form;
    const TMainFormTestAccess ui = fixture.ui();
    // As after a Refresh: the four channels' pages, the service items and the
    // debug box shown.
    for (int channel = 1; channel <= 4; ++channel)
        ui.CreateChannelPage(channel);
    ui.nAdmin()->trigger();
    ui.nDeubg()->trigger();
    for (int page = 0; page < ui.PageChannels()->count(); ++page) {
        ui.PageChannels()->setCurrentIndex(page);
        ShowAndCheck(&form, QStringLiteral("main-window-page%1").arg(page));
    }
    // The menus' items, each menu with its own Alt letter, each item with
    // one of its own within its menu.
    QSet<QChar> menuLetters;
    for (const QAction* menuAction : form.menuBar()->actions()) {
        if (!menuAction->isVisible() && menuAction->menu() == nullptr)
            continue;
        const QChar letter(int(QKeySequence::mnemonic(menuAction->text())[0].key()));
        QVERIFY2(letter != QChar(), qPrintable("no Alt letter: " + menuAction->text()));
        QVERIFY2(!menuLetters.contains(letter), qPrintable("Alt letter used twice: " + menuAction->text()));
        menuLetters.insert(letter);
    }
    for (const QMenu* menu : form.findChildren<QMenu*>()) {
        QSet<QChar> itemLetters;
        for (const QAction* action : menu->actions()) {
            QVERIFY2(!InTheOtherLanguage(action->text(), TestInEnglish()), qPrintable(action->text()));
            const QKeySequence mnemonic = QKeySequence::mnemonic(action->text());
            if (mnemonic.isEmpty())
                continue;
            QVERIFY2(!itemLetters.contains(QChar(int(mnemonic[0].key()))), qPrintable("Alt letter used twice: " + action->text()));
            itemLetters.insert(QChar(int(mnemonic[0].key())));
        }
    }
    // While the device is looked for: the port tried, beside the state text.
    form.Device->Refresh();
    ShowAndCheck(&form, QStringLiteral("main-window-searching"));
    auto* port = form.findChild<QLabel*>(QStringLiteral("LineBusyPort"));
    QVERIFY(port && port->isVisible());
    QCOMPARE(port->text(), TestInEnglish() ? QStringLiteral("COM1, 1 of 10") : QStringLiteral("COM1, 1 из 10"));
}

void TestWindowLanguage::additionalParameters()
{
    MainFormFixture fixture;
    ShowAndCheck(fixture.ui().Form3(), QStringLiteral("additional-parameters"));
}

void TestWindowLanguage::about()
{
    TForm2 about;
    ShowAndCheck(&about, QStringLiteral("about"));
}

void TestWindowLanguage::messageDialogs_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("buttons");
    // Every button's caption, in the dialog kinds that have a title.
    QTest::newRow("information") << int(mtInformation) << int(TMsgDlgButtons(mbOK).bits());
    QTest::newRow("error") << int(mtError) << int((mbOK | mbCancel | mbAbort | mbRetry).bits());
    QTest::newRow("confirmation") << int(mtConfirmation) << int((mbYes | mbNo | mbIgnore | mbAll).bits());
    QTest::newRow("warning") << int(mtWarning) << int((mbNoToAll | mbYesToAll | mbHelp).bits());
}

void TestWindowLanguage::messageDialogs()
{
    QFETCH(int, kind);
    QFETCH(int, buttons);
    std::unique_ptr<TMessageForm> dialog(BuildMessageDialog(QStringLiteral("Quillon"), TMsgDlgType(kind),
                                                            TMsgDlgButtons::fromBits(quint16(buttons))));
    ShowAndCheck(dialog.get(), QStringLiteral("message-%1").arg(QTest::currentDataTag()));
}

// The one dialog before a converted recording is written, in each of its
// shapes.
void TestWindowLanguage::messagePreview_data()
{
    QTest::addColumn<bool>("damaged");
    QTest::addColumn<bool>("longer");   // than the flash
    QTest::newRow("converted") << false << false;
    QTest::newRow("damaged") << true << false;
    QTest::newRow("longer than the flash") << false << true;
    QTest::newRow("damaged and longer than the flash") << true << true;
}

void TestWindowLanguage::messagePreview()
{
    QFETCH(bool, damaged);
    QFETCH(bool, longer);
    TMessagePreviewContent content;
    content.FileName = TestInEnglish() ? QStringLiteral("greeting.flac") : QStringLiteral("приветствие.flac");
    // The recording's description and damage as the conversion gives them
    // in the window's language.
    content.FromFormat = TSoundFormat{SF_FORMAT_FLAC, SF_FORMAT_PCM_16, 44100, 2, false}.Text();
    // A tone that swells, so that the picture shows a waveform.
    content.Sound = QByteArray(longer ? 131072 : 24000, char(0x80));
    for (qsizetype i = 0; i < content.Sound.size(); ++i)
        content.Sound[i] = char(128 + int(100.0 * i / content.Sound.size() * std::sin(i * 0.35)));
    content.FlashBytes = longer ? 131072 : 524288;
    content.Cut = longer;
    content.WholeBytes = longer ? 320000 : 24000;
    if (damaged) {
        // Half of what its header says.
        const double seconds = double(*content.WholeBytes) / 8000;
        content.Damage = TDamage{TDamage::CutShort, 2 * seconds, seconds}.Text();
        content.ReadableBytes = *content.WholeBytes;
    }
    TMessagePreview preview(content);
    ShowAndCheck(&preview, QStringLiteral("message-preview-%1").arg(QString(QTest::currentDataTag()).replace(u' ', u'-')));
    if (longer) {
        preview.KeepFirstPart->click();
        QVERIFY(preview.WriteButton->isEnabled());
    }
}

// The question before a device profile is written, in each of its shapes.
void TestWindowLanguage::profileDialog_data()
{
    QTest::addColumn<bool>("differs");
    QTest::addColumn<bool>("otherDevice");
    QTest::addColumn<QString>("greeting");   // "": none; "same", "longer", "missing"
    QTest::newRow("fields differ") << true << false << "";
    QTest::newRow("another device, greeting of the same length") << true << true << "same";
    QTest::newRow("nothing differs, longer greeting") << false << false << "longer";
    QTest::newRow("greeting missing") << false << true << "missing";
}

void TestWindowLanguage::profileDialog()
{
    QFETCH(bool, differs);
    QFETCH(bool, otherDevice);
    QFETCH(QString, greeting);
    TProfileDialogContent content;
    content.FileName = TestInEnglish() ? QStringLiteral("office.json") : QStringLiteral("офис.json");
    content.Profile.SerialNumber = 1234;
    content.Profile.Taken = QDateTime(QDate(2026, 3, 4), QTime(10, 20), Qt::UTC);
    content.DeviceSerial = otherDevice ? 815 : 1234;
    content.FieldsCompared = 38;
    if (differs) {
        content.Differences = {{"channels.2.rings", "7", "1", 2},        {"channels.2.after", "busy", "wait", 2},
                               {"channels.2.seconds", "-", "40", 2},     {"channels.4.ring-before", "off", "on", 4},
                               {"params.BusyCount", "6", "3", 0}};
    }
    if (!greeting.isEmpty()) {
        const QString file = TestInEnglish() ? QStringLiteral("hello.wav") : QStringLiteral("привет.wav");
        content.Profile.Greeting = TProfileGreeting{file, 24044, QByteArray(64, 'a')};
        if (greeting == u"missing")
            content.GreetingProblem = QCoreApplication::translate("TMainForm", "файл «%1» не найден рядом с профилем")
                                          .arg(file);
        else
            content.GreetingFile = file;
        if (greeting == u"longer")
            content.GreetingLength = TProfileDifference{"greeting", "16384 bytes", "24576 bytes", -1};
    }
    TProfileDialog dialog(content);
    ShowAndCheck(&dialog, QStringLiteral("profile-%1").arg(QString(QTest::currentDataTag()).replace(u' ', u'-')));
    const QStringList faults = LanguageFaults(&dialog, TestInEnglish());
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
    QCOMPARE(dialog.WriteButton->isEnabled(), differs);
    if (dialog.GreetingBox && dialog.GreetingBox->isEnabled()) {
        dialog.GreetingBox->setChecked(true);
        QVERIFY(dialog.WriteButton->isEnabled());
    }
}

// The network port's dialog, as it opens and as it refuses a text that is no
// address.
void TestWindowLanguage::networkPortDialog()
{
    TNetworkPortDialog dialog{QString()};
    ShowAndCheck(&dialog, QStringLiteral("network-port"));
    QStringList faults = LanguageFaults(&dialog, TestInEnglish());
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
    dialog.findChild<QLineEdit*>(QStringLiteral("AddressEdit"))->setText(QStringLiteral("192.168.1.20:4000"));
    dialog.findChild<QPushButton*>(QStringLiteral("OkButton"))->click();
    QVERIFY(dialog.isVisible());
    ShowAndCheck(&dialog, QStringLiteral("network-port-refused"));
    faults = LanguageFaults(&dialog, TestInEnglish());
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
}

// The text's dialog as it opens, and as it tells why a text cannot be spoken
// (the synthesiser's own words, in the window's language).
void TestWindowLanguage::textMessageDialog()
{
    TTextMessageDialog dialog;
    dialog.Convert = [](const TSpeechRequest& request) {
        QBuffer output;
        output.open(QIODevice::ReadWrite);
        return ConvertSpeech(request, output, TConversionOptions()).Error;
    };
    ShowAndCheck(&dialog, QStringLiteral("text-message"));
    QStringList faults = LanguageFaults(&dialog, TestInEnglish());
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
    dialog.ListenButton->click();   // an empty text
    QVERIFY(dialog.isVisible());
    QVERIFY(dialog.ProblemText->isVisible());
    ShowAndCheck(&dialog, QStringLiteral("text-message-refused"));
    faults = LanguageFaults(&dialog, TestInEnglish());
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
}

// The window's file dialog is Qt's own and speaks the window's language, and
// its columns show their entries whole.
void TestWindowLanguage::qtFileDialog()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QFile recording(folder.filePath(QStringLiteral("a-long-name-for-a-greeting-recorded-on-monday.wav")));
    QVERIFY(recording.open(QIODevice::WriteOnly) && recording.write(QByteArray(150000, 'x')) == 150000);
    recording.close();
    QStringList captions;
    QStringList cut;
    AnswerNextModal([&](QWidget* dialog) {
        auto* files = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
        QVERIFY(files);
        QTRY_VERIFY(files->model()->rowCount(files->rootIndex()) > 0);
        QTest::qWait(0);
        for (const QWidget* widget : dialog->findChildren<QWidget*>())
            if (widget->isVisibleTo(dialog) && (qobject_cast<const QLabel*>(widget) || qobject_cast<const QPushButton*>(widget)))
                captions.append(TextsOf(widget));
        const QAbstractItemModel* model = files->model();
        for (int column = 0; column < files->header()->count(); ++column)
            for (int row = 0; row < model->rowCount(files->rootIndex()); ++row) {
                const QString entry = model->index(row, column, files->rootIndex()).data().toString();
                // The name has its icon beside it.
                const int icon = column == 0 ? files->iconSize().width() + 8 : 0;
                if (files->fontMetrics().horizontalAdvance(entry) + icon > files->header()->sectionSize(column))
                    cut.append(entry);
            }
        Screenshot(dialog, QStringLiteral("file-dialog"));
        dialog->close();
    });
    QCOMPARE(ChooseFileToOpen(nullptr, folder.path(), QStringLiteral("WAV (*.wav)")), QString());
    captions.removeAll(QString());
    QVERIFY(!captions.isEmpty());
    const bool russian = captions.join(u' ').contains(Cyrillic);
    QVERIFY2(russian != TestInEnglish(), qPrintable(captions.join(u' ')));
    QVERIFY2(cut.isEmpty(), qPrintable("columns cut: " + cut.join(", ")));
}

// Every box and question the window asks, as the operator meets them.
void TestWindowLanguage::boxesAndQuestions_data()
{
    QTest::addColumn<QString>("step");
    QTest::newRow("ring count out of range") << "rings 300";
    QTest::newRow("ring count not a number") << "rings abc";
    QTest::newRow("parameters without a device") << "parameters";
    QTest::newRow("nothing stored to load") << "load";
    QTest::newRow("reset all channels") << "reset";
    QTest::newRow("factory reset") << "factory reset";
    QTest::newRow("closing mid-upload") << "close";
}

void TestWindowLanguage::boxesAndQuestions()
{
    QFETCH(QString, step);
    MainFormFixture fixture;
    TMainForm& form = *fixture.form;
    const TMainFormTestAccess ui = fixture.ui();
    QTemporaryDir folder;
    form.Device->SetStoreLocation(folder.filePath(QStringLiteral("store.sqlite")));
    form.Device->BlockingWait = [](int) {};
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QStringList faults;
    bool asked = false;
    AnswerNextModal([&](QWidget* modal) {
        asked = true;
        Screenshot(modal, QStringLiteral("box-%1").arg(QString(QTest::currentDataTag()).replace(u' ', u'-')));
        faults = LanguageFaults(modal, TestInEnglish());
        if (faults.isEmpty() && modal->findChildren<QLabel*>().isEmpty())
            faults.append(QStringLiteral("no text found"));
        modal->close();
    });
    if (step.startsWith(u"rings")) {
        ui.Page(0).edtSignalCount->setText(step.section(u' ', 1));
        ui.BtnWriteChannelCFG()->click();
    } else if (step == u"parameters") {
        ui.nAdmin()->trigger();
        ui.nAddParams()->trigger();
    } else if (step == u"load") {
        ui.NLoadSettings()->trigger();
    } else if (step == u"reset" || step == u"factory reset") {
        fixture.OpenQuietly();
        ui.nAdmin()->trigger();
        form.findChild<QAction*>(step == u"reset" ? QStringLiteral("nReset") : QStringLiteral("nHardReset"))->trigger();
    } else {
        const QString path = folder.filePath(QStringLiteral("message.wav"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(MonoWav(QByteArray(500, char(0x80)))) > 0);
        file.close();
        fixture.OpenQuietly();
        ui.edtFileName()->setText(path);
        ui.btnWriteFile()->click();
        fixture.ReceivePayload(QByteArray::fromHex("FF22"));
        form.close();
    }
    QVERIFY(asked);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
}

// The flash's size and the message length as the window's language writes
// numbers, under the other language's locale.
void TestWindowLanguage::numbersInTheWindow()
{
    MainFormFixture fixture;
    fixture.OpenQuietly();
    QByteArray record(25, '\0');
    record[19] = char(2048 & 0xFF);
    record[20] = char(2048 >> 8);
    record[21] = char(264 & 0xFF);
    record[22] = char(264 >> 8);
    record[23] = char(1000 & 0xFF);
    record[24] = char(1000 >> 8);
    fixture.ReceivePayload(QByteArray::fromHex("FF0A") + record);
    const QString point = TestInEnglish() ? QStringLiteral(".") : QStringLiteral(",");
    const QString unit = TestInEnglish() ? QStringLiteral("MB") : QStringLiteral("Мб");
    QCOMPARE(fixture.ui().LabelFlashPages()->text(), "0" + point + "515625 " + unit);
    QCOMPARE(fixture.ui().LabelMsgLength()->text(), "0" + point + "3 " + unit);
}

QTEST_MAIN(TestWindowLanguage)
#include "tst_window_language.moc"
