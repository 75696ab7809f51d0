/*
 * Compares the bytes that numberText appends for doubles and 64-bit integers with what Qt itself
 * produces for the same values: QTextStream for doubles, QByteArray::number for integers. Expected
 * texts are computed at run time, so no literal results need upkeep. Two helpers turn a double
 * into bytes, one along each path, and both a table of edge cases and a long pseudo-random sweep
 * go through them. The sweep has a fixed seed, so every run draws the same sequence.
 */
#include "numberText.h"

#include <QRandomGenerator>
#include <QTextStream>
#include <QtTest>

#include <charconv>
#include <cmath>
#include <limits>

namespace {

QByteArray streamed(double v)
{
    QString s;
    QTextStream out(&s);
    out << v;
    out.flush();
    return s.toLatin1();
}

QByteArray written(double v)
{
    QByteArray out;
    numberText::appendDouble(out, v);
    return out;
}

} // namespace

class tst_numbertext : public QObject
{
    Q_OBJECT
private slots:
    void doubles_data()
    {
        QTest::addColumn<double>("value");
        const double inf = std::numeric_limits<double>::infinity();
        QTest::newRow("zero") << 0.0;
        // Numerically -0.0 equals 0.0, so only a comparison of texts can tell whether the sign is
        // treated alike.
        QTest::newRow("negative zero") << -0.0;
        QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN();
        QTest::newRow("negative nan") << -std::numeric_limits<double>::quiet_NaN();
        QTest::newRow("inf") << inf;
        QTest::newRow("-inf") << -inf;
        // 65/64 is exactly 1.015625 in binary, so cutting it to six digits is a true tie between
        // 1.01562 and 1.01563.
        QTest::newRow("halfway 65/64") << 1.015625;
        QTest::newRow("halfway integer") << 1234565.0;
        QTest::newRow("halfway integer, zeros after") << 12345650.0;
        QTest::newRow("halfway small") << 1.015625 / 1024.0;
        QTest::newRow("halfway negative") << -2.234375;
        QTest::newRow("near halfway") << 0.1234565;
        // The carry runs through all the nines to 10; for 999999.5 below it also tips the text
        // into scientific form, 1e+06.
        QTest::newRow("rounds up to a power of ten") << 9.9999995;
        QTest::newRow("999999.5") << 999999.5;
        QTest::newRow("100000") << 100000.0;
        QTest::newRow("1e6") << 1e6;
        QTest::newRow("1e-4") << 1e-4;
        QTest::newRow("1e-5") << 1e-5;
        QTest::newRow("smallest") << std::numeric_limits<double>::denorm_min();
        QTest::newRow("largest") << std::numeric_limits<double>::max();
        QTest::newRow("1e100") << 1e100;
        QTest::newRow("float current") << double(std::hypot(1.5f, -2.0f));
    }
    void doubles()
    {
        QFETCH(double, value);
        QCOMPARE(written(value), streamed(value));
    }

    // Many values of every magnitude, and values exactly halfway between two
    // six-digit texts (odd multiples of powers of two with seven digits).
    void sweep()
    {
        QRandomGenerator random(20231114);
        auto mismatch = [](double v) {
            if (written(v) == streamed(v))
                return QString();
            return QStringLiteral("%1: %2 instead of %3")
                .arg(v, 0, 'g', 17)
                .arg(QString::fromLatin1(written(v)), QString::fromLatin1(streamed(v)));
        };
#define CHECK(v) QVERIFY2(mismatch(v).isEmpty(), qPrintable(mismatch(v)))
        for (int i = 0; i < 50000; ++i) {
            const double mantissa = random.generateDouble() * 2.0 - 1.0;
            CHECK(std::ldexp(mantissa, random.bounded(-1074, 1024)));
            CHECK(double(random.bounded(-10000000, 10000000)) / std::pow(10.0, random.bounded(0, 12)));
        }
        // k / 2^s with k * 5^s a seven-digit number ending in 5: exactly halfway.
        int halfway = 0;
        for (int s = 1; s <= 9; ++s) {
            const qint64 five = qint64(std::pow(5.0, s));
            // The step is even, so k stays odd and k * 5^s always ends in 5. For example 65 * 5^6
            // = 1015625, the digits of 65/64.
            for (qint64 k = 1; k * five < 10000000; k += 2 * 97) {
                if (k * five < 1000000)
                    continue;
                for (const double sign : {1.0, -1.0}) {
                    const double v = sign * std::ldexp(double(k), -s);
                    CHECK(v);
                    CHECK(v * 1e-3); // not halfway any more
                }
                ++halfway;
            }
        }
        // Guards the loop bounds: an edit that skipped the ties would otherwise pass without
        // testing them.
        QVERIFY(halfway > 100);
#undef CHECK
    }

    void integers_data()
    {
        QTest::addColumn<qint64>("value");
        QTest::newRow("0") << qint64(0);
        QTest::newRow("-1") << qint64(-1);
        QTest::newRow("min") << std::numeric_limits<qint64>::min();
        QTest::newRow("max") << std::numeric_limits<qint64>::max();
    }
    void integers()
    {
        QFETCH(qint64, value);
        QByteArray s;
        numberText::appendSigned(s, value);
        QCOMPARE(s, QByteArray::number(value));
        QByteArray u;
        // The same bits read as unsigned: -1 becomes 18446744073709551615 and min becomes
        // 9223372036854775808.
        numberText::appendUnsigned(u, quint64(value));
        QCOMPARE(u, QByteArray::number(quint64(value)));
    }
};

QTEST_MAIN(tst_numbertext)
#include "tst_numbertext.moc"
