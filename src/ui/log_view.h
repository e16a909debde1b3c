#pragma once
// The debug log's view: lines kept in a queue with a cap, the oldest going
// first, and only the lines in sight drawn. A verbose upload writes a line
// for every byte; a text document re-laid out as its first lines drop costs
// tens of microseconds a line at the cap, this view a pointer's move.
//
// The operator reads, scrolls and copies: a click picks a line, a drag or
// Shift+click a run of lines, Ctrl+A all of them, Ctrl+C (or the context
// menu) copies them. Nothing is typed into it.

#include <QAbstractScrollArea>
#include <QStringList>

#include <deque>

class TLogView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit TLogView(QWidget* parent = nullptr);

    // Each line of the text (split at its line breaks) becomes a line of the
    // log. The view follows the end unless the operator scrolled away from it.
    void appendPlainText(const QString& text);
    void appendLines(const QStringList& lines);
    void clear();

    // Every line, joined by line breaks.
    QString toPlainText() const;
    int lineCount() const { return int(lines_.size()); }

    // At most this many lines are kept (0: no limit).
    void setMaximumLineCount(int count);
    int maximumLineCount() const { return maxLines_; }

    // The picked lines, joined by line breaks; empty when none are picked.
    QString selectedText() const;
    void selectAll();
    void copy() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void trimToCap();
    void updateScrollBars(bool followEnd);
    int lineHeight() const;
    int visibleLines() const;
    int lineAt(int y) const;   // -1 below the last line

    std::deque<QString> lines_;
    int maxLines_ = 0;
    // Lines dropped from the front since the start: positions of picked
    // lines are kept in this count so that trimming does not move them.
    qint64 dropped_ = 0;
    qint64 anchor_ = -1, cursor_ = -1;   // the picked run, in absolute line numbers
    int widest_ = 0;                     // widest line drawn so far, for the horizontal bar
};
