// Reply formats of the sensor services, read from byte fixtures.
#include "Webservice.h"

#include <QLoggingCategory>
#include <QtEndian>
#include <QtTest>

namespace {

QByteArray dataBody(const QList<QPair<QByteArray, QByteArray>> &columns)
{
    QByteArray b = "{\n";
    for (const auto &c : columns)
        b += "\"" + c.first + "\":" + c.second + ",\n";
    return b + "}";
}

QList<QPair<QByteArray, QByteArray>> requiredColumns(bool oldNames = false)
{
    return {{"Time_ms", "[1000,1100]"},
            {"Voltage", "[1.5,2.5]"},
            {"Current_Ir", "[0.25,0.5]"},
            {"Current_Ii", "[-0.25,-0.5]"},
            {"nPulses", "[3,4]"},
            {"P_Period", "[1000,1001]"},
            {oldNames ? "P_T_on" : "P_1T_on", "[10,11]"},
            {oldNames ? "P_V_max" : "P_1V_max", "[5,6]"},
            {oldNames ? "P_V_min" : "P_1V_min", "[1,2]"},
            {oldNames ? "P_V" : "P_1V_avg", "[3,4]"},
            {oldNames ? "P_I_max" : "P_1I_max", "[0.75,0.875]"},
            {oldNames ? "P_I_min" : "P_1I_min", "[0.125,0.25]"},
            {oldNames ? "P_I" : "P_1I_avg", "[0.5,0.625]"}};
}

// Every column group, three samples; the last value of each list has two digits.
QList<QPair<QByteArray, QByteArray>> allColumns()
{
    QList<QPair<QByteArray, QByteArray>> cols = {
        {"Time_ms", "[1000,1100,1200]"}, {"Voltage", "[1.5,2.5,50.125]"}, {"Current_Ir", "[0.25,0.5,0.75]"},
        {"Current_Ii", "[-0.25,-0.5,-0.75]"}, {"nPulses", "[3,4,15]"}, {"P_Period", "[1000,1001,1002]"}};
    for (const char *c : {"P_1T_on", "P_1V_max", "P_1V_min", "P_1V_avg", "P_1I_max", "P_1I_min", "P_1I_avg",
                          "P_2T_on", "P_2V_max", "P_2V_min", "P_2V_avg", "P_2I_max", "P_2I_min", "P_2I_avg"})
        cols.append(qMakePair(QByteArray(c), QByteArray("[10,11,12]")));
    for (const char *c : {"E_11", "E_12", "E_13", "E_21", "E_22", "E_23", "E_31", "E_32", "E_33", "E_PE"})
        cols.append(qMakePair(QByteArray(c), QByteArray("[0,0,12]")));
    return cols;
}

// Warnings off while a test feeds a parser many refused replies.
struct quietWarnings
{
    quietWarnings() { QLoggingCategory::setFilterRules(QStringLiteral("default.warning=false")); }
    ~quietWarnings() { QLoggingCategory::setFilterRules(QString()); }
};

// The last bytes before a cut, line breaks shown, for a failure message.
QByteArray beforeCut(const QByteArray &body, int cut)
{
    QByteArray t = body.mid(qMax(0, cut - 24), qMin(cut, 24));
    return t.replace("\r", "\\r").replace("\n", "\\n");
}

QByteArray makeBinaryEvent(qint64 time, float vScale, float iScale, quint16 spacing,
                       const QByteArray &name, const QVector<qint16> &triples, int declaredCount = -1)
{
    const int n = declaredCount >= 0 ? declaredCount : triples.size() / 3;
    QByteArray b(21, '\0');
    uchar *p = reinterpret_cast<uchar *>(b.data());
    qToLittleEndian<qint64>(time, p);
    qToLittleEndian<float>(vScale, p + 8);
    qToLittleEndian<float>(iScale, p + 12);
    qToLittleEndian<quint16>(spacing, p + 16);
    qToLittleEndian<quint16>(quint16(n), p + 18);
    p[20] = uchar(name.size());
    b += name;
    for (qint16 v : triples) {
        char le[2];
        qToLittleEndian<qint16>(v, le);
        b.append(le, 2);
    }
    return b;
}

} // namespace

