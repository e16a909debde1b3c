#pragma once
// Runs a test under a system locale as a user has it: Qt's (LC_ALL) and the
// C library's (setlocale), so that a number written by either shows which
// one it followed. A machine without the Russian C locale gets one made
// with localedef into a folder of the tests' own (LOCPATH).

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>

#include <clocale>
#include <cstdio>
#include <memory>

// The folder given as LOCPATH to find the locales made for the tests;
// empty when the system has them or none could be made.
inline QString TestLocaleFolder()
{
    static std::unique_ptr<QTemporaryDir> folder;
    static bool tried = false;
    if (!tried) {
        tried = true;
        const char* before = std::setlocale(LC_ALL, nullptr);
        const std::string saved = before ? before : "C";
        const bool systemHasIt = std::setlocale(LC_ALL, "ru_RU.UTF-8") != nullptr;
        std::setlocale(LC_ALL, saved.c_str());
        const QString localedef = QStandardPaths::findExecutable(QStringLiteral("localedef"));
        if (!systemHasIt && !localedef.isEmpty()) {
            folder = std::make_unique<QTemporaryDir>();
            for (const char* name : {"ru_RU", "en_US"}) {
                QProcess make;
                make.start(localedef, {QStringLiteral("-i"), QString::fromLatin1(name), QStringLiteral("-f"),
                                       QStringLiteral("UTF-8"),
                                       folder->filePath(QString::fromLatin1(name) + QStringLiteral(".UTF-8"))});
                make.waitForFinished(60000);
            }
        }
    }
    return folder ? folder->path() : QString();
}

// Sets this process's locale to name ("C.UTF-8", "ru_RU.UTF-8", ...), for
// the C library and for Qt's default; true when the C library took it.
inline bool UseSystemLocale(const QString& name)
{
    const QString folder = TestLocaleFolder();
    if (!folder.isEmpty())
        qputenv("LOCPATH", folder.toLocal8Bit());
    qputenv("LC_ALL", name.toLocal8Bit());
    QLocale::setDefault(QLocale(name.section(u'.', 0, 0)));
    return std::setlocale(LC_ALL, name.toLocal8Bit().constData()) != nullptr;
}

// What the C library writes for 0.5 under the locale in force: "0,5" under
// a Russian one.
inline QString CLibraryHalf()
{
    char text[16];
    std::snprintf(text, sizeof text, "%.1f", 0.5);
    return QString::fromLatin1(text);
}
