// The program's languages: which one a user gets, the English translation's
// completeness, and Qt's own Russian.

#include "platform/language.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTranslator>
#include <QXmlStreamReader>
#include <QtTest>

namespace {
// One message of a .ts file, as ReadTs collects it. Context is the name of the group the message
// stands in, and together with Source it identifies the text.
struct TTsMessage {
    QString Context;
    QString Source;
    QString Translation;
    QString Type;   // "unfinished", "vanished", "obsolete" or empty
};

// An element's text, where lupdate writes a control character as
// <byte value="xd"/>.
QString ReadText(QXmlStreamReader& xml)
{
    // The reader must stand on the element's start tag and is left on its end tag. A byte
    // element's own end tag is passed over so that the text after it is still read. For value
    // "xd", mid(1) leaves "d", which is 13 in base 16, a carriage return.
    QString text;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isCharacters())
            text += xml.text();
        else if (xml.isStartElement() && xml.name() == u"byte")
            text += QChar(xml.attributes().value(QStringLiteral("value")).mid(1).toUShort(nullptr, 16));
        else if (xml.isEndElement() && xml.name() != u"byte")
            break;
    }
    return text;
}

// Gives an empty list when the file cannot be opened or is not well-formed, so callers must check
// for that before they rely on a loop over the messages.
QList<TTsMessage> ReadTs(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<TTsMessage> messages;
    QXmlStreamReader xml(&file);
    // Kept across messages: a context's name comes once, before all the messages that belong to
    // it.
    QString context;
    TTsMessage message;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        if (xml.name() == u"name") {
            context = xml.readElementText();
        } else if (xml.name() == u"message") {
            // Starts afresh with the current context, so that nothing from the message before is
            // carried over.
            message = {context, {}, {}, {}};
        } else if (xml.name() == u"source") {
            message.Source = ReadText(xml);
        } else if (xml.name() == u"translation") {
            // The attribute has to be taken before ReadText, which moves the reader on and so
            // loses the attributes of this tag.
            message.Type = xml.attributes().value(QStringLiteral("type")).toString();
            message.Translation = ReadText(xml);
            // The translation follows the source within a message, so the record is complete here.
            // A message without a translation element is not listed.
            messages.append(message);
        }
    }
    // After an XML error the messages read so far are dropped, so that half a file is not taken
    // for a whole one.
    return xml.hasError() ? QList<TTsMessage>{} : messages;
}

// Sorted, because a translation may change the order: "%1 of %2" and "%2: %1" give the same list.
// Repeats are kept, so using %1 twice differs from using it once, and %L1 differs from %1.
QStringList Placeholders(const QString& text)
{
    static const QRegularExpression placeholder(QStringLiteral("%L?\\d+"));
    QStringList found;
    for (const QRegularExpressionMatch& match : placeholder.globalMatch(text))
        found.append(match.captured());
    found.sort();
    return found;
}

const QString TsPath = QStringLiteral(QUILLON_SOURCE_DIR "/translations/quillon_en.ts");
}

class TestTranslations : public QObject {
    Q_OBJECT
private slots:
    void languageForLocale_data();
    void languageForLocale();
    void languageOption_data();
    void languageOption();
    void englishIsComplete();
    void englishIsCurrentWithTheSources();
    void translationsInstall();
};

// An empty string stands for a variable that is not set. Russian is the answer for everything that
// is not English, including German, the C locale and no locale at all.
void TestTranslations::languageForLocale_data()
{
    QTest::addColumn<QString>("lcAll");
    QTest::addColumn<QString>("lcMessages");
    QTest::addColumn<QString>("lang");
    QTest::addColumn<TLanguage>("language");
    QTest::newRow("English LANG") << "" << "" << "en_US.UTF-8" << TLanguage::English;
    QTest::newRow("British, no charset") << "" << "" << "en_GB" << TLanguage::English;
    QTest::newRow("language alone") << "" << "" << "en" << TLanguage::English;
    QTest::newRow("modifier") << "" << "" << "en_IE.UTF-8@euro" << TLanguage::English;
    QTest::newRow("Russian LANG") << "" << "" << "ru_RU.UTF-8" << TLanguage::Russian;
    QTest::newRow("German LANG") << "" << "" << "de_DE.UTF-8" << TLanguage::Russian;
    QTest::newRow("C locale") << "" << "" << "C.UTF-8" << TLanguage::Russian;
    QTest::newRow("POSIX") << "" << "" << "POSIX" << TLanguage::Russian;
    QTest::newRow("nothing set") << "" << "" << "" << TLanguage::Russian;
    QTest::newRow("LC_MESSAGES over LANG") << "" << "en_US.UTF-8" << "ru_RU.UTF-8" << TLanguage::English;
    QTest::newRow("LC_ALL over both") << "ru_RU.UTF-8" << "en_US.UTF-8" << "en_US.UTF-8" << TLanguage::Russian;
    // The first variable that is set decides alone: C in LC_ALL gives Russian and does not fall
    // through to the English LANG.
    QTest::newRow("LC_ALL C over English LANG") << "C" << "" << "en_US.UTF-8" << TLanguage::Russian;
}

