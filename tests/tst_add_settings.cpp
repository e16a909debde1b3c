// The parameter record: its byte layout, its reply and write, the message
// information it gives, and the rules by which its fields are taken from text.

#include "core/addparams/ans_fields.h"
#include "core/addparams/ans_settings.h"
#include "device_fixture.h"
#include "core/message/message_transfer.h"
#include "platform/number_text.h"
#include "system_locale.h"

#include <QSignalSpy>
#include <QtTest>

namespace {
// Bytes 0x01..0x19: every field's value tells where it was read from.
QByteArray CountingRecord()
{
    QByteArray bytes;
    // Counting from 1 leaves no zero byte, so a field that was never filled cannot pass for one
    // that was read.
    for (int i = 1; i <= AnsSettingsSize; ++i)
        bytes.append(char(i));
    return bytes;
}

// Only the address is passed on, without a length, so bytes must hold at least AnsSettingsSize
// bytes.
TAnsSettings FromBytes(const QByteArray& bytes)
{
    return AnsSettingsFromBytes(reinterpret_cast<const quint8*>(bytes.constData()));
}
}

// The tests go from the raw record to the device exchange and then to the texts: reply bytes
// become a TAnsSettings, its figures become messages for the operator, and typed text is parsed,
// checked and stored back into the record.
class TestAddSettings : public QObject {
    Q_OBJECT
private slots:
    void fieldsSitAtTheirOffsets();
    void wholeReplyIsTaken_data();
    void wholeReplyIsTaken();
    void shortReplyChangesNothing();
    void writtenReply();
    void writeRequestIsAlwaysTwentyBytes_data();
    void writeRequestIsAlwaysTwentyBytes();
    void generalNumberText_data();
    void generalNumberText();
    void numbersFollowTheLanguageNotTheLocale_data();
    void numbersFollowTheLanguageNotTheLocale();
    void messageInformation_data();
    void messageInformation();
    void parseInteger_data();
    void parseInteger();
    void fieldChecks_data();
    void fieldChecks();
    void storage_data();
    void storage();
};

// Two-byte fields lie low byte first. SilentLength takes the third and fourth bytes, 0x03 and
// 0x04, and so reads 0x0403. Moving or resizing a field shifts every value after it and fails
// here.
void TestAddSettings::fieldsSitAtTheirOffsets()
{
    const TAnsSettings s = FromBytes(CountingRecord());
    QCOMPARE(int(s.PauseBeforeMsg), 0x01);
    QCOMPARE(int(s.BusyCount), 0x02);
    QCOMPARE(int(s.SilentLength), 0x0403);
    QCOMPARE(int(s.SilentPauseMin), 0x0605);
    QCOMPARE(int(s.RingPeriod), 0x07);
    QCOMPARE(int(s.BusyPeriod), 0x08);
    QCOMPARE(int(s.SilentPauseInBusy), 0x0A09);
    QCOMPARE(int(s.BusyPeriodMax), 0x0C0B);
    QCOMPARE(int(s.BusyPeriodMin), 0x0E0D);
    QCOMPARE(int(s.OknoMax), 0x0F);
    QCOMPARE(int(s.OknoMin), 0x10);
    QCOMPARE(int(s.AddErrorInSilent), 0x11);
    QCOMPARE(int(s.AddErrorInBusy), 0x12);
    QCOMPARE(int(s.BusyDetectMask), 0x13);
    QCOMPARE(int(s.FlashPages), 0x1514);
    QCOMPARE(int(s.PageSize), 0x1716);
    QCOMPARE(int(s.MessagePages), 0x1918);
    // The way back must give the same 25 bytes, so reading and writing cannot drift apart in their
    // offsets.
    const TAnsSettingsBytes back = AnsSettingsToBytes(s);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(back.data()), int(back.size())), CountingRecord());
}

void TestAddSettings::wholeReplyIsTaken_data()
{
    QTest::addColumn<QByteArray>("tail");
    // Two header bytes, FF 0A, and the 25 bytes of the record make 27, the shortest reply that is
    // taken.
    QTest::newRow("27 bytes") << QByteArray();
    QTest::newRow("30 bytes, the last three ignored") << Hex("AA BB CC");
}

