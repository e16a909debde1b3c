// The debug log's view: its cap drops the oldest lines, it follows the end
// unless the operator scrolled away (and then keeps his lines in place), and
// the lines he picks are the lines he copies, even while older ones drop.

#include "ui/log_view.h"

#include <QApplication>
#include <QClipboard>
#include <QScrollBar>
#include <QTest>

namespace {

QStringList Numbered(int first, int count)
{
    QStringList lines;
    for (int i = first; i < first + count; ++i)
        lines.append(QStringLiteral("line %1").arg(i));
    return lines;
}

// A shown view 130 pixels high (about ten lines), capped at cap lines.
struct ShownView {
    TLogView view;
    explicit ShownView(int cap)
    {
        view.setMaximumLineCount(cap);
        view.resize(561, 130);
        view.show();
        if (!QTest::qWaitForWindowExposed(&view))
            qFatal("the log view was not shown");
    }
    // Picks the line drawn at the top of the view, as a click there does.
    QString TopLine()
    {
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, QPoint(10, 5));
        return view.selectedText();
    }
};

} // namespace

class TestLogView : public QObject {
    Q_OBJECT
private slots:
    void keepsTheNewestLinesUpToItsCap()
    {
        TLogView view;
        view.setMaximumLineCount(5);
        view.appendPlainText(QStringLiteral("first"));
        view.appendPlainText(QStringLiteral("two\nlines"));   // a line break makes two lines
        QCOMPARE(view.lineCount(), 3);
        QCOMPARE(view.toPlainText(), QStringLiteral("first\ntwo\nlines"));

        view.appendLines(Numbered(1, 4));
        QCOMPARE(view.lineCount(), 5);
        QCOMPARE(view.toPlainText(), QStringLiteral("lines\nline 1\nline 2\nline 3\nline 4"));

        view.appendPlainText(QString());   // an empty line is a line
        QCOMPARE(view.toPlainText(), QStringLiteral("line 1\nline 2\nline 3\nline 4\n"));

        view.clear();
        QCOMPARE(view.lineCount(), 0);
        QCOMPARE(view.toPlainText(), QString());
        view.appendPlainText(QStringLiteral("after"));
        QCOMPARE(view.toPlainText(), QStringLiteral("after"));
    }

    void followsTheEndUnlessScrolledAway()
    {
        ShownView shown(100);
        TLogView& view = shown.view;
        QScrollBar* bar = view.verticalScrollBar();
        view.appendLines(Numbered(0, 50));
        QVERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), bar->maximum());
        view.appendLines(Numbered(50, 80));   // 30 lines drop
        QCOMPARE(bar->value(), bar->maximum());
        QCOMPARE(shown.TopLine(), QStringLiteral("line %1").arg(130 - bar->pageStep()));

        // Scrolled up, the lines in sight stay there while older ones drop.
        bar->setValue(20);
        QCOMPARE(shown.TopLine(), QStringLiteral("line 50"));
        view.appendLines(Numbered(130, 10));
        QCOMPARE(view.lineCount(), 100);
        QCOMPARE(bar->value(), 10);
        QCOMPARE(shown.TopLine(), QStringLiteral("line 50"));
    }

    void copiesThePickedLines()
    {
        ShownView shown(20);
        TLogView& view = shown.view;
        view.appendLines(Numbered(0, 20));
        view.verticalScrollBar()->setValue(0);
        const int height = view.fontMetrics().lineSpacing();
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, QPoint(10, 3 + height * 2 + 1));
        QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::ShiftModifier, QPoint(10, 3 + height * 4 + 1));
        QCOMPARE(view.selectedText(), QStringLiteral("line 2\nline 3\nline 4"));
        QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("line 2\nline 3\nline 4"));

        // The picked lines are the same lines as older ones drop, until they go too.
        view.appendLines(Numbered(20, 3));
        QCOMPARE(view.selectedText(), QStringLiteral("line 3\nline 4"));
        view.appendLines(Numbered(23, 2));
        QCOMPARE(view.selectedText(), QString());

        QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(view.selectedText(), Numbered(5, 20).join('\n'));
        // A click below the last line picks nothing.
        view.clear();
        view.appendPlainText(QStringLiteral("only"));
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, QPoint(10, 100));
        QCOMPARE(view.selectedText(), QString());
    }

    void aLongLineCanBeScrolledTo()
    {
        ShownView shown(10);
        TLogView& view = shown.view;
        QScrollBar* across = view.horizontalScrollBar();
        // Widths are learnt as lines are drawn, and the bar follows after.
        auto drawn = [&] {
            view.viewport()->repaint();
            QCoreApplication::processEvents();
        };
        view.appendPlainText(QStringLiteral("short"));
        drawn();
        QCOMPARE(across->maximum(), 0);
        view.appendPlainText(QString(300, QLatin1Char('W')));
        drawn();
        QVERIFY(across->maximum() > 0);
        across->setValue(across->maximum());
        QCOMPARE(across->value(), across->maximum());
    }
};

QTEST_MAIN(TestLogView)
#include "tst_log_view.moc"
