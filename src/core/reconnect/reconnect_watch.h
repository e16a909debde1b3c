#pragma once
// After the port closed under the program (an adapter pulled, a hang-up, a
// resource error): watches the device file it led to, once a tick, and says
// when a device file is back at that path, so that the owner can open it
// again and identify what answers there.
//
// "Back" means present and not the very file that was there when the port
// was lost: a file that never went away (a line that hung up but stays) is
// not opened again and again; the operator's Refresh is for that. A network
// port's address has no file to look at: it is said to be back at every
// tick, and the owner's open tells.

#include "core/report/reporter.h"
#include "core/timer/tick_source.h"

#include <QString>
#include <functional>
#include <memory>

class TReconnectWatch {
public:
    // What stands at a path: empty when nothing does, otherwise a text that
    // differs for another file put at the same path.
    using TPathIdentity = std::function<QString(const QString& path)>;

    // ticks: null for a tick a second on the event loop. identity: null for
    // the device file's own (DeviceFileIdentity).
    TReconnectWatch(const TReporter& report, std::unique_ptr<TTickSource> ticks = nullptr,
                    TPathIdentity identity = nullptr);
    TTickSource& Source() { return *source_; }
    // Tests look at paths of their own making.
    void SetPathIdentity(TPathIdentity identity) { identity_ = std::move(identity); }

    // Off: a lost port is only reported, never watched (quillon-cli, or the
    // operator's choice). Turning it off ends a watch under way.
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool on);

    // The port COM comNumber, leading to path, closed under the program.
    void PortLost(quint8 comNumber, const QString& path);
    // The program opened a port (the same or another): nothing to wait for.
    void Stop();
    bool Watching() const { return watching_; }
    quint8 ComNumber() const { return comNumber_; }
    QString Path() const { return path_; }

    // One look at the path; the owner wraps the ticks in its own step.
    void Tick();

    // A device file is back at the watched path. The watch goes on until the
    // owner opens a port (Stop): a file that cannot be opened yet (its
    // permissions still being set) is tried again at the next tick.
    std::function<void()> PathBack;

private:
    const TReporter& report_;
    std::unique_ptr<TTickSource> source_;
    TPathIdentity identity_;
    bool enabled_ = false;
    bool watching_ = false;
    quint8 comNumber_ = 0;
    QString path_;
    QString lostIdentity_;   // what stood at the path when the port was lost
};

// The identity of the file at path, links followed (device and inode): empty
// when nothing is there.
QString DeviceFileIdentity(const QString& path);
