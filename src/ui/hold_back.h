#pragma once
// Holds back what the main window would do inside a step of the device
// (a reply's handling, a command sent) until the step ends: debug lines and
// actions (the channel pages, a channel record to show) wait there, in the
// order they came, so that the next command leaves before anything is drawn.
//
// They are shown earlier where the operator could see the window before the
// step ends (a box, the gauge's immediate repaint, an event loop run inside
// the step): the window calls ShowHeldBack there, and a posted call shows
// them when an event loop runs first.

#include <QObject>
#include <QString>
#include <functional>

class TLogView;

class THoldBack : public QObject {
public:
    // log: where held lines go. guarded: runs a held action as the window runs
    // its event handlers (an error in it reaches the error box). window: the
    // owner, whose event loop shows what waits.
    THoldBack(TLogView* log, std::function<void(const std::function<void()>&)> guarded, QObject* window);

    void StepStarted();
    // True when the outermost step has ended; what waited is shown by then.
    bool StepEnded();

    // A debug line (action empty) or an action: done at once outside a step
    // and while held ones are shown, held back inside one.
    void Hold(const QString& line, std::function<void()> action = nullptr);
    // Shows what waits, in its order: runs of lines in one append each.
    void ShowHeldBack();

private:
    struct THeld {
        QString line;
        std::function<void()> action;   // instead of a line
    };
    TLogView* log_;
    std::function<void(const std::function<void()>&)> guarded_;
    int stepDepth_ = 0;
    QList<THeld> held_;
    bool showingHeld_ = false;
    bool showPosted_ = false;
};
