#pragma once
// The private folder that holds a recording converted for an upload
// (<temp>/quillon-cli-XXXXXX). It is made only when a conversion is needed
// and removed with all it holds on every way out the program can catch: its
// normal end and its errors (the destructor), and the signals that would
// otherwise end it on the spot and leave the folder behind: SIGPIPE (the
// reader of its output has gone, as `| head` does), and SIGINT, SIGTERM and
// SIGHUP while nothing else handles them (during the conversion itself; once
// the upload runs, they stop it cleanly and the program ends normally).
// A signal that was ignored stays ignored. SIGKILL cannot be caught.
//
// One folder at a time. The signals are Linux's; on Windows the folder is
// removed at the end only.

#include <QString>

class TConversionFolder {
public:
    TConversionFolder() = default;
    // Removes the folder, if it was made, and puts the signals' handlers back.
    ~TConversionFolder();

    TConversionFolder(const TConversionFolder&) = delete;
    TConversionFolder& operator=(const TConversionFolder&) = delete;

    // Makes the folder (mode 0700) in the temp folder (TMPDIR, else /tmp)
    // and arms the signal handlers. False when it cannot be made, or when
    // another folder of this kind is alive.
    bool Make();
    // Empty until Make() succeeds.
    QString Path() const { return path_; }

private:
    QString path_;
};
