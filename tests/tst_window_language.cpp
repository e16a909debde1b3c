// Every window and dialog in the language the suite is run in (ru or en,
// QUILLON_TEST_LANGUAGE): every caption fits its control and runs into no
// other, and an English window has no Russian left in it. With
// QUILLON_SCREENSHOTS naming a folder, each window is saved there as a PNG
// (tools/window-screenshots.sh) for a person to look at.

#include "main_form_fixture.h"
#include "platform/language.h"
#include "ui/CDialogs_1_0.h"
#include "ui/add_settings.h"
#include "ui/file_chooser.h"
#include "ui/formAbout.h"
#include "ui/message_preview.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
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

namespace {
const QRegularExpression Cyrillic(QStringLiteral("[\\x{0400}-\\x{04FF}]"));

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
        if (english) {
            for (const QString& text : TextsOf(widget))
                if (text.contains(Cyrillic))
                    faults.append(QStringLiteral("%1: Russian text \"%2\"").arg(Name(widget), text));
        }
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
    void messagePreview();
    void qtFileDialog();
};

void TestWindowLanguage::initTestCase()
{
    QString failure;
    const TLanguage language = TestInEnglish() ? TLanguage::English : TLanguage::Russian;
    QVERIFY2(InstallTranslations(*QCoreApplication::instance(), language, true, &failure), qPrintable(failure));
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
    // The menus' items.
    if (TestInEnglish()) {
        for (const QMenu* menu : form.findChildren<QMenu*>())
            for (const QAction* action : menu->actions())
                QVERIFY2(!action->text().contains(Cyrillic), qPrintable(action->text()));
    }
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

void TestWindowLanguage::messagePreview()
{
    const QByteArray sound(24000, char(0x80));
    TMessagePreview preview({"greeting.mp3: MPEG Layer 3, 44100 Hz, 2", sound, 524288, false});
    ShowAndCheck(&preview, QStringLiteral("message-preview"));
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

QTEST_MAIN(TestWindowLanguage)
#include "tst_window_language.moc"
