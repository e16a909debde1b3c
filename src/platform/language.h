#pragma once

// The language the programs speak: Russian, the program's own, or English.
// The window's texts and the texts quillon-cli shares with it (device errors,
// the message file's check, status texts) are written in Russian and
// translated into English by Qt's translation system; Qt's own dialogs are
// translated into Russian from the translations Qt ships.

#include <QString>
#include <QStringList>

#include <optional>

class QCoreApplication;

enum class TLanguage { Russian, English };

// "ru" or "en" (any case); nothing for any other name.
std::optional<TLanguage> LanguageNamed(const QString& name);

// The language of messages a user's locale asks for: the first of LC_ALL,
// LC_MESSAGES and LANG that is set and not empty names the locale, as for
// every other program's messages. English where that locale is English
// ("en_US.UTF-8", "en_GB", "en"), Russian for every other, none included.
TLanguage LanguageForLocale(const QString& lcAll, const QString& lcMessages, const QString& lang);
TLanguage LanguageOfThisUser();

// --lang NAME or --lang=NAME taken out of arguments (the program's own
// arguments, without the program's name). Without one, the user's locale
// chooses. A missing or unknown name is an error, in Error.
struct TLanguageChoice {
    TLanguage Language = TLanguage::Russian;
    QString Error;
};
TLanguageChoice TakeLanguageOption(QStringList& arguments);

// Installs into app the translators for language: Quillon's English, or Qt's
// own Russian (the file dialog, the text fields' context menus) when
// withQtTranslations. False, with the reason in *failure, when one of them
// cannot be loaded; the program then goes on in the source language of what
// is missing.
bool InstallTranslations(QCoreApplication& app, TLanguage language, bool withQtTranslations, QString* failure);

// A text in the language the user reads (the translation installed), or as
// the program writes it, whatever the language (for what scripts parse).
enum class TWording { Translated, AsWritten };

// The language InstallTranslations last installed (Russian before any).
TLanguage InstalledLanguage();

// The folder Qt's own translations are read from.
QString QtTranslationsFolder();
