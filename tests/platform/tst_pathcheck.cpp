/*
 * Checks the name rules of the pathcheck functions with data-driven tests that need no window. The
 * `_data` slots fill tables of inputs with expected results, and the slot of the same base name
 * runs once per row. The rows sit on both sides of each length limit, because one character or
 * byte decides there between accepted and refused.
 */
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
        // Built from a QChar so that the string holds one NUL character; a "\0" literal would end
        // at once and repeat the empty row.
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
    // Names the program composes: the same characters refused, but a limit of
    // 255 bytes of UTF-8 instead of 100 characters.
    void fileName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("safe");
        QTest::newRow("101 chars") << QString(101, 'x') << true;
        QTest::newRow("255 bytes") << QString(255, 'x') << true;
        QTest::newRow("256 bytes") << QString(256, 'x') << false;
        // 127 characters of 2 bytes make 254 bytes; the next row's 128 make 256, although 128 is
        // far below 255 when counted in characters.
        QTest::newRow("2-byte chars, 254 bytes") << QString(127, QChar(0xE9)) << true;
        QTest::newRow("2-byte chars, 256 bytes") << QString(128, QChar(0xE9)) << false;
        // 64 code points of 4 bytes each give 256 bytes, one over the limit.
        QTest::newRow("4-byte chars, 256 bytes")
            << QString::fromUcs4(std::vector<uint>(64, 0x1F600).data(), 64) << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("dotdot") << ".." << false;
        QTest::newRow("slash") << "a/b.csv" << false;
        QTest::newRow("backslash") << "a\\b.csv" << false;
        QTest::newRow("line feed") << "a\nb.csv" << false;
        QTest::newRow("delete") << "a\x7f" << false;
    }
    void fileName()
    {
        QFETCH(QString, name);
        QFETCH(bool, safe);
        QCOMPARE(pathcheck::isSafeFileName(name), safe);
        // checkFileName must give the same verdict as isSafeFileName for the same name.
        QCOMPARE(pathcheck::checkFileName(name, "test"), safe);
    }

    // The longest start that fits, never half a character.
    void leftUtf8_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("maxBytes");
        QTest::addColumn<QString>("left");
        const QString smile = QString::fromUcs4(std::vector<uint>{0x1F600}.data(), 1);
        QTest::newRow("fits") << "abc" << 3 << "abc";
        QTest::newRow("ASCII cut") << "abcdef" << 4 << "abcd";
        QTest::newRow("2-byte char not split") << QString("a%1b").arg(QChar(0xE9)) << 2 << "a";
        QTest::newRow("3-byte char not split") << QString("ab%1").arg(QChar(0x20AC)) << 4 << "ab";
        // "a" takes 1 byte and the smile 4, so a limit of 4 leaves room for "a" alone and a limit
        // of 5 takes both.
        QTest::newRow("surrogate pair not split") << "a" + smile + "b" << 4 << "a";
        QTest::newRow("surrogate pair whole") << "a" + smile + "b" << 5 << "a" + smile;
        QTest::newRow("nothing fits") << QString(QChar(0xE9)) << 1 << "";
    }
    void leftUtf8()
    {
        QFETCH(QString, text);
        QFETCH(int, maxBytes);
        QFETCH(QString, left);
        QCOMPARE(pathcheck::leftUtf8(text, maxBytes), left);
    }

    void fieldSafe()
    {
        // Semicolon, CR and LF are replaced one for one, so the line end becomes two underscores.
        QCOMPARE(pathcheck::fieldSafe("a;b\r\nc"), QString("a_b__c"));
    }
};

QTEST_GUILESS_MAIN(tst_pathcheck)
#include "tst_pathcheck.moc"