class tst_webservice : public QObject
{
    Q_OBJECT
private slots:
    void dataReply_data();
    void dataReply();
    void dataReplyValues();
    void dataReplyCut_data();
    void dataReplyCut();
    void splitValueList();
    void binaryEvent_data();
    void binaryEvent();
    void binaryEventLimits();
    void textEvent_data();
    void textEvent();
    void textEventCut_data();
    void textEventCut();
    void frame_data();
    void frame();
    void status();
    void info_data();
    void info();
};

void tst_webservice::dataReply_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("records");      // -1: refused
    QTest::addColumn<qulonglong>("firstTime");

    const quint64 boot = 1000000000000ULL;
    auto cols = requiredColumns();
    QTest::newRow("new names") << dataBody(cols) << 2 << qulonglong(boot + 1000000);
    QTest::newRow("old names") << dataBody(requiredColumns(true)) << 2 << qulonglong(boot + 1000000);

    auto lowerVoltage = cols;
    lowerVoltage[1].first = "voltage";
    QTest::newRow("voltage in lower case") << dataBody(lowerVoltage) << 2 << qulonglong(boot + 1000000);
    auto lowerSlot = cols;
    lowerSlot[7].first = "p_1v_max";
    QTest::newRow("p_1v_max in lower case") << dataBody(lowerSlot) << -1 << qulonglong(0);

    auto shortCol = cols;
    shortCol[3].second = "[-0.25]";
    QTest::newRow("required column short") << dataBody(shortCol) << -1 << qulonglong(0);

    auto empty = cols;
    for (auto &c : empty)
        c.second = "[]";
    QTest::newRow("all arrays empty: no sample") << dataBody(empty) << 0 << qulonglong(0);

    auto fraction = cols;
    fraction[0].second = "[1000.7,1100.2]";
    QTest::newRow("fractional Time_ms cut") << dataBody(fraction) << 2 << qulonglong(boot + 1000000);

    auto notNumber = cols;
    notNumber[0].second = "[abc,1100]";
    QTest::newRow("Time_ms not a number") << dataBody(notNumber) << -1 << qulonglong(0);

    auto overflow = cols;
    overflow[0].second = "[18446744073709551,1100]";
    QTest::newRow("Time_ms overflows") << dataBody(overflow) << -1 << qulonglong(0);

    auto optionalShort = cols;
    optionalShort.append(qMakePair(QByteArray("P_2T_on"), QByteArray("[1]")));
    QTest::newRow("optional column short") << dataBody(optionalShort) << -1 << qulonglong(0);

    auto counterShort = cols;
    counterShort.append(qMakePair(QByteArray("E_11"), QByteArray("[1]")));
    QTest::newRow("counter column short") << dataBody(counterShort) << -1 << qulonglong(0);

    // Cut at a line break: without the closing brace a reply that lacks the
    // optional columns is not believed to lack them.
    QTest::newRow("cut after the required columns") << dataBody(cols).chopped(1) << -1 << qulonglong(0);
    auto slot2 = cols;
    for (const char *name : {"P_2T_on", "P_2V_max", "P_2V_min", "P_2V_avg", "P_2I_max", "P_2I_min", "P_2I_avg"})
        slot2.append(qMakePair(QByteArray(name), QByteArray("[1,2]")));
    QTest::newRow("cut after the slot-2 columns") << dataBody(slot2).chopped(1) << -1 << qulonglong(0);
    QTest::newRow("slot-2 columns, no counters") << dataBody(slot2) << 2 << qulonglong(boot + 1000000);
    QTest::newRow("closing brace, then white space") << dataBody(cols) + " \r\n" << 2 << qulonglong(boot + 1000000);

    // Every list closed, whatever column groups the reply holds.
    const QByteArray full = dataBody(allColumns());
    QTest::newRow("every column group") << full << 3 << qulonglong(boot + 1000000);
    QByteArray noComma = full;
    noComma.replace("\"E_PE\":[0,0,12],", "\"E_PE\":[0,0,12]");
    QTest::newRow("last list without its comma") << noComma << 3 << qulonglong(boot + 1000000);
    QByteArray lastOpen = full;
    lastOpen.replace("\"E_PE\":[0,0,12],", "\"E_PE\":[0,0,12");
    QTest::newRow("last list without its ], then the brace") << lastOpen << -1 << qulonglong(0);
    QByteArray lastOpenComma = full;
    lastOpenComma.replace("\"E_PE\":[0,0,12],", "\"E_PE\":[0,0,12,");
    QTest::newRow("last list without its ], with a comma") << lastOpenComma << -1 << qulonglong(0);
    auto requiredOpen = cols;
    requiredOpen[1].second = "[1.5,2.5";
    QTest::newRow("required list without its ]") << dataBody(requiredOpen) << -1 << qulonglong(0);
    auto requiredNoOpen = cols;
    requiredNoOpen[1].second = "1.5,2.5]";
    QTest::newRow("required list without its [") << dataBody(requiredNoOpen) << -1 << qulonglong(0);
    auto counterOpen = allColumns();
    counterOpen[22].second = "[0,0,12";
    QTest::newRow("counter list without its ]") << dataBody(counterOpen) << -1 << qulonglong(0);
    QTest::newRow("cut inside the last list") << full.left(full.lastIndexOf("12]")) + "1" << -1 << qulonglong(0);
    QTest::newRow("cut before the last ]") << full.left(full.lastIndexOf("]")) << -1 << qulonglong(0);
    QTest::newRow("cut before the closing brace") << full.chopped(1) << -1 << qulonglong(0);

    QByteArray withNul = dataBody(cols);
    withNul.insert(withNul.indexOf("\"nPulses"), QByteArray(1, '\0'));
    QTest::newRow("body cut at NUL") << withNul << -1 << qulonglong(0);
}

