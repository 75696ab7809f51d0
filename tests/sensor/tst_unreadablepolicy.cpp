// When an unreadable item is narrowed, asked for again or given up, and how
// much the policy keeps of holes and of items given up.
#include "unreadablePolicy.h"

#include <QtTest>

namespace {

using Kind = unreadablePolicy::Kind;
constexpr Kind S = unreadablePolicy::Sample;
constexpr Kind E = unreadablePolicy::Event;
constexpr quint64 key = 5000;

// One step of a script: an unreadable reply (and the verdict it must get), an
// item after the hole read, or the hole's item read.
struct Op
{
    enum What { Fail, Later, Resolve } what = Fail;
    Kind kind = S;
    quint64 after = key;
    qint64 ms = 0;
    unreadablePolicy::Verdict expect = unreadablePolicy::Retry;
};

Op retry(qint64 ms, Kind kind = S, quint64 after = key)
{
    return {Op::Fail, kind, after, ms, unreadablePolicy::Retry};
}
Op skip(qint64 ms, Kind kind = S, quint64 after = key)
{
    return {Op::Fail, kind, after, ms, unreadablePolicy::Skip};
}
Op later(Kind kind = S, quint64 after = key)
{
    return {Op::Later, kind, after, 0, unreadablePolicy::Retry};
}
Op resolve(Kind kind = S, quint64 after = key)
{
    return {Op::Resolve, kind, after, 0, unreadablePolicy::Retry};
}

// Skips the item after `after` at once: tries 1 and no minimum configured.
void skipAt(unreadablePolicy &p, Kind kind, quint64 after, qint64 ms)
{
    QCOMPARE(p.failed(kind, after, ms), unreadablePolicy::Retry);
    p.laterRead(kind, after);
    QCOMPARE(p.failed(kind, after, ms), unreadablePolicy::Skip);
}

} // namespace

Q_DECLARE_METATYPE(Op)
Q_DECLARE_METATYPE(unreadablePolicy::Kind)

class tst_unreadablepolicy : public QObject
{
    Q_OBJECT
private slots:
    void narrowed_data();
    void narrowed();
    void verdicts_data();
    void verdicts();
    void due_data();
    void due();
    void holesByKindOldestFirst();
    void clearForgetsAll();
    void keptHolesBounded_data();
    void keptHolesBounded();
    void skippedKeysBounded_data();
    void skippedKeysBounded();
};

void tst_unreadablepolicy::narrowed_data()
{
    QTest::addColumn<quint64>("limit");
    QTest::addColumn<quint64>("narrowed");

    QTest::newRow("none asked") << quint64(0) << quint64(1);
    QTest::newRow("single sample") << quint64(1) << quint64(1);
    QTest::newRow("two") << quint64(2) << quint64(1);
    QTest::newRow("three") << quint64(3) << quint64(1);
    QTest::newRow("four") << quint64(4) << quint64(2);
    QTest::newRow("odd") << quint64(1001) << quint64(500);
    QTest::newRow("huge") << Q_UINT64_C(0xffffffffffffffff) << Q_UINT64_C(0x7fffffffffffffff);
}

void tst_unreadablepolicy::narrowed()
{
    QFETCH(quint64, limit);
    QFETCH(quint64, narrowed);
    QCOMPARE(unreadablePolicy::narrowed(limit), narrowed);
    // Halving again and again reaches a single sample.
    quint64 l = unreadablePolicy::narrowed(limit);
    for (int i = 0; i < 64 && l > 1; ++i)
        l = unreadablePolicy::narrowed(l);
    QCOMPARE(l, quint64(1));
}

