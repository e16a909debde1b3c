#pragma once
// The system's word that a terminal device came or went (udev), where it
// gives one: a port plugged back in is seen at once instead of at the next
// one-second look.

#include <functional>
#include <memory>

class TTtyEvents {
public:
    virtual ~TTtyEvents() = default;
    // A device of the tty subsystem was added, removed or changed.
    std::function<void()> Changed;
};

// udev's monitor of the tty subsystem, read through a socket notifier on the
// thread's event loop; null where there is none (built without libudev, or
// no udev daemon running, as in many containers).
std::unique_ptr<TTtyEvents> MakeTtyEvents();
