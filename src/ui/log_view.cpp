#include "log_view.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

namespace {
constexpr int TextMargin = 3;   // the gap between the frame and the text, as an edit leaves it
}

TLogView::TLogView(QWidget* parent) : QAbstractScrollArea(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setCursor(Qt::IBeamCursor);
    updateScrollBars(true);
}

void TLogView::appendPlainText(const QString& text)
{
    appendLines(text.split(QLatin1Char('\n')));
}

void TLogView::appendLines(const QStringList& lines)
{
    if (lines.isEmpty())
        return;
    QScrollBar* bar = verticalScrollBar();
    const bool followEnd = bar->value() >= bar->maximum();
    const qint64 droppedBefore = dropped_;
    for (const QString& line : lines)
        lines_.push_back(line);
    trimToCap();
    if (!followEnd) {
        // Keep the lines the operator is reading in place as older ones go.
        bar->setValue(int(std::max<qint64>(0, bar->value() - (dropped_ - droppedBefore))));
    }
    updateScrollBars(followEnd);
    viewport()->update();
}

void TLogView::clear()
{
    lines_.clear();
    dropped_ = 0;
    anchor_ = cursor_ = -1;
    widest_ = 0;
    horizontalScrollBar()->setRange(0, 0);
    updateScrollBars(true);
    viewport()->update();
}

QString TLogView::toPlainText() const
{
    QString text;
    qsizetype size = qsizetype(lines_.size());
    for (const QString& line : lines_)
        size += line.size();
    text.reserve(size);
    for (auto line = lines_.begin(); line != lines_.end(); ++line) {
        if (line != lines_.begin())
            text += QLatin1Char('\n');
        text += *line;
    }
    return text;
}

void TLogView::setMaximumLineCount(int count)
{
    maxLines_ = std::max(0, count);
    trimToCap();
    updateScrollBars(verticalScrollBar()->value() >= verticalScrollBar()->maximum());
    viewport()->update();
}

QString TLogView::selectedText() const
{
    if (anchor_ < 0)
        return {};
    const qint64 first = std::max(std::min(anchor_, cursor_) - dropped_, qint64(0));
    const qint64 last = std::min(std::max(anchor_, cursor_) - dropped_, qint64(lines_.size()) - 1);
    QStringList picked;
    for (qint64 i = first; i <= last; ++i)
        picked.append(lines_[size_t(i)]);
    return picked.join(QLatin1Char('\n'));
}

void TLogView::selectAll()
{
    if (lines_.empty())
        return;
    anchor_ = dropped_;
    cursor_ = dropped_ + qint64(lines_.size()) - 1;
    viewport()->update();
}

void TLogView::copy() const
{
    const QString text = selectedText();
    if (!text.isEmpty())
        QApplication::clipboard()->setText(text);
}

void TLogView::trimToCap()
{
    if (maxLines_ <= 0)
        return;
    while (lines_.size() > size_t(maxLines_)) {
        lines_.pop_front();
        ++dropped_;
    }
}

int TLogView::lineHeight() const
{
    return std::max(1, fontMetrics().lineSpacing());
}

int TLogView::visibleLines() const
{
    return std::max(1, (viewport()->height() - 2 * TextMargin) / lineHeight());
}

void TLogView::updateScrollBars(bool followEnd)
{
    QScrollBar* bar = verticalScrollBar();
    const int visible = visibleLines();
    bar->setPageStep(visible);
    bar->setSingleStep(1);
    bar->setRange(0, std::max(0, int(lines_.size()) - visible));
    if (followEnd)
        bar->setValue(bar->maximum());
    QScrollBar* across = horizontalScrollBar();
    across->setPageStep(viewport()->width());
    across->setSingleStep(fontMetrics().averageCharWidth() * 2);
    across->setRange(0, std::max(0, widest_ + 2 * TextMargin - viewport()->width()));
}

int TLogView::lineAt(int y) const
{
    const int line = verticalScrollBar()->value() + std::max(0, y - TextMargin) / lineHeight();
    return line < int(lines_.size()) ? line : -1;
}

void TLogView::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    const int height = lineHeight();
    const int first = verticalScrollBar()->value();
    const int last = std::min(int(lines_.size()), first + visibleLines() + 1);
    const int x = TextMargin - horizontalScrollBar()->value();
    const qint64 pickedFirst = anchor_ < 0 ? -1 : std::min(anchor_, cursor_);
    const qint64 pickedLast = anchor_ < 0 ? -2 : std::max(anchor_, cursor_);
    const QFontMetrics metrics = fontMetrics();
    int widest = widest_;
    for (int i = first; i < last; ++i) {
        const QRect row(0, TextMargin + (i - first) * height, viewport()->width(), height);
        const qint64 absolute = dropped_ + i;
        const bool picked = absolute >= pickedFirst && absolute <= pickedLast;
        if (picked)
            painter.fillRect(row, palette().brush(QPalette::Highlight));
        painter.setPen(palette().color(picked ? QPalette::HighlightedText : QPalette::Text));
        const QString& line = lines_[size_t(i)];
        painter.drawText(QRect(x, row.y(), 1 << 20, height), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, line);
        widest = std::max(widest, metrics.horizontalAdvance(line));
    }
    if (widest != widest_) {
        // Widths are learnt as lines are drawn: measuring every line on its
        // way in would cost more than the rest of the append.
        widest_ = widest;
        QMetaObject::invokeMethod(this, [this] { updateScrollBars(false); }, Qt::QueuedConnection);
    }
}

void TLogView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateScrollBars(verticalScrollBar()->value() >= verticalScrollBar()->maximum());
}

void TLogView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QAbstractScrollArea::mousePressEvent(event);
    const int line = lineAt(int(event->position().y()));
    if (line < 0) {
        anchor_ = cursor_ = -1;
    } else if ((event->modifiers() & Qt::ShiftModifier) && anchor_ >= 0) {
        cursor_ = dropped_ + line;
    } else {
        anchor_ = cursor_ = dropped_ + line;
    }
    viewport()->update();
}

void TLogView::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton) || anchor_ < 0 || lines_.empty())
        return;
    int line = lineAt(int(event->position().y()));
    if (line < 0)
        line = int(lines_.size()) - 1;
    cursor_ = dropped_ + line;
    viewport()->update();
}

void TLogView::mouseReleaseEvent(QMouseEvent* event)
{
    event->setAccepted(event->button() == Qt::LeftButton);
}

void TLogView::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::SelectAll))
        return selectAll();
    if (event->matches(QKeySequence::Copy))
        return copy();
    QAbstractScrollArea::keyPressEvent(event);
}

void TLogView::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    QAction* copyAction = menu.addAction(tr("Копировать"), this, &TLogView::copy);
    copyAction->setEnabled(anchor_ >= 0);
    menu.addAction(tr("Выделить всё"), this, &TLogView::selectAll)->setEnabled(!lines_.empty());
    menu.exec(event->globalPos());
}