void tst_unreadablepolicy::verdicts_data()
{
    QTest::addColumn<int>("tries");
    QTest::addColumn<qint64>("minMs");
    QTest::addColumn<QVector<Op>>("ops");

    // A try counts only after an item after the hole read since the try before.
    QTest::newRow("skipped on the reply that meets every condition")
        << 3 << qint64(1000) << QVector<Op>{retry(0), later(), retry(400), later(), skip(1000)};
    QTest::newRow("an event alike")
        << 3 << qint64(1000) << QVector<Op>{retry(0, E), later(E), retry(400, E), later(E), skip(1000, E)};
    QTest::newRow("time counted from the first reply")
        << 3 << qint64(1000)
        << QVector<Op>{retry(0), later(), retry(100), later(), retry(200), later(), retry(999), later(), skip(1000)};
    QTest::newRow("too few tries over long")
        << 3 << qint64(1000) << QVector<Op>{retry(0), later(), retry(5000), later(), skip(9000)};
    QTest::newRow("nothing after it read")
        << 3 << qint64(1000)
        << QVector<Op>{retry(0), retry(1000), retry(2000), retry(100000), later(), retry(100001), later(),
                       skip(100002)};
    QTest::newRow("a whole service failing for minutes")
        << 3 << qint64(1000)
        << QVector<Op>{retry(0),      later(),       retry(1000),   retry(60000),  retry(120000),
                       retry(180000), retry(240000), retry(300000), retry(360000), later(),
                       skip(360001)};
    QTest::newRow("a read after it before it was a hole")
        << 3 << qint64(1000)
        << QVector<Op>{later(), retry(0), retry(1000), retry(2000), later(), retry(2001), later(), skip(2002)};
    QTest::newRow("reads after other holes")
        << 3 << qint64(1000)
        << QVector<Op>{retry(0, S), retry(0, E), later(E), later(S, key + 1), retry(1000, S), retry(2000, S),
                       retry(1000, E), later(E), skip(2000, E), retry(3000, S)};
    QTest::newRow("resolved counts afresh")
        << 3 << qint64(1000)
        << QVector<Op>{retry(0),    later(), retry(500),  resolve(), retry(1000), later(),
                       retry(1500), later(), retry(1999), later(),   skip(2000)};
    QTest::newRow("a single try over no time") << 1 << qint64(0) << QVector<Op>{retry(0), later(), skip(0)};
    QTest::newRow("ten tries over five minutes")
        << 10 << qint64(300000)
        << QVector<Op>{retry(0),      later(), retry(40000),  later(), retry(80000),  later(), retry(120000),
                       later(),       retry(160000), later(), retry(200000), later(), retry(240000), later(),
                       retry(280000), later(), retry(320000), later(), skip(330000)};
}

void tst_unreadablepolicy::verdicts()
{
    QFETCH(int, tries);
    QFETCH(qint64, minMs);
    QFETCH(QVector<Op>, ops);

    unreadablePolicy p;
    p.configure(tries, 0, minMs);
    for (int i = 0; i < ops.size(); ++i) {
        const Op &op = ops[i];
        const QByteArray where = "step " + QByteArray::number(i);
        switch (op.what) {
        case Op::Later:
            p.laterRead(op.kind, op.after);
            break;
        case Op::Resolve:
            p.resolved(op.kind, op.after);
            QVERIFY2(!p.isHole(op.kind, op.after), where.constData());
            QCOMPARE(p.tries(op.kind, op.after), 0);
            break;
        case Op::Fail: {
            const int before = p.tries(op.kind, op.after);
            const unreadablePolicy::Verdict v = p.failed(op.kind, op.after, op.ms);
            QVERIFY2(v == op.expect, (where + (v == unreadablePolicy::Skip ? ": skipped" : ": kept")).constData());
            if (v == unreadablePolicy::Retry) {
                QVERIFY2(p.isHole(op.kind, op.after), where.constData());
                QCOMPARE(p.tries(op.kind, op.after), before + 1);
                QVERIFY2(!p.wasSkipped(op.kind, op.after), where.constData());
            } else {
                QVERIFY2(!p.isHole(op.kind, op.after), where.constData());
                QVERIFY2(p.wasSkipped(op.kind, op.after), where.constData());
                QCOMPARE(p.tries(op.kind, op.after), 0);
                // Keyed by kind and place.
                QVERIFY2(!p.wasSkipped(op.kind == S ? E : S, op.after), where.constData());
                QVERIFY2(!p.wasSkipped(op.kind, op.after + 1), where.constData());
            }
            break;
        }
        }
    }
}