void tst_webservice::dataReply()
{
    QFETCH(QByteArray, body);
    QFETCH(int, records);
    QFETCH(qulonglong, firstTime);
    QVector<DataTransaction> out;
    const bool ok = sensorData::parseRecords(body, 1000000000000ULL, out);
    QCOMPARE(ok, records >= 0);
    QCOMPARE(out.size(), qMax(records, 0));
    if (records > 0)
        QCOMPARE(qulonglong(out[0].time), firstTime);
}

void tst_webservice::dataReplyValues()
{
    // Missing slot-2 and counter columns read as 0; old and new names fill the same channels.
    QVector<DataTransaction> fresh, old;
    QVERIFY(sensorData::parseRecords(dataBody(requiredColumns()), 5000, fresh));
    QVERIFY(sensorData::parseRecords(dataBody(requiredColumns(true)), 5000, old));
    QCOMPARE(fresh.size(), 2);
    QVERIFY(fresh == old);
    const DataTransaction &r = fresh[1];
    QCOMPARE(r.time, quint64(1100 * 1000 + 5000));
    QCOMPARE(r.voltage, 2.5);
    QCOMPARE(r.currentReal, 0.5);
    QCOMPARE(r.currentImaginary, -0.5);
    QCOMPARE(r.numberOfPulses, 4);
    QCOMPARE(r.pulsePeriod, 1001.0);
    QCOMPARE(r.slot1OnTime, 11);
    QCOMPARE(r.pulseSlot1[0], 4.0);   // P_1V_avg
    QCOMPARE(r.pulseSlot1[1], 6.0);   // P_1V_max
    QCOMPARE(r.pulseSlot1[2], 2.0);   // P_1V_min
    QCOMPARE(r.pulseSlot1[3], 0.625); // P_1I_avg
    QCOMPARE(r.pulseSlot1[4], 0.875); // P_1I_max
    QCOMPARE(r.pulseSlot1[5], 0.25);  // P_1I_min
    QCOMPARE(r.slot2OnTime, 0);
    QCOMPARE(r.pulseSlot2[3], 0.0);
    QCOMPARE(r.eventCounts[9], 0);
    QCOMPARE(r.frequency, 0.0);

    // Slot 2 and counters when present; counts are truncated toward zero.
    auto cols = requiredColumns();
    for (const char *c : {"P_2T_on", "P_2V_max", "P_2V_min", "P_2V_avg", "P_2I_max", "P_2I_min", "P_2I_avg"})
        cols.append(qMakePair(QByteArray(c), QByteArray("[7,8]")));
    cols[16].second = "[9,10]"; // P_2V_avg
    for (const char *c : {"E_11", "E_12", "E_13", "E_21", "E_22", "E_23", "E_31", "E_32", "E_33", "E_PE"})
        cols.append(qMakePair(QByteArray(c), QByteArray("[1.9,2]")));
    cols.last().second = "[-3.7,4]";
    QVector<DataTransaction> full;
    QVERIFY(sensorData::parseRecords(dataBody(cols), 0, full));
    QCOMPARE(full[0].slot2OnTime, 7);
    QCOMPARE(full[0].pulseSlot2[0], 9.0);
    QCOMPARE(full[0].pulseSlot2[1], 7.0);
    QCOMPARE(full[0].eventCounts[0], 1);
    QCOMPARE(full[0].eventCounts[9], -3);
    QCOMPARE(full[1].eventCounts[9], 4);

    // Counters present but one of them missing: refused, never read past a list.
    cols.removeAt(cols.size() - 2);
    QVERIFY(!sensorData::parseRecords(dataBody(cols), 0, full));
}

