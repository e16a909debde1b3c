#pragma once
// What the fuzz targets share: a scratch folder made once per process, a
// core over the fake port whose blocking waits return at once, and the
// frames and WAV files the device and the operator would give.

#include "device_fixture.h"
#include "wav_builder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>

namespace fuzz {

// A folder of this process for its files, removed at exit; in memory
// (/dev/shm) where the machine has it, so that the store's syncs cost
// nothing.
inline QString ScratchDir()
{
    static const QString base = [] {
        const QFileInfo shm(QStringLiteral("/dev/shm"));
        return shm.isDir() && shm.isWritable() ? shm.filePath() : QDir::tempPath();
    }();
    static QTemporaryDir dir(base + QStringLiteral("/quillon-fuzz-XXXXXX"));
    if (!dir.isValid())
        std::abort();
    return dir.path();
}

inline void WriteFileOrDie(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        std::abort();
}

// The core over a fake port, made fresh for each input so that an input
// replays the same way on its own. What it reports goes nowhere; nothing
// sleeps.
struct Core {
    FakeComPort* port = new FakeComPort();
    FakeTickSource* ticks = new FakeTickSource();
    TDevice device{std::unique_ptr<TComPort>(port), std::unique_ptr<TTickSource>(ticks)};

    Core() { device.BlockingWait = [](int) {}; }
};

// A reply payload: status byte, code, data.
inline QByteArray Reply(quint8 status, quint8 code, const QByteArray& data = {})
{
    return QByteArray(1, char(status)) + QByteArray(1, char(code)) + data;
}

}  // namespace fuzz

// Qt's warnings go nowhere: with no application object every start of the
// reply timer warns, and printing them would take the fuzzer's time. The
// sanitizers and the targets' own checks are what count.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    return 0;
}
