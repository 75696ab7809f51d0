/*
 * Checks sensorConfiguration, a record of public fields, in the forms it is stored in: JSON as
 * bytes or file, and lines of text with a label and values. The builders defaults() and unusual()
 * supply records that differ in every field, so a value lost on the way shows in a comparison.
 * Reader tests start from the defaults, read one input and compare the whole record with a copy in
 * which just the affected fields were edited. That proves both what was taken and what was left
 * alone.
 */
#include <QtTest>

#include "sensorConfiguration.h"

namespace {

// Starts from a new record on each call. This matters for captureAllPulses and
// ignoreTimeAfterStart, which setDefaults() doesn't touch: here they hold their initial 'N' and 0.
sensorConfiguration defaults()
{
    sensorConfiguration c;
    c.setDefaults();
    return c;
}

// Every field away from its default, one unsigned value above 2^31.
sensorConfiguration unusual()
{
    sensorConfiguration c;
    c.signalBaseThreshold = 12.75;
    c.refreshRate = -250;
    c.eventPoints = 3000000000u;
    c.voltageFactor = 0.0123;
    c.currentFactor = 1.5e-7;
    c.frequencyLimit[0] = 1000;
    c.frequencyLimit[1] = 60000000;
    c.signalLock = 'C';
    c.noiseFilterLength = 11;
    c.eventMaxLength[0] = 21;
    c.eventMinAmplitude[0] = 22;
    c.eventMaxLength[1] = 23;
    c.eventMinAmplitude[1] = 24;
    c.eventMaxLength[2] = 25;
    c.eventMinAmplitude[2] = 26;
    c.captureSwitchOnEvents = 'Y';
    c.minSwitchOffLength = 27;
    c.glitchPeriodTime = 28;
    c.pulseEventResolution = 29;
    c.pulsePeriodMin = 30;
    c.pulsePeriodMax = 31;
    c.pulseOnMin = 32;
    c.pulseOnMax = 33;
    c.captureAllPulses = 'Y';
    c.skipStartTime = 34;
    c.ignoreTimeAfterStart = 35;
    return c;
}

// The exact text form of the defaults. Letters are written as their character codes, 86 for 'V'
// and 78 for 'N', and both frequency limits share one line. Six fields have no line here: the
// glitch period, the pulse event resolution, the two pulse-on limits, captureAllPulses and
// skipStartTime.
const char *const defaultText =
    "Signal Base Threshold;10\n"
    "Refresh Rate;100\n"
    "Event Points;5000\n"
    "Voltage Factor;0.02\n"
    "Current Factor;0.000159\n"
    "Frequency Limit;13000000;14000000\n"
    "Signal Lock;86\n"
    "Noise Filter Length;25\n"
    "Event1 Max Length;50\n"
    "Event1 Min Amplitude;10\n"
    "Event2 Max Length;100\n"
    "Event2 Min Amplitude;20\n"
    "Event3 Max Length;500\n"
    "Event3 Min Amplitude;50\n"
    "Switch Event;78\n"
    "Min Switch Off Length;1000\n"
    "Pulse Period Min;0\n"
    "Pulse Period Max;0\n"
    "IgnoreTimeAfterOn;0\n";

} // namespace