void tst_unreadablepolicy::due_data()
{
    QTest::addColumn<qint64>("waitMs");
    QTest::addColumn<QVector<qint64>>("failsMs"); // unreadable replies of the Sample hole at `key`
    QTest::addColumn<int>("kind");
    QTest::addColumn<quint64>("after"); // asked about
    QTest::addColumn<qint64>("nowMs");
    QTest::addColumn<bool>("due");

    QTest::newRow("no hole") << qint64(10000) << QVector<qint64>{} << int(S) << key << qint64(0) << true;
    QTest::newRow("within the wait") << qint64(10000) << QVector<qint64>{1000} << int(S) << key << qint64(10999)
                                     << false;
    QTest::newRow("a wait after") << qint64(10000) << QVector<qint64>{1000} << int(S) << key << qint64(11000)
                                  << true;
    QTest::newRow("counted from the last reply")
        << qint64(10000) << QVector<qint64>{1000, 8000} << int(S) << key << qint64(17999) << false;
    QTest::newRow("a wait after the last reply")
        << qint64(10000) << QVector<qint64>{1000, 8000} << int(S) << key << qint64(18000) << true;
    QTest::newRow("no wait") << qint64(0) << QVector<qint64>{1000} << int(S) << key << qint64(1000) << true;
    QTest::newRow("a negative wait is none") << qint64(-5) << QVector<qint64>{1000} << int(S) << key
                                             << qint64(1000) << true;
    QTest::newRow("another place") << qint64(10000) << QVector<qint64>{1000} << int(S) << key + 1 << qint64(2000)
                                   << true;
    QTest::newRow("another kind") << qint64(10000) << QVector<qint64>{1000} << int(E) << key << qint64(2000)
                                  << true;
}

void tst_unreadablepolicy::due()
{
    QFETCH(qint64, waitMs);
    QFETCH(QVector<qint64>, failsMs);
    QFETCH(int, kind);
    QFETCH(quint64, after);
    QFETCH(qint64, nowMs);
    QFETCH(bool, due);

    unreadablePolicy p;
    p.configure(10, waitMs, 300000);
    QCOMPARE(p.waitMs(), qMax<qint64>(0, waitMs));
    for (qint64 ms : failsMs)
        QCOMPARE(p.failed(S, key, ms), unreadablePolicy::Retry);
    QCOMPARE(p.due(Kind(kind), after, nowMs), due);
}

void tst_unreadablepolicy::holesByKindOldestFirst()
{
    unreadablePolicy p;
    p.configure(5, 100, 1000);
    QVERIFY(!p.any());
    p.failed(S, 300, 10);
    p.failed(E, 300, 20);
    p.failed(S, 100, 30);
    p.failed(S, 300, 40);
    p.laterRead(S, 300);
    p.failed(S, 200, 50);
    p.resolved(S, 100);
    p.resolved(E, 999); // none there
    QVERIFY(p.any());

    const QVector<unreadablePolicy::Hole> samples = p.holes(S);
    QCOMPARE(samples.size(), 2);
    QCOMPARE(samples[0].kind, S);
    QCOMPARE(samples[0].after, quint64(300));
    QCOMPARE(samples[0].tries, 2);
    QCOMPARE(samples[0].firstMs, qint64(10));
    QCOMPARE(samples[0].lastMs, qint64(40));
    QVERIFY(samples[0].laterRead);
    QCOMPARE(samples[1].after, quint64(200));
    QCOMPARE(samples[1].tries, 1);
    QCOMPARE(samples[1].firstMs, qint64(50));
    QCOMPARE(samples[1].lastMs, qint64(50));
    QVERIFY(!samples[1].laterRead);

    const QVector<unreadablePolicy::Hole> events = p.holes(E);
    QCOMPARE(events.size(), 1);
    QCOMPARE(events[0].kind, E);
    QCOMPARE(events[0].after, quint64(300));
    QCOMPARE(events[0].tries, 1);
    QVERIFY(!events[0].laterRead);
    QCOMPARE(p.tries(E, 300), 1);
    QCOMPARE(p.tries(S, 100), 0);

    p.resolved(S, 300);
    p.resolved(S, 200);
    p.resolved(E, 300);
    QVERIFY(!p.any());
}

