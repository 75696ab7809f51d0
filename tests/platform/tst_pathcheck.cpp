#include <QtTest>

#include "pathcheck.h"

class tst_pathcheck : public QObject
{
    Q_OBJECT
private slots:
    void component_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("safe");
        QTest::newRow("serial") << "KX507-1325-E-105" << true;
        QTest::newRow("spaces and dots") << "my recipe.v2" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("dot") << "." << false;
        QTest::newRow("dotdot") << ".." << false;
        QTest::newRow("slash") << "../evil" << false;
        QTest::newRow("backslash") << "a\\b" << false;
        QTest::newRow("newline") << "a\nb" << false;
        QTest::newRow("nul") << QString(QChar(0)) << false;
        QTest::newRow("100 chars") << QString(100, 'x') << true;
        QTest::newRow("101 chars") << QString(101, 'x') << false;
    }
    void component()
    {
        QFETCH(QString, name);
        QFETCH(bool, safe);
        QCOMPARE(pathcheck::isSafeComponent(name), safe);
    }
    void fieldSafe()
    {
        QCOMPARE(pathcheck::fieldSafe("a;b\r\nc"), QString("a_b__c"));
    }
};

QTEST_GUILESS_MAIN(tst_pathcheck)
#include "tst_pathcheck.moc"
