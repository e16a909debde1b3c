#include "cli/multi_run.h"

#include "core/identification/identification.h"
#include "platform/any_com_port.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

// One device: its session, and what the session would have printed, kept
// apart from the others' so that lines never interleave.
struct TCliMultiRun::TDeviceRun {
    QString outText;
    QString errText;
    QTextStream out{&outText};
    QTextStream err{&errText};
    std::unique_ptr<TCliSession> session;
    bool done = false;
};

namespace {
QString OutcomeWord(TCliVerb verb, int exit)
{
    switch (exit) {
    case CliExit::Done: return verb == TCliVerb::Diff ? QStringLiteral("same") : QStringLiteral("done");
    case CliExit::Cancelled: return verb == TCliVerb::Diff || verb == TCliVerb::Restore ? QStringLiteral("differs")
                                                                                         : QStringLiteral("cancelled");
    case CliExit::NoDevice: return QStringLiteral("failed");
    case CliExit::Refused: return QStringLiteral("refused");
    case CliExit::Mismatch: return QStringLiteral("mismatch");
    case CliExit::FileRefused: return QStringLiteral("file refused");
    case CliExit::Interrupted: return QStringLiteral("interrupted");
    default: return QStringLiteral("exit %1").arg(exit);
    }
}

// A run that stopped with a difference the operator asked about (diff, a
// dry restore) is no failure of the device; every other non-zero status is.
bool Succeeded(int exit)
{
    return exit == CliExit::Done;
}
}

TCliMultiRun::TCliMultiRun(const TCliRequest& request, const QList<TCliPort>& ports, bool searchAll,
                           const TCliShared& shared, QTextStream& out, QTextStream& err)
    : request_(request), searchAll_(searchAll), shared_(shared), out_(out), err_(err)
{
    for (const TCliPort& port : ports) {
        auto run = std::make_unique<TDeviceRun>();
        TCliRequest one = request;
        one.Port = port.Com;
        one.PortPath = port.Path;
        one.Ports = {port};
        one.AllPorts = false;
        run->session = std::make_unique<TCliSession>(one, std::make_unique<TAnyComPort>(), run->out, run->err,
                                                     &shared_);
        TDeviceRun* raw = run.get();
        connect(run->session.get(), &TCliSession::Finished, this, [this, raw](int) { DeviceFinished(*raw); },
                Qt::QueuedConnection);
        runs_.push_back(std::move(run));
    }
}

TCliMultiRun::~TCliMultiRun() = default;

void TCliMultiRun::Start()
{
    if (runs_.empty()) {
        err_ << QStringLiteral("quillon-cli: no port to look on (quillon-cli ports lists them)") << Qt::endl;
        emit Finished(CliExit::NoDevice);
        return;
    }
    for (const auto& run : runs_)
        run->session->Start();
}

void TCliMultiRun::Interrupt()
{
    for (const auto& run : runs_) {
        if (!run->done)
            run->session->Interrupt();
    }
}

void TCliMultiRun::DeviceFinished(TDeviceRun& run)
{
    if (run.done)
        return;
    run.done = true;
    ++finished_;
    const TCliDeviceReport& report = run.session->Report();
    // --all looks on every port: where nothing answered there is no device,
    // and nothing to say about it.
    const bool absent = searchAll_ && !report.Identified && report.Exit == CliExit::NoDevice;
    if (!absent) {
        const QString serial = report.Identified ? SerialNumberText(report.Serial) : QString();
        QString error = report.Error;
        if (error.isEmpty() && !Succeeded(report.Exit)) {
            // The device's own lines (a diff, say) tell what happened.
            error = run.errText.trimmed();
        }
        if (request_.Json) {
            QJsonObject line{{"port", report.Port},
                             {"serial", serial},
                             {"outcome", OutcomeWord(request_.Verb, report.Exit)},
                             {"exit", report.Exit},
                             {"changed", QJsonArray::fromStringList(report.Changed)},
                             {"seconds", qRound(report.Seconds * 10) / 10.0}};
            if (!report.Detail.isEmpty())
                line.insert("detail", report.Detail);
            if (!error.isEmpty())
                line.insert("error", error);
            out_ << QJsonDocument(line).toJson(QJsonDocument::Compact) << Qt::endl;
        } else {
            QStringList parts{report.Port, serial.isEmpty() ? QStringLiteral("serial ?") : QStringLiteral("serial %1").arg(serial),
                              OutcomeWord(request_.Verb, report.Exit)};
            if (!report.Changed.isEmpty())
                parts.append(report.Changed.join(QStringLiteral(", ")));
            else if (!report.Detail.isEmpty())
                parts.append(report.Detail);
            else if (request_.Verb == TCliVerb::Restore && Succeeded(report.Exit))
                parts.append(QStringLiteral("nothing to write"));
            parts.append(QStringLiteral("%1 s").arg(report.Seconds, 0, 'f', 1));
            out_ << parts.join(QStringLiteral("  ")) << Qt::endl;
            if (!error.isEmpty())
                err_ << QStringLiteral("quillon-cli: %1: %2").arg(report.Port, error.remove(QStringLiteral("quillon-cli: ")))
                     << Qt::endl;
        }
    }
    if (finished_ == int(runs_.size()))
        PrintSummary();
}

void TCliMultiRun::PrintSummary()
{
    int devices = 0;
    int succeeded = 0;
    int worst = CliExit::Done;
    for (const auto& run : runs_) {
        const TCliDeviceReport& report = run->session->Report();
        if (searchAll_ && !report.Identified && report.Exit == CliExit::NoDevice)
            continue;
        ++devices;
        if (Succeeded(report.Exit))
            ++succeeded;
        worst = std::max(worst, report.Exit);
    }
    if (devices == 0) {
        err_ << QStringLiteral("quillon-cli: no device answered on any of %1 ports").arg(runs_.size()) << Qt::endl;
        emit Finished(CliExit::NoDevice);
        return;
    }
    if (request_.Json)
        out_ << QJsonDocument(QJsonObject{{"devices", devices},
                                          {"succeeded", succeeded},
                                          {"failed", devices - succeeded},
                                          {"exit", worst}})
                    .toJson(QJsonDocument::Compact)
             << Qt::endl;
    else
        out_ << QStringLiteral("%1 %2: %3 succeeded, %4 not")
                    .arg(devices)
                    .arg(devices == 1 ? QStringLiteral("device") : QStringLiteral("devices"))
                    .arg(succeeded)
                    .arg(devices - succeeded)
             << Qt::endl;
    emit Finished(worst);
}