void tst_webservice::dataReplyCut_data()
{
    QTest::addColumn<QByteArray>("whole");
    QTest::addColumn<int>("records");
    QTest::addColumn<int>("cut");

    const QList<QPair<const char *, QByteArray>> bodies = {
        {"every column group", dataBody(allColumns())},
        {"required columns", dataBody(allColumns().mid(0, 13))},
        {"no counters", dataBody(allColumns().mid(0, 20))},
        {"old names", dataBody(requiredColumns(true))}};
    for (const auto &b : bodies) {
        const int records = b.second.contains("50.125") ? 3 : 2;
        for (int cut = 0; cut <= b.second.size(); ++cut)
            QTest::addRow("%s, first %d of %d bytes", b.first, cut, int(b.second.size()))
                << b.second << records << cut;
    }
}

void tst_webservice::dataReplyCut()
{
    // A reply cut at any byte is refused; only the whole reply is read.
    QFETCH(QByteArray, whole);
    QFETCH(int, records);
    QFETCH(int, cut);
    quietWarnings quiet;
    QVector<DataTransaction> all, part;
    QVERIFY(sensorData::parseRecords(whole, 5000, all));
    QCOMPARE(all.size(), records);
    const bool ok = sensorData::parseRecords(whole.left(cut), 5000, part);
    if (cut == whole.size()) {
        QVERIFY(ok);
        QVERIFY(part == all);
        return;
    }
    QVERIFY2(!ok, beforeCut(whole, cut).constData());
    QVERIFY(part.isEmpty());
}

void tst_webservice::splitValueList()
{
    QCOMPARE(sensorData::splitValueList(QStringLiteral(" [1,2,3], ")), QStringList({"1", "2", "3"}));
    QCOMPARE(sensorData::splitValueList(QStringLiteral("[],")), QStringList());
    QCOMPARE(sensorData::splitValueList(QStringLiteral("[1,,3],")), QStringList({"1", "", "3"}));
    // Only the comma after the list is dropped, never a value's last digit.
    QCOMPARE(sensorData::splitValueList(QStringLiteral("[1,2,12]")), QStringList({"1", "2", "12"}));
    QCOMPARE(sensorData::splitValueList(QStringLiteral("[1,2,12")), QStringList({"1", "2", "12"}));
    bool closed = true;
    sensorData::splitValueList(QStringLiteral("[1,2,12"), &closed);
    QVERIFY(!closed);
    sensorData::splitValueList(QStringLiteral("[1,2,12],\r"), &closed);
    QVERIFY(closed);
    sensorData::splitValueList(QStringLiteral("[],"), &closed);
    QVERIFY(closed);
}