void TestTranslations::languageForLocale()
{
    QFETCH(QString, lcAll);
    QFETCH(QString, lcMessages);
    QFETCH(QString, lang);
    QFETCH(TLanguage, language);
    QCOMPARE(LanguageForLocale(lcAll, lcMessages, lang), language);
}

void TestTranslations::languageOption_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<TLanguage>("language");
    QTest::addColumn<QStringList>("rest");
    // For refused rows only the presence of an error is checked; their language and rest columns
    // are not compared.
    QTest::addColumn<bool>("refused");
    const QStringList none;
    QTest::newRow("locale chooses") << "en_US.UTF-8" << QStringList{"/log"} << TLanguage::English
                                    << QStringList{"/log"} << false;
    QTest::newRow("--lang ru over an English locale")
        << "en_US.UTF-8" << QStringList{"--lang", "ru", "/log"} << TLanguage::Russian << QStringList{"/log"} << false;
    // The joined form works like the one with a separate word, and the case of the language code
    // does not matter: EN is taken as en.
    QTest::newRow("--lang=en over a Russian locale")
        << "ru_RU.UTF-8" << QStringList{"identify", "--lang=EN"} << TLanguage::English << QStringList{"identify"}
        << false;
    QTest::newRow("the last one holds") << "C" << QStringList{"--lang", "en", "--lang", "ru"} << TLanguage::Russian
                                        << none << false;
    QTest::newRow("unknown language") << "C" << QStringList{"--lang", "de"} << TLanguage::Russian
                                      << QStringList{"--lang", "de"} << true;
    QTest::newRow("no language named") << "C" << QStringList{"--lang"} << TLanguage::Russian
                                       << QStringList{"--lang"} << true;
}

void TestTranslations::languageOption()
{
    QFETCH(QString, locale);
    QFETCH(QStringList, arguments);
    QFETCH(TLanguage, language);
    QFETCH(QStringList, rest);
    QFETCH(bool, refused);
    // LC_ALL outranks LC_MESSAGES and LANG, so the environment of whoever runs the tests cannot
    // change the outcome of a row.
    qputenv("LC_ALL", locale.toUtf8());
    // The call takes the language option out of the list it is given. That list is the local copy
    // made by QFETCH, so the row's data stay as they were.
    const TLanguageChoice choice = TakeLanguageOption(arguments);
    // Put to a fixed value before the checks, since a failing QCOMPARE returns at once and would
    // leave the row's locale set for later tests.
    qputenv("LC_ALL", "C.UTF-8");
    QCOMPARE(!choice.Error.isEmpty(), refused);
    if (!refused) {
        QCOMPARE(choice.Language, language);
        QCOMPARE(arguments, rest);
    }
}

// Every text has its English, with the same arguments, and no Russian left.
void TestTranslations::englishIsComplete()
{
    const QList<TTsMessage> messages = ReadTs(TsPath);
    // Without this check an unreadable file would pass, as the loop below would have nothing to
    // find fault with.
    QVERIFY2(!messages.isEmpty(), qPrintable(TsPath + " is missing, empty or not XML"));
    static const QRegularExpression cyrillic(QStringLiteral("[\\x{0400}-\\x{04FF}]"));
    // Faults are gathered and shown together, so one run lists every message that needs work. Each
    // message adds at most one, the first that applies in the chain below.
    QStringList faults;
    for (const TTsMessage& message : messages) {
        const QString where = message.Context + ": " + message.Source;
        if (!message.Type.isEmpty())
            faults.append(where + " is " + message.Type);
        else if (message.Translation.isEmpty())
            faults.append(where + " has no translation");
        else if (Placeholders(message.Source) != Placeholders(message.Translation))
            faults.append(where + " -> " + message.Translation + ": the arguments differ");
        else if (message.Translation.contains(cyrillic))
            faults.append(where + " -> " + message.Translation + ": Russian left in it");
    }
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
}