void TestAddSettings::wholeReplyIsTaken()
{
    QFETCH(QByteArray, tail);
    DeviceFixture f(true);
    f.OpenQuietly();
    // The spy must exist before the reply comes in, since it records only signals sent after it
    // was made.
    QSignalSpy received(f.device.get(), &TDevice::AddSettingsReceived);
    f.ReceivePayload(Hex("FF 0A") + CountingRecord() + tail);
    QCOMPARE(received.count(), 1);
    QVERIFY(f.state().AddSettings == FromBytes(CountingRecord()));
    QCOMPARE(f.Status(), QString("Получены дополнительные параметры"));
    // Taking the reply must not make the program send anything in return.
    QVERIFY(f.TakeSentPayloads().isEmpty());
}

// A reply one byte short must be dropped whole: no signal, no new status and no field partly
// overwritten.
void TestAddSettings::shortReplyChangesNothing()
{
    DeviceFixture f;
    f.OpenQuietly();
    const TAnsSettings before = FromBytes(CountingRecord());
    // The counting record has no zero byte, so even a partial copy of the mostly zero reply below
    // would show up as a difference.
    f.device->SetAddSettings(before);
    f.status = "before";
    QSignalSpy received(f.device.get(), &TDevice::AddSettingsReceived);
    const QByteArray reply = Hex("FF 0A") + QByteArray(23, char(0)) + Hex("FF");   // 26 bytes
    f.ReceivePayload(reply);
    QCOMPARE(received.count(), 0);
    QVERIFY(f.state().AddSettings == before);
    QCOMPARE(f.Status(), QString("before"));
}

// The header alone, with the code of the write command, is enough to report that the parameters
// were saved.
void TestAddSettings::writtenReply()
{
    DeviceFixture f;
    f.OpenQuietly();
    f.ReceivePayload(Hex("FF 0B"));
    QCOMPARE(f.Status(), QString("Дополнительные параметры успешно сохранены!"));
}

void TestAddSettings::writeRequestIsAlwaysTwentyBytes_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::newRow("counting bytes") << CountingRecord();
    // The last six bytes are FlashPages, PageSize and MessagePages, which the device reports and
    // the program does not write. Filled with ones they would be easy to see if they leaked into
    // the request.
    QTest::newRow("device fields all ones") << CountingRecord().left(19) + QByteArray(6, char(0xFF));
    QTest::newRow("all zero") << QByteArray(25, char(0));
}

void TestAddSettings::writeRequestIsAlwaysTwentyBytes()
{
    QFETCH(QByteArray, record);
    DeviceFixture f;
    f.OpenQuietly();
    f.device->WriteAddSettings(FromBytes(record));
    // The code 0B and the first 19 bytes of the record make the twenty. The comparison with a list
    // of one also rules out a second request.
    QCOMPARE(f.TakeSentPayloads(), QList<QByteArray>{Hex("0B") + record.left(19)});
    QVERIFY(f.Log().isEmpty());
}

// digits counts significant digits, not decimal places, and zeros at the end of the fraction are
// not written.
void TestAddSettings::generalNumberText_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("digits");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << 0.0 << 15 << "0";
    QTest::newRow("whole") << 2.0 << 15 << "2";
    QTest::newRow("exact fraction") << 0.515625 << 15 << "0,515625";
    // Four digits before the comma leave eleven after it; the sixteenth digit, a 4, is rounded
    // away.
    QTest::newRow("15 digits cut") << 4095.875007629394 << 15 << "4095,87500762939";
    QTest::newRow("0.2517 to one digit") << 0.2517 << 1 << "0,3";
    QTest::newRow("3.2 to one digit") << 3.2 << 1 << "3";
    // 0.25 is exact in binary, so this is a true half. Rounding half to even, as C library
    // formatting commonly does, would give 0,2.
    QTest::newRow("exact half away from zero") << 0.25 << 1 << "0,3";
    QTest::newRow("just below a half") << 0.2499 << 1 << "0,2";
    // 0.96 rounds up to 1.0, one place higher than its first digit, and the zero is then dropped.
    QTest::newRow("carry into a new digit") << 0.96 << 1 << "1";
    QTest::newRow("tens to one digit") << 47.0 << 1 << "50";
    // The value is about 0.00000095, which rounds up to one millionth. It must be written out in
    // full and not with an exponent.
    QTest::newRow("small") << 1.0 / 1048576 << 1 << "0,000001";
}