void tst_webservice::binaryEvent_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("samples");

    const QVector<qint16> two = {100, -20, 30, -100, 40, -60};
    const QByteArray good = makeBinaryEvent(123456, 0.5f, 0.25f, 4, "E21", two);
    QTest::newRow("complete") << good << true << "E21" << 2;
    QTest::newRow("name cut at NUL") << makeBinaryEvent(1, 1, 1, 1, QByteArray("E1\0xy", 5), two) << true << "E1" << 2;
    QTest::newRow("no samples") << makeBinaryEvent(1, 1, 1, 1, "SNAP", {}) << true << "SNAP" << 0;
    QTest::newRow("truncated trace") << good.left(good.size() - 1) << false << "" << 0;
    QTest::newRow("truncated header") << good.left(20) << false << "" << 0;
    QTest::newRow("count beyond body") << makeBinaryEvent(1, 1, 1, 1, "E11", two, 3) << false << "" << 0;
}

void tst_webservice::binaryEvent()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, ok);
    QFETCH(QString, type);
    QFETCH(int, samples);
    EventWebservice e;
    e.typeName = QStringLiteral("before");
    e.time = 77;
    e.voltage = {1, 2, 3};
    QCOMPARE(e.parse(body, 1000000), ok);
    QCOMPARE(e.voltage.size(), samples);
    if (!ok) {
        QCOMPARE(e.typeName, QStringLiteral("before"));
        QCOMPARE(e.time, quint64(77));
        return;
    }
    QCOMPARE(e.typeName, type);
    if (type == QLatin1String("E21")) {
        QCOMPARE(e.time, quint64(123456 + 1000000));
        QCOMPARE(e.timeIncrement, quint16(4));
        QCOMPARE(e.voltage, QVector<float>({50.0f, -50.0f}));
        QCOMPARE(e.currentIr, QVector<float>({-5.0f, 10.0f}));
        QCOMPARE(e.currentIi, QVector<float>({7.5f, -15.0f}));
    }
}

void tst_webservice::binaryEventLimits()
{
    // The largest record the format allows is read in full.
    QVector<qint16> raw(65535 * 3);
    for (int i = 0; i < raw.size(); ++i)
        raw[i] = qint16(i % 1000);
    const QByteArray name(255, 'N');
    EventWebservice e;
    QVERIFY(e.parse(makeBinaryEvent(-5, 1, 1, 65535, name, raw), 10));
    QCOMPARE(e.voltage.size(), 65535);
    QCOMPARE(e.typeName.size(), 255);
    QCOMPARE(e.timeIncrement, quint16(65535));
    QCOMPARE(e.time, quint64(5));
    QCOMPARE(e.currentIi.last(), float((65535 * 3 - 1) % 1000));
}

void tst_webservice::textEvent_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("increment");

    const QByteArray head = "{\r\n\"Time_us\":1,234,\r\n";
    const QByteArray traces = "\"Voltage\":[1.5,2.5],\r\n\"Current_Ir\":[0.5,0.25],\r\n\"Current_Ii\":[-1,-2]\r\n";
    QTest::newRow("plain type") << head + "\"Time_Increment_us\":3,\r\n" + traces + "\"type\":E22\r\n}"
                                << true << "E22" << 3;
    QTest::newRow("quoted type") << head + traces + "\"type\":\"E_PE\",\r\n}" << true << "E_PE" << 1;
    QTest::newRow("event count form") << QByteArray("{\r\n\"Event Count\":1,\r\n") + traces + "\"type\":SNAP\r\n}"
                                      << true << "SNAP" << 1;
    QTest::newRow("fake sensor's quoted type") << head + traces + "\"type\":\"E11\"\r\n}" << true << "E11" << 1;
    QTest::newRow("closing brace, then white space") << head + traces + "\"type\":E22\r\n}\r\n" << true << "E22" << 1;
    QTest::newRow("no type") << head + traces + "}" << false << "" << 0;
    // Cut inside the type line, or after it: never read.
    QTest::newRow("cut after the type's opening quote") << head + traces + "\"type\":\"" << false << "" << 0;
    QTest::newRow("cut inside a quoted type") << head + traces + "\"type\":\"E1" << false << "" << 0;
    QTest::newRow("cut inside a plain type") << head + traces + "\"type\":E1" << false << "" << 0;
    QTest::newRow("cut after the type line") << head + traces + "\"type\":E12\r\n" << false << "" << 0;
    QTest::newRow("type line ends at the brace") << head + traces + "\"type\":E12}" << false << "" << 0;
    QTest::newRow("Current_Ii with comma") << head + "\"Voltage\":[1.5,2.5],\r\n\"Current_Ir\":[0.5,0.25],\r\n"
                                                     "\"Current_Ii\":[-1,-2],\r\n\"type\":E11\r\n}"
                                           << false << "" << 0;
}

