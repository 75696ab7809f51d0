/*
 * Checks how extendedDateScaleDraw words a tick label for a mode and a scale division, and how
 * extendedDateScaleEngine splits a time range. division() turns a short name into a real division
 * made by the engine, so the label tests run through both classes. Scale values are milliseconds
 * since 1970 held in a double. The clock times expected in the labels are those of Berlin, so
 * these tests need that time zone, while the engine tests only compare divisions with each other.
 */
#include <QtTest>

#include "extendedDateScaleDraw.h"
#include "extendedDateScaleEngine.h"

#include <QDateTime>
#include <qwt_scale_div.h>

Q_DECLARE_METATYPE(QwtScaleDiv)

namespace {

// Exposes the cached tick label of the base scale draw.
class probeDraw : public extendedDateScaleDraw
{
public:
    // tickLabel() keeps the label it made for a value and asks label() only when none is stored.
    // Reading through it therefore brings out a stale label, which a direct call of label() would
    // hide.
    QString cached(double v) const { return tickLabel(QFont(), v).text(); }
};

const double v0 = 1700000000000.0; // 2023-11-14 23:13:20 in Berlin

// The width of the range decides the unit: 500 ms, 10 s or 10 min in at most 8 major steps. The
// "near 0" and "large" kinds count from zero instead of from a date. An unknown name gives an
// empty division.
QwtScaleDiv division(const QString& kind)
{
    extendedDateScaleEngine engine(Qt::LocalTime);
    if (kind == "ms")
        return engine.divideScale(v0, v0 + 500, 8, 5);
    if (kind == "ms near 0")
        return engine.divideScale(1000, 1600, 8, 5);
    if (kind == "ms large")
        return engine.divideScale(2e6, 2e6 + 500, 8, 5);
    if (kind == "s")
        return engine.divideScale(v0, v0 + 10000, 8, 5);
    if (kind == "s near 0")
        return engine.divideScale(0, 10000, 8, 5);
    if (kind == "min")
        return engine.divideScale(v0, v0 + 600000, 8, 5);
    return QwtScaleDiv();
}

double ms(int y, int mo, int d, int h = 0)
{
    return double(QDateTime(QDate(y, mo, d), QTime(h, 0), Qt::LocalTime).toMSecsSinceEpoch());
}

} // namespace

class tst_datescale : public QObject
{
    Q_OBJECT
private slots:
    void labels_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("scale");
        QTest::addColumn<double>("v");
        QTest::addColumn<QString>("label");

        QTest::newRow("live ms") << 0 << "ms" << v0 + 250 << "250 ms";
        QTest::newRow("runs ms") << 1 << "ms" << v0 + 250 << "250 ms";
        QTest::newRow("events ms") << 2 << "ms" << v0 + 250 << "250 ms";
        // Inside a second the rows above show the remainder, 250 ms. On a whole second that would
        // be 0 ms, so the clock time stands there instead.
        QTest::newRow("live ms, whole second") << 0 << "ms" << v0 + 1000 << "23:13:21";
        QTest::newRow("runs ms, whole second") << 1 << "ms" << v0 << "23:13:20";
        QTest::newRow("live s") << 0 << "s" << v0 + 2000 << "23:13:22";
        QTest::newRow("live min") << 0 << "min" << v0 + 120000 << "23:15";

        // Mode 3 does not cut off whole seconds: 1500 stays 1500 ms, and 2e6, exactly 2000 s, does
        // not become a clock time.
        QTest::newRow("runs overlay ms") << 3 << "ms near 0" << 1500.0 << "1500 ms";
        QTest::newRow("runs overlay ms large") << 3 << "ms large" << 2e6 << "2000000 ms";
        // Time since the run start, the same in every zone.
        QTest::newRow("runs overlay s") << 3 << "s near 0" << 5000.0 << "00:00:05";

        // Mode 4 writes milliseconds even on a division in seconds. The values round 1e6 and the
        // tiny one catch exponents: Qt's default number format with six digits prints 999999 in
        // full, but 1000000 as 1e+06.
        QTest::newRow("events overlay 20") << 4 << "s" << 20.0 << "20 ms";
        QTest::newRow("events overlay fraction") << 4 << "s" << 12.5 << "12.5 ms";
        QTest::newRow("events overlay tiny") << 4 << "s" << 0.00001 << "0 ms";
        QTest::newRow("events overlay 1e6") << 4 << "s" << 1e6 << "1000000 ms";
        QTest::newRow("events overlay 2e6") << 4 << "s" << 2e6 << "2000000 ms";
        QTest::newRow("events overlay -2e6") << 4 << "s" << -2e6 << "-2000000 ms";
        QTest::newRow("events overlay 999999") << 4 << "s" << 999999.0 << "999999 ms";