void TestAddSettings::generalNumberText()
{
    QFETCH(double, value);
    QFETCH(int, digits);
    QFETCH(QString, text);
    QCOMPARE(GeneralNumberText(value, digits, QLatin1Char(',')), text);
}

void TestAddSettings::messageInformation_data()
{
    QTest::addColumn<int>("flashPages");
    QTest::addColumn<int>("pageSize");
    QTest::addColumn<int>("messagePages");
    QTest::addColumn<QString>("flash");
    QTest::addColumn<QString>("message");
    QTest::newRow("all zero") << 0 << 0 << 0 << "0 Мб" << "0 Мб";
    // 2048 pages of 264 bytes are 540672 bytes, and divided by 1048576 that is 0.515625. The
    // message takes 1000 pages, 264000 bytes or about 0.2518, shown to one digit as 0.3.
    QTest::newRow("2048 × 264") << 2048 << 264 << 1000 << "0.515625 Мб" << "0.3 Мб";
    // 65535 times 65535 is 4294836225, more than a signed 32-bit number holds, so the row fails if
    // the product is formed in int. One significant digit turns 4095.875 into 4000.
    QTest::newRow("largest") << 65535 << 65535 << 65535 << "4095.87500095367 Мб" << "4000 Мб";
}

void TestAddSettings::messageInformation()
{
    QFETCH(int, flashPages);
    QFETCH(int, pageSize);
    QFETCH(int, messagePages);
    QFETCH(QString, flash);
    QFETCH(QString, message);
    TAnsSettings s;
    s.FlashPages = quint16(flashPages);
    s.PageSize = quint16(pageSize);
    s.MessagePages = quint16(messagePages);
    // AsWritten is the wording for scripts, so a point is expected here whatever language is
    // installed.
    QCOMPARE(FlashSizeText(s, TWording::AsWritten), flash);
    QCOMPARE(MessageLengthText(s, TWording::AsWritten), message);
}

// Numbers are written as the language in force writes them, whatever the
// system's locale: neither Qt's default locale nor the C library's may show
// through ("0,5," was once written under a Russian locale).
void TestAddSettings::numbersFollowTheLanguageNotTheLocale_data()
{
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("point");
    for (const char* locale : {"C.UTF-8", "ru_RU.UTF-8", "en_US.UTF-8"}) {
        // The decimal mark depends on the language alone. Each language is paired with all three
        // locales, so a locale showing through fails in at least one row.
        QTest::addRow("Russian, %s", locale) << int(TLanguage::Russian) << locale << ",";
        QTest::addRow("English, %s", locale) << int(TLanguage::English) << locale << ".";
    }
}

