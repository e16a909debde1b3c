/*
 * Chooses Russian or English from the command line or the user's locale, and loads the matching Qt
 * translators into the application. TakeLanguageOption starts from the locale's language and lets
 * --lang override it. Choosing changes no shared state: only InstallTranslations writes
 * installedLanguage, which InstalledLanguage reads back, so that answer follows the last install
 * and not the last choice.
 */
#include "platform/language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace {
TLanguage installedLanguage = TLanguage::Russian;
}

TLanguage InstalledLanguage()
{
    return installedLanguage;
}

std::optional<TLanguage> LanguageNamed(const QString& name)
{
    const QString lower = name.toLower();
    if (lower == u"ru")
        return TLanguage::Russian;
    if (lower == u"en")
        return TLanguage::English;
    return std::nullopt;
}

TLanguage LanguageForLocale(const QString& lcAll, const QString& lcMessages, const QString& lang)
{
    // An empty variable counts as unset. With LC_ALL empty, LC_MESSAGES "en_US.UTF-8" and LANG
    // "ru_RU.UTF-8", the second wins, is cut to "en_US" below and gives English.
    QString locale = !lcAll.isEmpty() ? lcAll : !lcMessages.isEmpty() ? lcMessages : lang;
    // "en_US.UTF-8@euro": QLocale reads the language and country only.
    locale = locale.section(u'.', 0, 0).section(u'@', 0, 0);
    // "C" and "POSIX" name no language; QLocale would take them for English.
    if (locale.isEmpty() || locale == u"C" || locale == u"POSIX")
        return TLanguage::Russian;
    return QLocale(locale).language() == QLocale::English ? TLanguage::English : TLanguage::Russian;
}

TLanguage LanguageOfThisUser()
{
    return LanguageForLocale(qEnvironmentVariable("LC_ALL"), qEnvironmentVariable("LC_MESSAGES"),
                             qEnvironmentVariable("LANG"));
}

TLanguageChoice TakeLanguageOption(QStringList& arguments)
{
    TLanguageChoice choice;
    // Stands when no --lang follows. Each valid option overwrites it, so the last one wins.
    choice.Language = LanguageOfThisUser();
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        QString name;
        qsizetype taken = 1;
        if (argument == u"--lang") {
            if (i + 1 >= arguments.size()) {
                choice.Error = QStringLiteral("--lang needs a language: ru or en");
                return choice;
            }
            name = arguments.at(i + 1);
            taken = 2;
        } else if (argument.startsWith(u"--lang=")) {
            name = argument.mid(7);
        } else {
            continue;
        }
        const std::optional<TLanguage> language = LanguageNamed(name);
        if (!language) {
            choice.Error = QStringLiteral("--lang %1: the languages are ru and en").arg(name);
            return choice;
        }
        choice.Language = *language;
        // argument refers into this list, so it must not be used after the removal.
        arguments.remove(i, taken);
        // The next argument has moved into place i, and the loop's ++i would skip it. For "--lang
        // en x", i goes from 0 to -1 and back to 0, where "x" now stands.
        --i;
    }
    return choice;
}

QString QtTranslationsFolder()
{
    return QLibraryInfo::path(QLibraryInfo::TranslationsPath);
}

bool InstallTranslations(QCoreApplication& app, TLanguage language, bool withQtTranslations, QString* failure)
{
    if (language == TLanguage::English) {
        auto* own = new QTranslator(&app);
        if (!own->load(QStringLiteral(":/i18n/quillon_en.qm"))) {
            delete own;
            *failure = QStringLiteral("the English translation is missing from the program");
            return false;
        }
        QCoreApplication::installTranslator(own);
        // Set only after the load succeeded; a failed load leaves the earlier language recorded.
        installedLanguage = TLanguage::English;
        return true;
    }
    // Recorded before Qt's file is tried, so Russian stands even when this returns false.
    installedLanguage = TLanguage::Russian;
    if (!withQtTranslations)
        return true;
    // "qt_ru" gathers Qt's modules' own (qtbase, qtmultimedia, ...).
    auto* qt = new QTranslator(&app);
    if (!qt->load(QLocale(QLocale::Russian, QLocale::Russia), QStringLiteral("qt"), QStringLiteral("_"),
                  QtTranslationsFolder())) {
        delete qt;
        *failure = QStringLiteral("Qt's Russian translation is not in %1 (Debian package qt6-translations-l10n)")
                       .arg(QtTranslationsFolder());
        return false;
    }
    QCoreApplication::installTranslator(qt);
    return true;
}
