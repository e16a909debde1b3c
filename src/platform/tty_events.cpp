/*
 * Turns udev's tty events into calls of a hook on the event loop, where a socket notifier watches
 * the monitor's descriptor. The factory sets up the context and the monitor, then hands both to an
 * object that owns them; every step that fails gives null, so a caller must check the result.
 */
#include "platform/tty_events.h"

#ifdef QUILLON_HAVE_LIBUDEV
#  include <QSocketNotifier>
#  include <libudev.h>
#  include <unistd.h>

namespace {
class TUdevTtyEvents final : public TTtyEvents {
public:
    TUdevTtyEvents(udev* context, udev_monitor* monitor) : context_(context), monitor_(monitor)
    {
        notifier_ = std::make_unique<QSocketNotifier>(udev_monitor_get_fd(monitor_), QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
            // Every waiting event is taken, so the notifier does not fire again for it.
            while (udev_device* device = udev_monitor_receive_device(monitor_))
                udev_device_unref(device);
            // One call stands for all events just drained: three waiting together give a single
            // call, which doesn't say what device changed.
            if (Changed)
                Changed();
        });
    }
    ~TUdevTtyEvents() override
    {
        // The notifier goes first, while the descriptor it watches is still open.
        notifier_.reset();
        udev_monitor_unref(monitor_);
        udev_unref(context_);
    }

private:
    udev* context_;
    udev_monitor* monitor_;
    std::unique_ptr<QSocketNotifier> notifier_;
};
}

std::unique_ptr<TTtyEvents> MakeTtyEvents()
{
    // Without the daemon no event of its source ever comes.
    if (::access("/run/udev/control", F_OK) != 0)
        return nullptr;
    udev* context = udev_new();
    if (!context)
        return nullptr;
    udev_monitor* monitor = udev_monitor_new_from_netlink(context, "udev");
    if (!monitor || udev_monitor_filter_add_match_subsystem_devtype(monitor, "tty", nullptr) < 0 ||
        udev_monitor_enable_receiving(monitor) < 0) {
        // A monitor that was made but couldn't be set up still holds a reference.
        if (monitor)
            udev_monitor_unref(monitor);
        udev_unref(context);
        return nullptr;
    }
    return std::make_unique<TUdevTtyEvents>(context, monitor);
}

#else

std::unique_ptr<TTtyEvents> MakeTtyEvents()
{
    return nullptr;
}

#endif