void tst_webservice::textEvent()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, ok);
    QFETCH(QString, type);
    QFETCH(int, increment);
    EventWebservice e;
    e.time = 9;
    e.timeIncrement = 9;
    QCOMPARE(e.parse(body, 100), ok);
    if (!ok) {
        QCOMPARE(e.time, quint64(9));
        QCOMPARE(e.timeIncrement, quint16(9));
        QVERIFY(e.voltage.isEmpty());
        return;
    }
    QCOMPARE(e.typeName, type);
    QCOMPARE(int(e.timeIncrement), increment);
    QCOMPARE(e.voltage, QVector<float>({1.5f, 2.5f}));
    QCOMPARE(e.currentIi, QVector<float>({-1.0f, -2.0f}));
    if (body.contains("Time_us"))
        QCOMPARE(e.time, quint64(1234 + 100));
}

void tst_webservice::textEventCut_data()
{
    QTest::addColumn<QByteArray>("whole");
    QTest::addColumn<int>("cut");

    const QByteArray traces = "\"Voltage\":[1.5,2.5],\r\n\"Current_Ir\":[0.5,0.25],\r\n\"Current_Ii\":[-1,-2]\r\n";
    const QList<QPair<const char *, QByteArray>> bodies = {
        {"plain type", "{\r\n\"Time_us\":1234,\r\n\"Time_Increment_us\":3,\r\n" + traces + "\"type\":E22\r\n}"},
        {"quoted type", "{\r\n\"Time_us\":1234,\r\n\"Time_Increment_us\":2,\r\n" + traces + "\"type\":\"E_PE\"\r\n}"},
        {"event count form", "{\r\n\"Event Count\":1,\r\n" + traces + "\"type\":SNAP\r\n}"}};
    for (const auto &b : bodies) {
        for (int cut = 0; cut <= b.second.size(); ++cut)
            QTest::addRow("%s, first %d of %d bytes", b.first, cut, int(b.second.size())) << b.second << cut;
    }
}

void tst_webservice::textEventCut()
{
    // An event reply cut at any byte is refused and changes nothing.
    QFETCH(QByteArray, whole);
    QFETCH(int, cut);
    EventWebservice e;
    QVERIFY(e.parse(whole, 100));
    const QString type = e.typeName;
    const quint64 time = e.time;
    e.voltage.clear();
    const bool ok = e.parse(whole.left(cut), 100);
    if (cut == whole.size()) {
        QVERIFY(ok);
        QCOMPARE(e.voltage, QVector<float>({1.5f, 2.5f}));
        return;
    }
    QVERIFY2(!ok, beforeCut(whole, cut).constData());
    QCOMPARE(e.typeName, type);
    QCOMPARE(e.time, time);
    QVERIFY(e.voltage.isEmpty());
}

void tst_webservice::frame_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<qulonglong>("start");
    QTest::addColumn<qulonglong>("end");
    QTest::addColumn<int>("points");
    QTest::addColumn<int>("events");

    QTest::newRow("strings") << QByteArray("{\"start\":\"10\",\"end\":\"54\",\"number_of_points\":45,\"number_of_events\":2}")
                             << true << 10ULL << 54ULL << 45 << 2;
    QTest::newRow("raw numbers") << QByteArray("{\"start\":10,\"end\":54,\"number_of_points\":45}")
                                 << true << 10ULL << 54ULL << 45 << 0;
    QTest::newRow("counts as strings ignored") << QByteArray("{\"start\":\"1\",\"number_of_points\":\"45\"}")
                                               << true << 1ULL << 0ULL << 0 << 0;
    QTest::newRow("negative counts") << QByteArray("{\"start\":\"1\",\"number_of_points\":-5,\"number_of_events\":-1}")
                                     << true << 1ULL << 0ULL << 0 << 0;
    QTest::newRow("not an object") << QByteArray("[1,2]") << false << 0ULL << 0ULL << 0 << 0;
    QTest::newRow("broken") << QByteArray("{\"number_of_points\":") << false << 0ULL << 0ULL << 0 << 0;
}

