/*
 * Tests the dialog that turns a name pattern with tokens such as <serial> into one CSV file name
 * per sensor. The static text cleaners are checked first, then whole names from getFileNames(),
 * then the widgets with their live preview. Serials, start times and end times are parallel lists:
 * entry i of each belongs to the same sensor and to path i.
 */
#include <QtTest>

#include "FilenameDialog.h"
#include "exporttestutil.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

using namespace exporttest;

namespace {

// The dialog filled as the export run fills it.
void fill(FilenameDialog &d, const QStringList &serials, const QStringList &starts,
          const QStringList &ends)
{
    // The three lists go in before buildComponents(), which makes the name parts from them.
    d.setSerials(serials);
    d.setStartDateTimes(starts);
    d.setEndDateTimes(ends);
    d.buildComponents();
}

// Finds a child widget by object name and type while the test runs, so renaming a widget in the
// dialog breaks the test here and not at compile time. qFatal() ends the program, so callers can
// use the result without a null check.
template <class T>
T *part(FilenameDialog &d, const char *name)
{
    T *w = d.findChild<T *>(QLatin1String(name));
    if (!w)
        qFatal("no %s", name);
    return w;
}

QLineEdit *input(FilenameDialog &d) { return part<QLineEdit>(d, "inputBox"); }
QLabel *preview(FilenameDialog &d) { return part<QLabel>(d, "fileNameTest"); }

} // namespace

class tst_filenamedialog : public QObject
{
    Q_OBJECT
private slots:
    void init() { armDialogWatchdog(); }
    void cleanup() { cancelPendingModals(); }

