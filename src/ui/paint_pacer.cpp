#include "ui/paint_pacer.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

TPaintPacer::TPaintPacer(QWidget* window, std::function<bool()> holdAllowed)
    : QObject(window), window_(window), holdAllowed_(std::move(holdAllowed))
{
    pace_.setSingleShot(true);
    pace_.setInterval(DefaultPaceMs);
    connect(&pace_, &QTimer::timeout, this, &TPaintPacer::Release);
    window_->installEventFilter(this);
}

void TPaintPacer::StepEnded()
{
    if (pace_.isActive() && !holdAllowed_())
        Release();
}

// The window paints what changed when it gets a paint request; one held
// back leaves the changes marked until the release asks again.
bool TPaintPacer::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != window_ || event->type() != QEvent::UpdateRequest)
        return false;
    if (releasing_) {
        releasing_ = false;
        return false;
    }
    if (pace_.isActive())
        return true;
    if (!holdAllowed_())
        return false;
    pace_.start();
    return true;
}

void TPaintPacer::Release()
{
    pace_.stop();
    releasing_ = true;
    QCoreApplication::postEvent(window_, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
}
