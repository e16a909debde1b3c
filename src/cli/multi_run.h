#pragma once
// quillon-cli on several devices at once: one core per port, all in this
// one event loop, each port on its own (a slow or failing device holds no
// other back). One line per device as it ends, then a summary; the exit
// status is 0 only when every device succeeded, else the worst one's.

#include "cli/cli_session.h"

#include <QObject>
#include <QString>
#include <QTextStream>
#include <memory>
#include <vector>

class TCliMultiRun : public QObject {
    Q_OBJECT
public:
    // ports: one per device. searchAll: the ports are every one the system
    // lists (--all), and a port where no device answers is no failure.
    TCliMultiRun(const TCliRequest& request, const QList<TCliPort>& ports, bool searchAll, const TCliShared& shared,
                 QTextStream& out, QTextStream& err);
    ~TCliMultiRun() override;

    void Start();
    // Ctrl+C: every device stops as one device's run does.
    void Interrupt();

signals:
    void Finished(int exitStatus);

private:
    struct TDeviceRun;
    void DeviceFinished(TDeviceRun& run);
    void PrintSummary();

    TCliRequest request_;
    bool searchAll_;
    const TCliShared& shared_;
    QTextStream& out_;
    QTextStream& err_;
    std::vector<std::unique_ptr<TDeviceRun>> runs_;
    int finished_ = 0;
};