class tst_sensorconfiguration : public QObject
{
    Q_OBJECT
private slots:
    void newRecordAndDefaults()
    {
        const sensorConfiguration fresh;
        QCOMPARE(fresh.ignoreTimeAfterStart, 0u);
        QCOMPARE(fresh.captureAllPulses, quint8('N'));
        QCOMPARE(fresh.refreshRate, 0);
        // A fresh record always gives the same document.
        QCOMPARE(sensorConfiguration().toJson(), fresh.toJson());

        // Begins away from the defaults, so a field that setDefaults() forgot would keep its
        // unusual value and fail below.
        sensorConfiguration c = unusual();
        QVERIFY(c.setDefaults());
        QCOMPARE(c.signalBaseThreshold, 10.0);
        QCOMPARE(c.refreshRate, 100);
        QCOMPARE(c.eventPoints, 5000u);
        QCOMPARE(c.voltageFactor, 0.02);
        QCOMPARE(c.currentFactor, 0.000159);
        QCOMPARE(c.frequencyLimit[0], 13000000);
        QCOMPARE(c.frequencyLimit[1], 14000000);
        QCOMPARE(c.signalLock, quint8('V'));
        QCOMPARE(c.noiseFilterLength, 25u);
        QCOMPARE(c.eventMaxLength[0], 50u);
        QCOMPARE(c.eventMinAmplitude[0], 10u);
        QCOMPARE(c.eventMaxLength[1], 100u);
        QCOMPARE(c.eventMinAmplitude[1], 20u);
        QCOMPARE(c.eventMaxLength[2], 500u);
        QCOMPARE(c.eventMinAmplitude[2], 50u);
        QCOMPARE(c.captureSwitchOnEvents, quint8('N'));
        QCOMPARE(c.minSwitchOffLength, 1000u);
        QCOMPARE(c.glitchPeriodTime, 9u);
        QCOMPARE(c.pulseEventResolution, 5000u);
        QCOMPARE(c.pulsePeriodMin, 0u);
        QCOMPARE(c.pulsePeriodMax, 0u);
        QCOMPARE(c.pulseOnMin, 0u);
        QCOMPARE(c.pulseOnMax, 0u);
        QCOMPARE(c.skipStartTime, 3000u);
        // Left as they were.
        QCOMPARE(c.captureAllPulses, quint8('Y'));
        QCOMPARE(c.ignoreTimeAfterStart, 35u);
    }

    void jsonShape()
    {
        const QJsonObject o = QJsonDocument::fromJson(defaults().toJson()).object();
        // One member for each field, with the two frequency limits together in one array.
        QCOMPARE(o.size(), 25);
        // The lock is written as signalLock, unlike the underscore style of the other keys. The
        // reader accepts both spellings, as the fromJson rows show.
        QCOMPARE(o.value("signalLock"), QJsonValue("V"));
        QVERIFY(!o.contains("signal_lock"));
        QCOMPARE(o.value("capture_switch_on_events"), QJsonValue("N"));
        QCOMPARE(o.value("frequency_limit"), QJsonValue(QJsonArray{13000000, 14000000}));
        QCOMPARE(o.value("signal_base_threshold"), QJsonValue(10.0));
        QCOMPARE(o.value("skip_start_time"), QJsonValue(3000));
        QVERIFY(defaults().toJson().contains('\n')); // indented
        // Unsigned values go out as signed 32-bit numbers.
        const QJsonObject big = QJsonDocument::fromJson(unusual().toJson()).object();
        // 3000000000 is above 2^31, so it goes out as 3000000000 - 4294967296 = -1294967296. The
        // file round trip shows that reading turns it back.
        QCOMPARE(big.value("event_points"), QJsonValue(qint32(3000000000u)));
    }

