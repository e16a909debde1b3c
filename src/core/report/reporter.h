#pragma once
// Where the parts of the device core send their words: lines for the debug
// log and texts for the status bar. The facade connects both to its signals;
// a part on its own in a test collects them.

#include <QString>
#include <functional>

struct TReporter {
    std::function<void(const QString& line)> DebugLine;
    std::function<void(const QString& text)> StatusText;
    // "/log": the detailed debug lines and byte dumps are wanted.
    bool Verbose = false;

    void Debug(const QString& line) const
    {
        if (DebugLine)
            DebugLine(line);
    }
    // A line written only when the detailed log is on.
    void Detail(const QString& line) const
    {
        if (Verbose)
            Debug(line);
    }
    void Status(const QString& text) const
    {
        if (StatusText)
            StatusText(text);
    }
    // The same words in the debug log and then in the status bar.
    void LogAndShow(const QString& text) const
    {
        Debug(text);
        Status(text);
    }
};