void tst_unreadablepolicy::clearForgetsAll()
{
    unreadablePolicy p;
    p.configure(1, 0, 0);
    skipAt(p, E, 7, 0);
    p.failed(S, 8, 0);
    QVERIFY(p.any());
    QVERIFY(p.wasSkipped(E, 7));
    p.clear();
    QVERIFY(!p.any());
    QVERIFY(!p.isHole(S, 8));
    QVERIFY(p.holes(S).isEmpty());
    QVERIFY(!p.wasSkipped(E, 7));
    // And works on as before.
    skipAt(p, E, 7, 1);
    QVERIFY(p.wasSkipped(E, 7));
}

void tst_unreadablepolicy::keptHolesBounded_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::newRow("samples") << S;
    QTest::newRow("events") << E;
}

void tst_unreadablepolicy::keptHolesBounded()
{
    QFETCH(Kind, kind);
    unreadablePolicy p;
    p.configure(10, 0, 300000);
    // Distinct holes, as after the sensor numbered its items afresh many times.
    const int n = 5000;
    for (int i = 1; i <= n; ++i)
        p.failed(kind, quint64(i), i);
    const int kept = p.holes(kind).size();
    QVERIFY2(kept >= unreadablePolicy::maxHoles && kept < n, qPrintable(QString::number(kept)));
    for (int i = n + 1; i <= 2 * n; ++i)
        p.failed(kind, quint64(i), i);
    QCOMPARE(p.holes(kind).size(), kept);

    // The newest are kept, in order.
    const QVector<unreadablePolicy::Hole> holes = p.holes(kind);
    for (int j = 0; j < kept; ++j)
        QCOMPARE(holes[j].after, quint64(2 * n - kept + 1 + j));
    QVERIFY(!p.isHole(kind, 1));
    QVERIFY(!p.isHole(kind, quint64(2 * n - kept)));

    // Another reply of a hole kept drops none.
    const quint64 oldest = holes.first().after;
    QCOMPARE(p.failed(kind, oldest, 3 * n), unreadablePolicy::Retry);
    QCOMPARE(p.holes(kind).size(), kept);
    QCOMPARE(p.tries(kind, oldest), 2);
    QCOMPARE(p.holes(kind).first().after, oldest);
}

void tst_unreadablepolicy::skippedKeysBounded_data()
{
    keptHolesBounded_data();
}

void tst_unreadablepolicy::skippedKeysBounded()
{
    QFETCH(Kind, kind);
    unreadablePolicy p;
    p.configure(1, 0, 0);
    const int n = 3000;
    const auto remembered = [&](int upTo) {
        int count = 0;
        for (int i = 1; i <= upTo; ++i)
            count += p.wasSkipped(kind, quint64(i));
        return count;
    };
    for (int i = 1; i <= n; ++i) {
        skipAt(p, kind, quint64(i), i);
        if (QTest::currentTestFailed())
            return;
    }
    QVERIFY(!p.any());
    const int kept = remembered(n);
    QVERIFY2(kept >= unreadablePolicy::maxHoles && kept < n, qPrintable(QString::number(kept)));
    for (int i = n + 1; i <= 2 * n; ++i)
        skipAt(p, kind, quint64(i), i);
    QCOMPARE(remembered(2 * n), kept);
    // The latest are the ones kept.
    for (int i = 2 * n - kept + 1; i <= 2 * n; ++i)
        QVERIFY2(p.wasSkipped(kind, quint64(i)), qPrintable(QString::number(i)));
    QVERIFY(!p.wasSkipped(kind, 1));
}

QTEST_MAIN(tst_unreadablepolicy)
#include "tst_unreadablepolicy.moc"