void TestAddSettings::numbersFollowTheLanguageNotTheLocale()
{
    QFETCH(int, language);
    QFETCH(QString, locale);
    QFETCH(QString, point);
    // The locale belongs to the whole process. The guard puts it back on every way out, including
    // the early returns hidden in QSKIP and QCOMPARE.
    const auto restore = qScopeGuard([] { UseSystemLocale("C.UTF-8"); });
    const bool cLibraryTookIt = UseSystemLocale(locale);
    // A Russian row proves something only if the C library really writes a comma now. Otherwise
    // the test would pass without having met the danger, so it is skipped.
    if (locale.startsWith("ru") && !(cLibraryTookIt && CLibraryHalf() == "0,5"))
        QSKIP("no Russian C locale could be made on this machine (localedef)");
    const QLocale numbers = NumberLocale(TLanguage(language));
    QCOMPARE(GeneralNumberText(0.515625, 15, numbers), "0" + point + "515625");
    QCOMPARE(GeneralNumberText(0.5, 15, numbers), "0" + point + "5");
    QCOMPARE(GeneralNumberText(0.25, 1, numbers), "0" + point + "3");
    QCOMPARE(GeneralNumberText(4095.875007629394, 15, numbers), "4095" + point + "87500762939");
    // No group separator: a whole number reads as the others in the texts.
    QCOMPARE(FixedNumberText(1234.5, 1, numbers), "1234" + point + "5");
    // For scripts, the same in every language and locale.
    QCOMPARE(GeneralNumberText(0.515625, 15, NumberLocale(TWording::AsWritten)), QString("0.515625"));
    QCOMPARE(FixedNumberText(1.5, 1, NumberLocale(TWording::AsWritten)), QString("1.5"));
    // The installed language is the one in force for the operator's texts.
    if (TLanguage(language) == InstalledLanguage()) {
        // This block runs only in rows for the installed language, because these two functions
        // take no language from the caller. 12000 must read as 1.5, which matches 8000 to the
        // second.
        QCOMPARE(SoundSecondsText(12000), "1" + point + "5");
        TAnsSettings s;
        s.FlashPages = 2048;
        s.PageSize = 264;
        QVERIFY(FlashSizeText(s).startsWith("0" + point + "515625 "));
    }
}

void TestAddSettings::parseInteger_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("parses");
    QTest::addColumn<int>("value");
    QTest::newRow("0") << "0" << true << 0;
    QTest::newRow("10") << "10" << true << 10;
    QTest::newRow("blank before") << " 5" << true << 5;
    // Blanks are allowed before the number but not after it.
    QTest::newRow("blank after") << "5 " << false << 0;
    QTest::newRow("$A") << "$A" << true << 10;
    QTest::newRow("0x1F") << "0x1F" << true << 31;
    QTest::newRow("x1F") << "x1F" << true << 31;
    QTest::newRow("-1") << "-1" << true << -1;
    QTest::newRow("+7") << "+7" << true << 7;
    QTest::newRow("-$10") << "-$10" << true << -16;
    // Hexadecimal text is taken as a 32-bit pattern, so eight F digits give -1, although the same
    // amount in decimal would be too large. The row "hex too long" needs a 33rd bit and is
    // refused.
    QTest::newRow("$FFFFFFFF is the bits of -1") << "$FFFFFFFF" << true << -1;
    QTest::newRow("empty") << "" << false << 0;
    QTest::newRow("blanks only") << "  " << false << 0;
    QTest::newRow("sign only") << "-" << false << 0;
    QTest::newRow("$ only") << "$" << false << 0;
    QTest::newRow("trailing letter") << "12a" << false << 0;
    QTest::newRow("hex digit without prefix") << "1F" << false << 0;
    QTest::newRow("largest") << "2147483647" << true << 2147483647;
    // Written as a subtraction because 2147483648 does not fit an int, so the literal with a minus
    // before it would not have that type.
    QTest::newRow("smallest") << "-2147483648" << true << int(-2147483647 - 1);
    QTest::newRow("too large") << "2147483648" << false << 0;
    QTest::newRow("hex too long") << "$100000000" << false << 0;
}

void TestAddSettings::parseInteger()
{
    QFETCH(QString, text);
    QFETCH(bool, parses);
    QFETCH(int, value);
    const std::optional<qint32> parsed = ParseAnsInteger(text);
    QCOMPARE(parsed.has_value(), parses);
    // An empty optional must not be dereferenced, and the value column means nothing in rows that
    // do not parse.
    if (parses)
        QCOMPARE(*parsed, value);
}

