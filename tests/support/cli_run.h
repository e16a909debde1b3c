#pragma once
// quillon-cli run as a script runs it: its exit status, what it printed.

#include <QProcess>
#include <QString>
#include <QStringList>

struct CliRun {
    int exitCode = -1;   // -1: it did not start, crashed or ran past the limit
    QString out;
    QString err;
};

// Every run is bounded; a search of ten ports takes about thirty seconds.
constexpr int CliRunLimitMs = 60000;

// Runs quillon-cli with COM n on coms[n - 1] (an empty one: missing) and
// the COM numbers past the list missing, input on its standard input, in
// workingDir when given.
inline CliRun RunCliOnPorts(const QStringList& args, const QStringList& coms, const QByteArray& input = {},
                            const QString& workingDir = {})
{
    QProcess cli;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (int n = 1; n <= 10; ++n)
        env.insert(QString("QUILLON_COM%1").arg(n), n <= coms.size() ? coms.at(n - 1) : QString());
    cli.setProcessEnvironment(env);
    if (!workingDir.isEmpty())
        cli.setWorkingDirectory(workingDir);
    cli.start(QUILLON_BIN_DIR "/quillon-cli", args);
    CliRun run;
    if (!cli.waitForStarted())
        return run;
    cli.write(input);
    cli.closeWriteChannel();
    if (!cli.waitForFinished(CliRunLimitMs)) {
        cli.kill();
        cli.waitForFinished();
        return run;
    }
    run.exitCode = cli.exitStatus() == QProcess::NormalExit ? cli.exitCode() : -1;
    run.out = QString::fromUtf8(cli.readAllStandardOutput());
    run.err = QString::fromUtf8(cli.readAllStandardError());
    return run;
}

// Runs quillon-cli with COM1 on com1 (empty: missing) and the other COM
// numbers missing.
inline CliRun RunCli(const QStringList& args, const QString& com1, const QByteArray& input = {},
                     const QString& workingDir = {})
{
    return RunCliOnPorts(args, {com1}, input, workingDir);
}

inline QString Describe(const CliRun& run)
{
    return QString("exit %1\nstdout:\n%2\nstderr:\n%3").arg(run.exitCode).arg(run.out, run.err);
}