    void sanitisers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("timeComponent");
        QTest::addColumn<QString>("pattern");
        QTest::newRow("plain") << "KX507-0001" << "KX507-0001" << "KX507-0001" << "KX507-0001";
        // Spaces are dropped, while characters such as the slash become a dash.
        QTest::newRow("space and slash") << "KX 507/1" << "KX507-1" << "KX507-1" << "KX507-1";
        // Only the time component form adds an S, and only to a time: the date in the next row
        // stays unchanged.
        QTest::newRow("time") << "12:34:56" << "12-34-56" << "12-34-56S" << "12-34-56";
        QTest::newRow("date") << "14-Dec-2026" << "14-Dec-2026" << "14-Dec-2026" << "14-Dec-2026";
        // The pattern form keeps angle brackets because they mark the tokens. In the other two
        // forms they are replaced.
        QTest::newRow("angle brackets") << "<a>" << "-a-" << "-a-" << "<a>";
        QTest::newRow("specials") << "a\"b*c?d|e" << "a-b-c-d-e" << "a-b-c-d-e" << "a-b-c-d-e";
        QTest::newRow("question and space") << "my file?" << "myfile-" << "myfile-" << "myfile-";
        // The null character is added separately, since a C string literal would end at it and the
        // d would be lost.
        QTest::newRow("backslash and controls") << QString("a\\b\nc") + QChar(0) + "d"
                                                << "a-b-c-d" << "a-b-c-d" << "a-b-c-d";
    }
    void sanitisers()
    {
        QFETCH(QString, text);
        QFETCH(QString, fileName);
        QFETCH(QString, timeComponent);
        QFETCH(QString, pattern);
        QCOMPARE(FilenameDialog::sanitiseFileName(text), fileName);
        QCOMPARE(FilenameDialog::formatTimeComponent(text), timeComponent);
        QCOMPARE(FilenameDialog::sanitisePattern(text), pattern);
    }

    void fileNames_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QStringList>("serials");
        QTest::addColumn<QStringList>("names");
        const QStringList two{"KX1", "KX 2/B"};
        QTest::newRow("default") << FilenameDialog::defaultPattern << two
                                 << QStringList{"KX1_Start_14-Dec-2026_12-34-56S_End_15-Dec-2026_01-02-03S.csv",
                                                "KX2-B_Start_01-Jan-2027_00-00-00S_End_02-Jan-2027_23-59-59S.csv"};
        // Each occurrence of a token is replaced, not just the first.
        QTest::newRow("token twice") << "<serial>_<serial>" << two
                                     << QStringList{"KX1_KX1.csv", "KX2-B_KX2-B.csv"};
        QTest::newRow("empty") << "" << two << QStringList{".csv", ".csv"};
        // <x> is not a known token, so it stays in the name, brackets included. The text around it
        // is cleaned as usual.
        QTest::newRow("text outside tokens") << "run <x> 1?" << two
                                             << QStringList{"run<x>1-.csv", "run<x>1-.csv"};
        // Without any sensor the tokens become empty text and only the two dashes of the pattern
        // remain.
        QTest::newRow("no sensor handed over")
            << "<serial>-<startDate>-<endTime>" << QStringList() << QStringList{"--.csv"};
        // Slashes in a serial become dashes, so the serial cannot add a folder step: ../../x ends
        // up as the plain name ..-..-x.csv.
        QTest::newRow("serial leaving the folder") << "<serial>" << QStringList{"..", "../../x"}
                                                   << QStringList{"...csv", "..-..-x.csv"};
    }
    void fileNames()
    {
        QFETCH(QString, pattern);
        QFETCH(QStringList, serials);
        QFETCH(QStringList, names);
        const QStringList starts{"14/Dec/2026 12:34:56", "01/Jan/2027 00:00:00"};
        const QStringList ends{"15/Dec/2026 01:02:03", "02/Jan/2027 23:59:59"};
        FilenameDialog d;
        // The date lists are cut to the number of serials to keep the three lists equally long,
        // down to none at all.
        fill(d, serials, starts.mid(0, serials.size()), ends.mid(0, serials.size()));
        input(d)->setText(pattern);
        // The export folder may hold a token: it is left as it is.
        const QString folder = "/data/<serial>/Exports";
        QStringList paths;
        // The number of paths follows the expected names, not the serials, so the row without
        // sensors still asks for one name. The paths carry no suffix: getFileNames() adds .csv.
        for (int i = 0; i < names.size(); ++i)
            paths << folder + "/" + d.getPattern();
        QStringList expected;
        for (const QString &n : names)
            expected << folder + "/" + n;
        QCOMPARE(d.getFileNames(paths), expected);
    }

    void widget()
    {
        FilenameDialog d;
        QCOMPARE(d.windowTitle(), QString("Select Filename"));
        QCOMPARE(d.size(), QSize(604, 290));
        QVERIFY(input(d)->text().isEmpty());
        QVERIFY(preview(d)->text().isEmpty());
        QCOMPARE(part<QLabel>(d, "label")->text(), QString("*note that special characters will be replaced with '-'"));
        // The second sensor gets meaningless times because the preview shows the first sensor
        // only.
        fill(d, {"KX1", "KX2"}, {"14/Dec/2026 12:34:56", "x y"}, {"15/Dec/2026 01:02:03", "x y"});
        QListWidget *list = part<QListWidget>(d, "contentListWidget");
        QStringList items;
        for (int i = 0; i < list->count(); ++i)
            items << list->item(i)->text();
        QCOMPARE(items, (QStringList{"serial: <serial>", "startTime: <startTime>", "startDate: <startDate>",
                                     "endTime: <endTime>", "endDate: <endDate>"}));

        d.show();
        // The clicks and the item rectangle used below need a window that is shown and laid out.
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        part<QPushButton>(d, "defaultButton")->click();
        QCOMPARE(input(d)->text(), FilenameDialog::defaultPattern);
        QCOMPARE(preview(d)->text(),
                 QString("KX1_Start_14-Dec-2026_12-34-56S_End_15-Dec-2026_01-02-03S.csv"));
        part<QPushButton>(d, "clearButton")->click();
        QCOMPARE(preview(d)->text(), QString(".csv"));

        // The input keeps the text as typed, a b?, while the preview shows the cleaned name.
        QTest::keyClicks(input(d), "a b?");
        QCOMPARE(preview(d)->text(), QString("ab-.csv"));
        // Double-clicking an item appends its token, wherever the cursor is.
        input(d)->setCursorPosition(0);
        // Item 4 is the endDate row. The token must appear once, although a single click comes
        // before the double click.
        const QRect r = list->visualItemRect(list->item(4));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
        QCOMPARE(input(d)->text(), QString("a b?<endDate>"));
        QCOMPARE(preview(d)->text(), QString("ab-15-Dec-2026.csv"));
        // getPattern() returns the cleaned pattern with its tokens still in place. They are filled
        // in per sensor later, by getFileNames().
        QCOMPARE(d.getPattern(), QString("ab-<endDate>"));

        // The dialog was shown without being modal. It is hidden first so that exec() can show it
        // again as a modal dialog for the handler to find.
        d.hide();
        onNextModal<FilenameDialog>([](FilenameDialog *dlg) { dlg->accept(); });
        QCOMPARE(d.exec(), int(QDialog::Accepted));
    }
};

QTEST_MAIN(tst_filenamedialog)
#include "tst_filenamedialog.moc"