        QTest::newRow("mode 7") << 7 << "s" << v0 << "N/A";
        QTest::newRow("mode -1") << -1 << "s" << v0 << "N/A";
    }
    void labels()
    {
        QFETCH(int, mode);
        QFETCH(QString, scale);
        QFETCH(double, v);
        extendedDateScaleDraw draw(Qt::LocalTime);
        draw.setScaleDiv(division(scale));
        draw.setMode(mode);
        QTEST(draw.label(v).text(), "label");
    }

    void newDivisionRelabels()
    {
        // One draw through divisions of other units, and back.
        extendedDateScaleDraw draw(Qt::LocalTime);
        draw.setScaleDiv(division("s"));
        QCOMPARE(draw.label(v0 + 2000).text(), QString("23:13:22"));
        draw.setScaleDiv(division("ms"));
        QCOMPARE(draw.label(v0 + 250).text(), QString("250 ms"));
        draw.setScaleDiv(division("min"));
        QCOMPARE(draw.label(v0 + 120000).text(), QString("23:15"));
        draw.setScaleDiv(division("s"));
        QCOMPARE(draw.label(v0 + 2000).text(), QString("23:13:22"));
        draw.setMode(3);
        draw.setScaleDiv(division("ms near 0"));
        QCOMPARE(draw.label(1500).text(), QString("1500 ms"));
        draw.setScaleDiv(division("s near 0"));
        QCOMPARE(draw.label(5000).text(), QString("00:00:05"));
    }

    void modeChangeRelabels()
    {
        probeDraw draw;
        draw.setScaleDiv(division("s"));
        // This read stores the label. The division stays the same afterwards, so setMode() itself
        // has to drop the stored text.
        QCOMPARE(draw.cached(v0 + 2000), QString("23:13:22"));
        draw.setMode(4);
        QCOMPARE(draw.cached(v0 + 2000), QString("1700000002000 ms"));
        draw.setMode(7);
        QCOMPARE(draw.cached(v0 + 2000), QString("N/A"));
    }

    void divideEdges()
    {
        extendedDateScaleEngine engine(Qt::LocalTime);
        QVERIFY(engine.divideScale(v0, v0, 8, 5).isEmpty());

        const QwtScaleDiv half = engine.divideScale(v0, v0 + 0.5, 8, 5);
        QVERIFY(!half.isEmpty());
        QVERIFY(half.ticks(QwtScaleDiv::MajorTick).size() >= 2);

        const QwtScaleDiv forward = engine.divideScale(v0, v0 + 86400000.0 * 3, 8, 5);
        // Swapped ends give exchanged bounds and descending ticks; after invert() the division
        // must equal the forward one tick by tick.
        QwtScaleDiv backward = engine.divideScale(v0 + 86400000.0 * 3, v0, 8, 5);
        QCOMPARE(backward.lowerBound(), forward.upperBound());
        QCOMPARE(backward.upperBound(), forward.lowerBound());
        backward.invert();
        QVERIFY(backward == forward);
    }

    // Days across the switch to summer time (2024-03-31 in Berlin).
    void divideAcrossDst_data()
    {
        QTest::addColumn<int>("maxMinor");
        QTest::newRow("0") << 0;
        QTest::newRow("1") << 1;
        QTest::newRow("5") << 5;
    }
    void divideAcrossDst()
    {
        QFETCH(int, maxMinor);
        const double lo = ms(2024, 3, 25);
        const double hi = ms(2024, 4, 5);
        extendedDateScaleEngine engine(Qt::LocalTime);
        QwtDateScaleEngine base(Qt::LocalTime);
        const QwtScaleDiv div = engine.divideScale(lo, hi, 10, maxMinor);
        // Built with 5 minor steps in each row, because the major ticks must not depend on
        // maxMinor. Only the row with 5 can be compared as a whole.
        const QwtScaleDiv reference = base.divideScale(lo, hi, 10, 5);
        QCOMPARE(div.ticks(QwtScaleDiv::MajorTick), reference.ticks(QwtScaleDiv::MajorTick));
        QVERIFY(!div.ticks(QwtScaleDiv::MajorTick).isEmpty());
        if (maxMinor <= 1) {
            QVERIFY(div.ticks(QwtScaleDiv::MinorTick).isEmpty());
            QVERIFY(div.ticks(QwtScaleDiv::MediumTick).isEmpty());
        } else {
            QVERIFY(div == reference);
        }
    }
};

QTEST_MAIN(tst_datescale)
#include "tst_datescale.moc"