// lupdate over today's sources finds exactly the texts the translation has:
// a text added or changed in the code without its English fails here.
void TestTranslations::englishIsCurrentWithTheSources()
{
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    // lupdate rewrites the file named after -ts, so it works on a copy and the one in the source
    // tree stays untouched.
    const QString copy = scratch.filePath(QStringLiteral("quillon_en.ts"));
    QVERIFY(QFile::copy(TsPath, copy));
    QProcess lupdate;
    // Errors and normal output come in one stream, so readAll below shows both when lupdate fails.
    lupdate.setProcessChannelMode(QProcess::MergedChannels);
    // With -no-obsolete, texts that left the sources are dropped from the copy and so appear as
    // gone. The wait below allows two minutes.
    lupdate.start(QStringLiteral(QUILLON_LUPDATE),
                  {"-silent", "-no-obsolete", "-locations", "none", QStringLiteral(QUILLON_SOURCE_DIR "/src"), "-ts",
                   copy});
    QVERIFY2(lupdate.waitForFinished(120000), "lupdate did not finish");
    QVERIFY2(lupdate.exitCode() == 0, lupdate.readAll().constData());

    // A key is context, separator and source, plus the type if there is one. A text new in the
    // code comes out of lupdate as unfinished and is listed with " [unfinished]". The English
    // wording is not part of the key; englishIsComplete looks at that.
    auto keys = [](const QList<TTsMessage>& messages) {
        QStringList list;
        for (const TTsMessage& message : messages)
            list.append(message.Context + u'\x1f' + message.Source + (message.Type.isEmpty() ? "" : " [" + message.Type + "]"));
        list.sort();
        return list;
    };
    const QStringList committed = keys(ReadTs(TsPath));
    const QStringList current = keys(ReadTs(copy));
    // A source text that was reworded appears in both lists: the new wording in added, the old one
    // in gone.
    QStringList added, gone;
    for (const QString& key : current)
        if (!committed.contains(key))
            added.append(key);
    for (const QString& key : committed)
        if (!current.contains(key))
            gone.append(key);
    // The control character between context and source is turned into ": " to make the report
    // readable.
    QVERIFY2(added.isEmpty() && gone.isEmpty(),
             qPrintable("translations/quillon_en.ts is not current (cmake --build build --target "
                        "update_translations):\nnew or changed in the code:\n  " + added.join("\n  ").replace(u'\x1f', ": ") +
                        "\nno longer in the code:\n  " + gone.join("\n  ").replace(u'\x1f', ": ")));
}

// English comes from the program's own resources; Russian needs no
// translation of its own but Qt's, for Qt's dialogs.
void TestTranslations::translationsInstall()
{
    QString failure;
    QVERIFY2(InstallTranslations(*QCoreApplication::instance(), TLanguage::Russian, true, &failure),
             qPrintable(failure));
    // A text of Qt's file dialog.
    QCOMPARE(QCoreApplication::translate("QFileDialog", "Look in:"), QStringLiteral("Перейти к:"));
    QVERIFY(InstallTranslations(*QCoreApplication::instance(), TLanguage::English, false, &failure));
    const QList<TTsMessage> messages = ReadTs(TsPath);
    QVERIFY(!messages.isEmpty());
    // Compares what the running program translates with what the .ts file says, so it fails if the
    // translation built into the program is absent or differs for this text. The check above is
    // needed because first() must not be called on an empty list.
    const TTsMessage& first = messages.first();
    QCOMPARE(QCoreApplication::translate(first.Context.toUtf8().constData(), first.Source.toUtf8().constData()),
             first.Translation);
    // The installed translators are found as children of the application object. They are taken
    // out again so that no language stays active after this test.
    for (QTranslator* translator : QCoreApplication::instance()->findChildren<QTranslator*>())
        QCoreApplication::removeTranslator(translator);
}

// The guiless main makes a QCoreApplication, which the translators are installed on, and needs no
// display.
QTEST_GUILESS_MAIN(TestTranslations)
#include "tst_translations.moc"
