#include "ui/hold_back.h"

#include "ui/log_view.h"

#include <QStringList>
#include <utility>

THoldBack::THoldBack(TLogView* log, std::function<void(const std::function<void()>&)> guarded, QObject* window)
    : QObject(window), log_(log), guarded_(std::move(guarded))
{
}

void THoldBack::StepStarted()
{
    ++stepDepth_;
}

bool THoldBack::StepEnded()
{
    if (stepDepth_ == 0 || --stepDepth_ > 0)
        return false;
    ShowHeldBack();
    return true;
}

void THoldBack::Hold(const QString& line, std::function<void()> action)
{
    if (stepDepth_ == 0 || showingHeld_) {
        if (action)
            action();
        else
            log_->appendPlainText(line);
        return;
    }
    held_.append({line, std::move(action)});
    // An event loop run inside the step (a box) shows them first.
    if (!showPosted_) {
        showPosted_ = true;
        QMetaObject::invokeMethod(this, [this] {
            showPosted_ = false;
            ShowHeldBack();
        }, Qt::QueuedConnection);
    }
}

void THoldBack::ShowHeldBack()
{
    if (showingHeld_ || held_.isEmpty())
        return;
    showingHeld_ = true;
    const QList<THeld> held = std::exchange(held_, {});
    QStringList lines;
    auto appendLines = [&] {
        log_->appendLines(lines);
        lines.clear();
    };
    for (const THeld& item : held) {
        if (!item.action) {
            lines.append(item.line);
            continue;
        }
        appendLines();
        // What it writes to the log follows the lines before it; an error
        // in it goes to the error box, as one inside the step would.
        guarded_(item.action);
    }
    appendLines();
    showingHeld_ = false;
}