// An empty error text means that the field is accepted. Rows 0, 10 and 11 fix the limits of
// BusyCount: 10 is still taken, while 0 and 11 are refused.
void TestAddSettings::fieldChecks_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("error");
    const QString countNaN = "Количество \"ЗАНЯТО\" для распознавания указано не верно!";
    const QString countRange = "Количество \"ЗАНЯТО\" для распознавания выходит за педелы допустимых значений!";
    const QString periodNaN = "Период \"ЗАНЯТО\" указан не верно!";
    QTest::newRow("count 0") << "BusyCount" << "0" << countRange;
    QTest::newRow("count 11") << "BusyCount" << "11" << countRange;
    QTest::newRow("count 10") << "BusyCount" << "10" << "";
    QTest::newRow("count $A") << "BusyCount" << "$A" << "";
    QTest::newRow("count empty") << "BusyCount" << "" << countNaN;
    // -1 is a number, so it gets the range message and not the one for unreadable text.
    QTest::newRow("count -1") << "BusyCount" << "-1" << countRange;
    QTest::newRow("period 11") << "BusyPeriod" << "11"
                               << "Длительность периода \"ЗАНЯТО\" выходит за пределы допустимых значений!";
    QTest::newRow("period x") << "BusyPeriod" << "x" << periodNaN;
    QTest::newRow("pause in busy shares the period text") << "SilentPauseInBusy" << "?" << periodNaN;
    QTest::newRow("pause before message shares it too") << "PauseBeforeMsg" << "1 2" << periodNaN;
    QTest::newRow("ring period empty") << "RingPeriod" << "" << "Период \"ВЫЗОВ\" указан не верно!";
    // A field without a range accepts any integer that parses. What does not fit is cut down
    // later, on storing, as storage() shows.
    QTest::newRow("no range: -70000") << "BusyPeriodMin" << "-70000" << "";
}

void TestAddSettings::fieldChecks()
{
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(QString, error);
    const TAnsFieldRule* rule = AnsFieldRuleByName(field);
    QVERIFY(rule);
    const TAnsFieldCheck check = CheckAnsFieldText(*rule, text);
    QCOMPARE(check.Error, error);
    // Value and error exclude each other: a refused text must not leave a number that a caller
    // could store.
    QCOMPARE(check.Value.has_value(), error.isEmpty());
}

// Lists what remains of a number too large or too small for its field.
void TestAddSettings::storage_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("stored");
    QTest::newRow("word 65536") << "BusyPeriodMin" << 65536 << 0;
    // The word rows fit a value split into a low byte, value & 255, and a high byte, value / 256
    // rounded towards zero. For -1 that gives 0xFF and 0, hence 255 and not 65535; for -256 it
    // gives 0 and 0xFF, hence 65280.
    QTest::newRow("word -1") << "BusyPeriodMin" << -1 << 255;
    QTest::newRow("word -256") << "BusyPeriodMin" << -256 << 65280;
    QTest::newRow("word 65535") << "SilentLength" << 65535 << 65535;
    QTest::newRow("word 4660") << "SilentPauseInBusy" << 4660 << 4660;
    // 300 is 0x12C, and a one-byte field keeps 0x2C, which is 44.
    QTest::newRow("byte 300") << "OknoMax" << 300 << 44;
    QTest::newRow("byte -1") << "OknoMax" << -1 << 255;
}

void TestAddSettings::storage()
{
    QFETCH(QString, field);
    QFETCH(int, value);
    QFETCH(int, stored);
    const TAnsFieldRule* rule = AnsFieldRuleByName(field);
    QVERIFY(rule);
    TAnsSettings s = FromBytes(CountingRecord());
    // Taken before the store, so that the two images can be compared byte by byte.
    const TAnsSettingsBytes before = AnsSettingsToBytes(s);
    StoreAnsField(s, rule->Field, value);
    QCOMPARE(int(AnsFieldValue(s, rule->Field)), stored);
    // Only that field changed.
    const TAnsSettingsBytes after = AnsSettingsToBytes(s);
    int changed = 0;
    for (int i = 0; i < AnsSettingsSize; ++i)
        changed += before[i] != after[i];
    // The widest field has two bytes. Fewer may differ, since a new byte can happen to equal the
    // old one, so this is an upper limit only.
    QVERIFY(changed <= 2);
}

QTEST_MAIN(TestAddSettings)
#include "tst_add_settings.moc"