    // Our own files load back with every field, the signal lock included.
    void fileRoundTrip()
    {
        QTemporaryDir dir;
        const sensorConfiguration c = unusual();
        QVERIFY(c.saveToFile(dir.filePath("config_last")));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"config_last.corvaneconfig"});

        // Loading into a record of defaults makes a skipped field visible, as every value in the
        // file differs from them.
        sensorConfiguration back = defaults();
        QVERIFY(back.loadFromFile(dir.filePath("config_last")));
        QVERIFY(back == c);
        QCOMPARE(back.signalLock, quint8('C'));
        QCOMPARE(back.eventPoints, 3000000000u);

        // A second save replaces the file.
        QVERIFY(defaults().saveToFile(dir.filePath("config_last.corvaneconfig")));
        // The extension is added only where it is missing, so the full name reaches the same file
        // as "config_last" did.
        QVERIFY(back.loadFromFile(dir.filePath("config_last.corvaneconfig")));
        QVERIFY(back == defaults());
    }

    void fromJson_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("ok");
        // A column can hold this type only because Qt's meta-type system knows it; the record is
        // then copied into the row.
        QTest::addColumn<sensorConfiguration>("expected");
        const sensorConfiguration d = defaults();
        sensorConfiguration c;

        QTest::newRow("empty object") << QByteArray("{}") << true << d;
        QTest::newRow("array") << QByteArray("[]") << false << d;
        QTest::newRow("not json") << QByteArray("refresh_rate=5") << false << d;
        // A list that doesn't have two entries is ignored as a whole, so both limits keep their
        // values.
        QTest::newRow("limit of three") << QByteArray("{\"frequency_limit\":[1,2,3]}") << true << d;
        // c is reused for many rows, so it is set back to d before each new edit. A row copies it
        // at once, so later edits don't reach earlier rows.
        c = d;
        // The two limits are judged separately: the string leaves the first at 13000000, while the
        // second takes the 5.
        c.frequencyLimit[1] = 5;
        QTest::newRow("limit string and 5") << QByteArray("{\"frequency_limit\":[\"a\",5]}") << true << c;
        QTest::newRow("rate as string") << QByteArray("{\"refresh_rate\":\"100\"}") << true << d;
        c = d;
        // A number that isn't whole or doesn't fit an int is expected to give 0, whereas a value
        // of the wrong type leaves the field alone. The 1e20 row shares this record.
        c.refreshRate = 0;
        QTest::newRow("rate 100.5") << QByteArray("{\"refresh_rate\":100.5}") << true << c;
        QTest::newRow("rate 1e20") << QByteArray("{\"refresh_rate\":1e20}") << true << c;
        QTest::newRow("lock empty") << QByteArray("{\"signal_lock\":\"\"}") << true << d;
        c = d;
        // Just the first character counts: "Vx" gives 'V' and "Yes" gives 'Y'. An empty string
        // changes nothing, as the row above shows.
        c.signalLock = 'V';
        c.captureSwitchOnEvents = 'Y';
        QTest::newRow("lock Vx") << QByteArray("{\"signal_lock\":\"Vx\",\"capture_switch_on_events\":\"Yes\"}")
                                 << true << c;
        c = d;
        // With both spellings present, signal_lock decides, whichever comes first in the text.
        c.signalLock = 'I';
        QTest::newRow("sensor key wins") << QByteArray("{\"signal_lock\":\"I\",\"signalLock\":\"C\"}") << true << c;
        c = d;
        c.signalLock = 'C';
        QTest::newRow("own key") << QByteArray("{\"signalLock\":\"C\"}") << true << c;
        c = d;
        // -1 has to be read as 4294967295, because toJson() writes large unsigned values as
        // negative ones. 4294967295 itself is accepted too, while 4294967296, one more than 32
        // bits can hold, gives 0.
        c.eventPoints = 4294967295u;
        c.noiseFilterLength = 0;
        c.eventMaxLength[2] = 4294967295u;
        QTest::newRow("unsigned range")
            << QByteArray("{\"event_points\":-1,\"noise_filter_length\":4294967296,\"event_max_length_3\":4294967295}")
            << true << c;
        c = d;
        // One unusable member doesn't stop the others: 7.5 is taken, 1.5 isn't whole and gives 0,
        // and the string leaves the voltage factor at 0.02.
        c.signalBaseThreshold = 7.5;
        c.skipStartTime = 0;
        QTest::newRow("mixed") << QByteArray("{\"signal_base_threshold\":7.5,\"skip_start_time\":1.5,\"voltage_factor\":\"x\"}")
                               << true << c;
    }
    void fromJson()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, ok);
        QFETCH(sensorConfiguration, expected);
        // In rows that expect false, the record must still equal these defaults, so a refused
        // document changes nothing.
        sensorConfiguration c = defaults();
        QCOMPARE(c.fromJson(json), ok);
        QVERIFY(c == expected);
    }

    void textForm()
    {
        QString text;
        {
            // The inner block ends the writing stream before the text is compared and read again.
            QTextStream out(&text);
            QVERIFY(defaults().writeText(out));
        }
        QCOMPARE(text, QString(defaultText));

        // All 19 labelled fields come back; the others keep their values.
        sensorConfiguration zero;
        QTextStream in(&text);
        QVERIFY(zero.readText(in));
        sensorConfiguration expected = defaults();
        // The defaults for these three are 9, 5000 and 3000, but the text has no line for them, so
        // the new record still holds 0. The other fields without a line are the same in both
        // records.
        expected.glitchPeriodTime = 0;
        expected.pulseEventResolution = 0;
        expected.skipStartTime = 0;
        QVERIFY(zero == expected);
        QCOMPARE(zero.minSwitchOffLength, 1000u);

        QVERIFY(!zero.readText(in)); // at its end
    }

    void textReader_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("after");        // what the stream still holds
        QTest::addColumn<sensorConfiguration>("expected");
        const sensorConfiguration d = defaults();
        sensorConfiguration c = d;
        // In the text form an unreadable number becomes 0, unlike a string in JSON, which leaves
        // the field as it was.
        c.refreshRate = 0;
        QTest::newRow("not a number") << "Refresh Rate;abc\n" << "" << c;
        c = d;
        // Reading stops after the End Config line and leaves the rest on the stream, so the 9 must
        // not replace the 250.
        c.refreshRate = 250;
        QTest::newRow("stops at End Config") << "Refresh Rate;250\nEnd Config;\nRefresh Rate;9\n"
                                             << "Refresh Rate;9" << c;
        c = d;
        // The text form cuts a fraction off, so 5.9 gives 5, where JSON would give 0. The missing
        // second value also counts as 0.
        c.frequencyLimit[0] = 5;
        c.frequencyLimit[1] = 0;
        QTest::newRow("limit a field short") << "Frequency Limit;5.9" << "" << c;
        c = d;
        // A letter field takes the low byte of its number: 300 & 0xff is 44. The unsigned field
        // takes 4000000000 unchanged, although it is above 2^31.
        c.signalLock = quint8(300 & 0xff);
        c.ignoreTimeAfterStart = 4000000000u;
        QTest::newRow("low byte, full unsigned") << "Signal Lock;300\nIgnoreTimeAfterOn;4000000000\n" << "" << c;
        // A known label without a value sets the field to 0, and an unknown label is skipped. The
        // lambda is called on the spot to supply an edited copy of d.
        QTest::newRow("label only") << "Voltage Factor\nunrelated;1\n" << "" << [d] {
            sensorConfiguration x = d;
            x.voltageFactor = 0;
            return x;
        }();
    }
    void textReader()
    {
        QFETCH(QString, text);
        QFETCH(QString, after);
        QFETCH(sensorConfiguration, expected);
        sensorConfiguration c = defaults();
        QTextStream in(&text);
        // True means that there was something to read, not that every value was usable; the "not a
        // number" row passes here too.
        QVERIFY(c.readText(in));
        QVERIFY(c == expected);
        // Trimming drops the line break, so the rows can give the remaining text without it.
        QCOMPARE(in.readAll().trimmed(), after);
    }

    // A number read from a file that its field cannot take (the threshold is
    // used as whole volts, the factors multiply) is refused with a log line:
    // the field keeps its value. The JSON file form cannot hold NaN or infinity.
    void numbersOutOfRange_data()
    {
        // Chooses the way in: a JSON file when true, the labelled text when false. The numbers are
        // kept as strings so that they can be placed in the input exactly as written.
        QTest::addColumn<bool>("json");
        QTest::addColumn<QString>("threshold");
        QTest::addColumn<QString>("factor"); // voltage and current factor
        QTest::addColumn<bool>("thresholdTaken");
        QTest::addColumn<bool>("factorTaken");
        QTest::newRow("text: threshold above the int range") << false << "7.0025e9" << "0.5" << false << true;
        // The factors have no such limit and take any finite number, so 0.5 is still accepted in a
        // row whose threshold is refused.
        QTest::newRow("text: threshold below the int range") << false << "-7.0025e9" << "0.5" << false << true;
        QTest::newRow("text: threshold not a number") << false << "nan" << "0.5" << false << true;
        QTest::newRow("text: threshold infinite") << false << "inf" << "0.5" << false << true;
        QTest::newRow("text: threshold minus infinite") << false << "-inf" << "0.5" << false << true;
        QTest::newRow("text: factors not a number") << false << "12.5" << "nan" << true << false;
        QTest::newRow("text: factors infinite") << false << "12.5" << "inf" << true << false;
        QTest::newRow("text: at the ends of the range") << false << "2147483647.9" << "-1e300" << true << true;
        QTest::newRow("text: lowest") << false << "-2147483648.9" << "1e-300" << true << true;
        QTest::newRow("file: threshold above the int range") << true << "7.0025e9" << "0.5" << false << true;
        QTest::newRow("file: threshold below the int range") << true << "-7.0025e9" << "0.5" << false << true;
        QTest::newRow("file: in range") << true << "-2147483648.5" << "1e300" << true << true;
    }
    void numbersOutOfRange()
    {
        QFETCH(bool, json);
        QFETCH(QString, threshold);
        QFETCH(QString, factor);
        QFETCH(bool, thresholdTaken);
        QFETCH(bool, factorTaken);
        // Announced before reading starts. A refused field that logged nothing would fail the
        // test, because an expected message that stays away is an error.
        if (!thresholdTaken)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Signal Base Threshold .* refused"));
        // Both factors get the same text through %2, so they are refused together, with one line
        // each.
        if (!factorTaken) {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Voltage Factor .* refused"));
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Current Factor .* refused"));
        }
        sensorConfiguration c = defaults();
        QTemporaryDir dir;
        if (json) {
            const QString path = dir.filePath("c.corvaneconfig");
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // Written by hand because toJson() could only write out what a record already holds.
            f.write(QStringLiteral("{\"signal_base_threshold\": %1, \"voltage_factor\": %2, "
                                   "\"current_factor\": %2, \"refresh_rate\": 250}")
                        .arg(threshold, factor)
                        .toUtf8());
            f.close();
            QVERIFY(c.loadFromFile(path));
        } else {
            QString text = QStringLiteral("Signal Base Threshold;%1\nVoltage Factor;%2\n"
                                          "Current Factor;%2\nRefresh Rate;250\n")
                               .arg(threshold, factor);
            QTextStream in(&text);
            QVERIFY(c.readText(in));
        }
        // The default is 100, so 250 proves that a refused number doesn't keep the remaining
        // fields from being read.
        QCOMPARE(c.refreshRate, 250);
        QCOMPARE(c.signalBaseThreshold, thresholdTaken ? threshold.toDouble() : defaults().signalBaseThreshold);
        QCOMPARE(c.voltageFactor, factorTaken ? factor.toDouble() : defaults().voltageFactor);
        QCOMPARE(c.currentFactor, factorTaken ? factor.toDouble() : defaults().currentFactor);
    }

    void fileFailures_data()
    {
        QTest::addColumn<QByteArray>("content");
        // The first 200 bytes of a valid document, cut off before its closing brace.
        QTest::newRow("truncated") << unusual().toJson().left(200);
        QTest::newRow("garbage") << QByteArray("\x01\x02 not a configuration");
        QTest::newRow("array") << QByteArray("[1, 2]");
        QTest::newRow("empty") << QByteArray();
    }
    void fileFailures()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        QFile f(dir.filePath("bad.corvaneconfig"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
        f.close();

        sensorConfiguration c = defaults();
        // The name is given without its extension, so this also shows that loading adds it;
        // otherwise the bad file would not be opened at all.
        QVERIFY(!c.loadFromFile(dir.filePath("bad")));
        QVERIFY(c == defaults());
        QVERIFY(!c.loadFromFile(QString()));
        QVERIFY(!c.loadFromFile(dir.filePath("missing")));
        QVERIFY(!c.saveToFile(QString()));
        // The bad file is a regular file, so nothing can be created beneath it and the save has to
        // fail.
        QVERIFY(!c.saveToFile(dir.filePath("bad.corvaneconfig/inner")));
        // None of the failed loads and saves may have changed the record.
        QVERIFY(c == defaults());
    }
};

QTEST_GUILESS_MAIN(tst_sensorconfiguration)
#include "tst_sensorconfiguration.moc"