void tst_webservice::frame()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, ok);
    QFETCH(qulonglong, start);
    QFETCH(qulonglong, end);
    QFETCH(int, points);
    QFETCH(int, events);
    FrameWebservice f;
    QCOMPARE(f.parse(body), ok);
    QCOMPARE(qulonglong(f.start), start);
    QCOMPARE(qulonglong(f.end), end);
    QCOMPARE(f.numberOfPoints, points);
    QCOMPARE(f.numberOfEvents, events);
    QCOMPARE(f.maxTransactionPoints, 100);
}

void tst_webservice::status()
{
    const quint64 now = 1700000000000000ULL;
    StatusWebservice s;
    QVERIFY(!s.parse("not json", now));
    QCOMPARE(s.bootTimeUs, quint64(0));

    QVERIFY(s.parse("{\"pcb_temperature\":35.5,\"uptime\":\"3600\",\"sensor_time\":\"  2024-05-01 10:00:00 \","
                    "\"RF\":1,\"fifo_resets\":2,\"configuration_access\":\"none\"}",
                    now));
    QCOMPARE(s.uptime, quint64(3600));
    QCOMPARE(s.bootTimeUs, now - 3600000000ULL);
    QCOMPARE(s.sensorTime, QStringLiteral("2024-05-01 10:00:00"));
    QVERIFY(s.rfOn);
    QCOMPARE(s.fifoResets, 2);
    QCOMPARE(s.pcbTemperature, 35.5);

    // A later reply does not move a known boot time; a numeric uptime is read from the text.
    QVERIFY(s.parse("{\"uptime\":7200,\"RF\":0}", now + 5000000));
    QCOMPARE(s.uptime, quint64(7200));
    QCOMPARE(s.bootTimeUs, now - 3600000000ULL);
    QVERIFY(!s.rfOn);

    // An uptime that would put the start before 1970 is refused.
    StatusWebservice impossible;
    QVERIFY(impossible.parse("{\"uptime\":\"99999999999999999\"}", now));
    QCOMPARE(impossible.uptime, quint64(0));
    QCOMPARE(impossible.bootTimeUs, now);
}

void tst_webservice::info_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<int>("minFrequency");
    QTest::addColumn<int>("maxFrequency");

    QTest::newRow("full") << QByteArray("{\n\"serial_number\":\"KX507-1325-E-105\",\n\"sensor_type\":\"KX507\",\n"
                                        "\"firmware\":\"2.4\",\n\"firmware_rev\":\"B\",\n\"fpga_rev\":\"7\",\n"
                                        "\"frequency\":[14000000,13000000],\n\"build_date\":\"2024\"\n}")
                          << "KX507-1325-E-105" << 13000000 << 14000000;
    QTest::newRow("single frequency") << QByteArray("\"frequency\":[14000000]\n") << "" << 0 << 300000000;
    QTest::newRow("short serial") << QByteArray("\"serial_number\":\"\",\n") << "" << 0 << 300000000;
    QTest::newRow("serial cut at NUL") << QByteArray("\"serial_number\":\"AB\0CD\",\n", 25) << "" << 0 << 300000000;
}

void tst_webservice::info()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, serial);
    QFETCH(int, minFrequency);
    QFETCH(int, maxFrequency);
    InfoWebservice i;
    QVERIFY(i.parse(body));
    QCOMPARE(i.serialNumber, serial);
    QCOMPARE(i.minFrequency, minFrequency);
    QCOMPARE(i.maxFrequency, maxFrequency);
    if (QTest::currentDataTag() == QByteArray("full")) {
        QCOMPARE(i.firmware, QStringLiteral("\"2.4\","));
        QCOMPARE(i.rev, QStringLiteral("\"B\","));
        QCOMPARE(i.fpgaRev, QStringLiteral("\"7\","));
        QCOMPARE(i.sensorType, QStringLiteral("\"KX507\","));
    }
}

QTEST_GUILESS_MAIN(tst_webservice)
#include "tst_webservice.moc"
