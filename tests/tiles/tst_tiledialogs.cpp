// The sensor reconfiguration dialog and the event-type definition dialog.
#include "eventTypeCreator.h"
#include "reconfigureSensordialog.h"
#include "tilestestutil.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTextStream>
#include <QtTest>

using namespace tilestest;

// Qt Test runs the private slots as tests and calls a slot ending in _data first, to supply the
// rows for the slot of the same name. Each test builds its own dialog or definition, so no state
// passes from one to the next.
class tst_tiledialogs : public QObject
{
    Q_OBJECT
private slots:
    void reconfigureForm();
    void reconfigureKeepsValuesInRange_data();
    void reconfigureKeepsValuesInRange();
    void reconfigureRoundTrip();
    void reconfigureReanalysisMode();
    void eventTypeText();
    void eventTypeWriteRead_data();
    void eventTypeWriteRead();
    void eventTypeCreate();
};

namespace {

// Searches all descendants by type and object name, and gives null when none matches. Callers use
// the result directly, so the names here have to follow those of the form.
template <typename T>
T *child(QWidget &w, const char *name)
{
    return w.findChild<T *>(QLatin1String(name));
}

sensorConfiguration defaults()
{
    sensorConfiguration c;
    c.setDefaults();
    return c;
}

} // namespace

void tst_tiledialogs::reconfigureForm()
{
    reconfigureSensordialog d;
    QCOMPARE(d.windowTitle(), QStringLiteral("Configure Reanalysis"));
    // QDialog can set this hint by default, which adds a help button to the title bar, so the
    // dialog has to clear it.
    QVERIFY(!(d.windowFlags() & Qt::WindowContextHelpButtonHint));
    QCOMPARE(child<QDoubleSpinBox>(d, "sb_signalBaseThreshold")->value(), 10.0);
    QCOMPARE(child<QSpinBox>(d, "sb_refreshRate")->value(), 100);
    QCOMPARE(child<QSpinBox>(d, "sb_eventPoints")->value(), 5000);
    QCOMPARE(child<QDoubleSpinBox>(d, "sb_voltageFactor")->value(), 0.02);
    // One unit in the fifth decimal, so the box cannot hold a factor of zero.
    QCOMPARE(child<QDoubleSpinBox>(d, "sb_voltageFactor")->minimum(), 0.00001);
    QCOMPARE(child<QDoubleSpinBox>(d, "sb_currentFactor")->decimals(), 5);
    for (QAbstractSpinBox *box : d.findChildren<QAbstractSpinBox *>())
        QCOMPARE(box->buttonSymbols(), QAbstractSpinBox::NoButtons);
    // The form's defaults come back whole when left alone.
    sensorConfiguration out;
    d.getConfiguration(out);
    // The box keeps five decimals and would give 0.00016, so an untouched factor must not be read
    // back from the box.
    QCOMPARE(out.currentFactor, 0.000159);
    QCOMPARE(out.refreshRate, 100);
}

void tst_tiledialogs::reconfigureKeepsValuesInRange_data()
{
    // The first three columns go into the configuration. The "Shown" columns are what the boxes
    // must hold, and getConfiguration must return, after limiting.
    QTest::addColumn<int>("refresh");
    QTest::addColumn<quint32>("points");
    QTest::addColumn<double>("threshold");
    QTest::addColumn<int>("refreshShown");
    QTest::addColumn<int>("pointsShown");
    QTest::addColumn<double>("thresholdShown");
    QTest::newRow("below") << 50 << 10u << -3.0 << 100 << 1000 << 0.0;
    QTest::newRow("above") << 20000 << 10000u << 1500.0 << 10000 << 5000 << 1000.0;
    // 4000000000 does not fit an int. A plain cast would typically give -294967296, which the box
    // would raise to 1000, so the limit of 5000 has to be applied before the conversion.
    QTest::newRow("beyond int") << 100 << 4000000000u << 10.0 << 100 << 5000 << 10.0;
}

void tst_tiledialogs::reconfigureKeepsValuesInRange()
{
    QFETCH(int, refresh);
    QFETCH(quint32, points);
    QFETCH(double, threshold);
    reconfigureSensordialog d;
    sensorConfiguration c = defaults();
    c.refreshRate = refresh;
    c.eventPoints = points;
    c.signalBaseThreshold = threshold;
    d.setConfiguration(c);
    QTEST(child<QSpinBox>(d, "sb_refreshRate")->value(), "refreshShown");
    QTEST(child<QSpinBox>(d, "sb_eventPoints")->value(), "pointsShown");
    QTEST(child<QDoubleSpinBox>(d, "sb_signalBaseThreshold")->value(), "thresholdShown");
    // What is returned is what the boxes hold.
    d.getConfiguration(c);
    // c still held the out-of-range inputs, so the limited values must overwrite them: in the
    // first row 50 has to come back as 100. Unlike rounding, limiting is not undone.
    QTEST(c.refreshRate, "refreshShown");
    QTEST(int(c.eventPoints), "pointsShown");
    QTEST(c.signalBaseThreshold, "thresholdShown");
}

void tst_tiledialogs::reconfigureRoundTrip()
{
    reconfigureSensordialog d;
    sensorConfiguration in = defaults();
    in.frequencyLimit[0] = 12000000;
    in.noiseFilterLength = 77;
    in.voltageFactor = 0.0213456;
    in.signalBaseThreshold = 12.345;
    d.setConfiguration(in);
    // The display is rounded to five decimals; the comparison below checks that this rounding does
    // not reach the returned configuration.
    QCOMPARE(child<QDoubleSpinBox>(d, "sb_currentFactor")->text(), QStringLiteral("0.00016"));

    // Left as shown: every value comes back unchanged, the other fields too.
    sensorConfiguration out = in;
    // Starting from a copy lets fields that the dialog does not write compare equal, while a field
    // written back rounded breaks the equality.
    d.getConfiguration(out);
    QVERIFY(out == in);

    // Edited: the typed values.
    child<QDoubleSpinBox>(d, "sb_currentFactor")->setValue(0.00002);
    child<QDoubleSpinBox>(d, "sb_signalBaseThreshold")->setValue(20);
    child<QSpinBox>(d, "sb_refreshRate")->setValue(250);
    d.getConfiguration(out);
    QCOMPARE(out.currentFactor, 0.00002);
    QCOMPARE(out.signalBaseThreshold, 20.0);
    QCOMPARE(out.refreshRate, 250);
    // This box was not edited, so the edits to its neighbours must not make it return a rounded
    // value.
    QCOMPARE(out.voltageFactor, 0.0213456);
    QCOMPARE(out.frequencyLimit[0], 12000000);
    QCOMPARE(out.noiseFilterLength, 77u);

    // Ok and Cancel end the dialog.
    child<QDialogButtonBox>(d, "buttonBox")->button(QDialogButtonBox::Cancel)->click();
    // accept() and reject() set the result and hide the dialog, so the buttons work without
    // showing it and one dialog can take both clicks.
    QCOMPARE(d.result(), int(QDialog::Rejected));
    child<QDialogButtonBox>(d, "buttonBox")->button(QDialogButtonBox::Ok)->click();
    QCOMPARE(d.result(), int(QDialog::Accepted));
}

void tst_tiledialogs::reconfigureReanalysisMode()
{
    reconfigureSensordialog d;
    // The form already starts with the reanalysis title, so another one is set first to prove that
    // setReanalysisMode() changes it.
    d.setWindowTitle(QStringLiteral("Configure Sensor"));
    d.setReanalysisMode();
    QCOMPARE(d.windowTitle(), QStringLiteral("Configure Reanalysis"));
    // isHidden() reports an explicit hide. isVisible() would be false for every child here,
    // because the dialog itself is never shown.
    QVERIFY(child<QSpinBox>(d, "sb_refreshRate")->isHidden());
    QVERIFY(child<QLabel>(d, "lb_refreshRate")->isHidden());
    QVERIFY(child<QLabel>(d, "lb_ms")->isHidden());
    sensorConfiguration c = defaults();
    c.refreshRate = 700;
    d.setConfiguration(c);
    // Overwritten so that 700 can only come from the dialog: the hidden box still carries the
    // refresh rate.
    c.refreshRate = 1;
    d.getConfiguration(c);
    QCOMPARE(c.refreshRate, 700);
}

void tst_tiledialogs::eventTypeText()
{
    QCOMPARE(eventTypeDefinition(QStringLiteral("A"), 12.5, 200, 0).toString(),
             QStringLiteral("Type : A Mag : 12.5 Min-dur : 200 us Dir :>"));
    // A name that looks like a placeholder must stay literal; chained QString::arg() calls would
    // replace the %2 with a later argument. The magnitude is cut to six significant digits.
    QCOMPARE(eventTypeDefinition(QStringLiteral("%2"), 1.0 / 3.0, 7, 2).toString(),
             QStringLiteral("Type : %2 Mag : 0.333333 Min-dur : 7 us Dir :><"));
    QCOMPARE(eventTypeDefinition(QStringLiteral("B"), 1, 1, 1).toString(),
             QStringLiteral("Type : B Mag : 1 Min-dur : 1 us Dir :<"));
    // Directions 0, 1 and 2 give ">", "<" and "><"; another code leaves the direction text empty.
    QCOMPARE(eventTypeDefinition(QStringLiteral("C"), 1, 1, 5).toString(),
             QStringLiteral("Type : C Mag : 1 Min-dur : 1 us Dir :"));
    const eventTypeDefinition blank;
    QCOMPARE(blank.direction, 2);
    QCOMPARE(blank.minDuration, 0);
}

void tst_tiledialogs::eventTypeWriteRead_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("magnitude");
    QTest::addColumn<int>("duration");
    QTest::addColumn<int>("direction");
    QTest::addColumn<QString>("rest");

    // More digits than the text keeps: 12.3456789 is written as 12.3457, which the rows below
    // expect back.
    eventTypeDefinition def(QStringLiteral("Arc 1"), 12.3456789, 250, 1);
    QString written;
    {
        QTextStream s(&written);
        def.write(s);
    }
    QTest::newRow("round trip") << written << "Arc 1" << 12.3457 << 250 << 1 << "";
    // Reading must not go past the end line, so that the next definition can be read from the same
    // stream.
    QTest::newRow("stops at endEvent") << written + "name;second\n" << "Arc 1" << 12.3457 << 250 << 1
                                       << "name;second";
    // The first line contains "duration" but is still the name; the duration comes from its own
    // line. Absent keys keep the defaults, magnitude 0 and direction 2.
    QTest::newRow("key word in the name, its own line later")
        << "name;duration test\nduration;40\nendEvent;\n" << "duration test" << 0.0 << 40 << 2 << "";
    // The end word counts in any case and anywhere in a line. Reading stops before that name is
    // stored and leaves the duration line in the stream.
    QTest::newRow("endEvent inside the name") << "name;my ENDEVENT\nduration;40\n" << "" << 0.0 << 0 << 2
                                              << "duration;40";
    // Lines without a separator leave their fields at the defaults, while the direction line after
    // them is still read.
    QTest::newRow("a key without a value") << "name\nduration\ndirection;0\nendevent\n" << "" << 0.0 << 0 << 0
                                           << "";
}

void tst_tiledialogs::eventTypeWriteRead()
{
    QFETCH(QString, text);
    QTextStream in(&text);
    eventTypeDefinition d;
    QVERIFY(d.read(in));
    QTEST(d.name, "name");
    QFETCH(double, magnitude);
    // Compared as six-digit text, the precision that the written form keeps.
    QCOMPARE(QString::number(d.magnitude, 'g', 6), QString::number(magnitude, 'g', 6));
    QTEST(d.minDuration, "duration");
    QTEST(d.direction, "direction");
    QTEST(in.readAll().trimmed(), "rest");
}

void tst_tiledialogs::eventTypeCreate()
{
    // The dialog appends to this list through the pointer, so the list is declared first and
    // outlives the dialog.
    QList<eventTypeDefinition> list;
    list << eventTypeDefinition() << eventTypeDefinition();
    eventTypeCreator d(&list);
    QCOMPARE(d.windowTitle(), QStringLiteral("Dialog"));
    auto *direction = child<QComboBox>(d, "directionBox");
    QCOMPARE(direction->count(), 3);
    QCOMPARE(direction->itemText(2), QStringLiteral("Either"));
    QCOMPARE(direction->itemData(1).toInt(), 1);
    auto *duration = child<QLineEdit>(d, "durationEdit");
    int pos = 0;
    // validate() takes its text and position by non-const reference, so both need variables.
    QString tooBig = QStringLiteral("100001");
    QVERIFY(duration->validator()->validate(tooBig, pos) != QValidator::Acceptable);

    // Untitled, without a duration.
    child<QDoubleSpinBox>(d, "magnitudeEdit")->setValue(12.5);
    direction->setCurrentIndex(0);
    child<QPushButton>(d, "createEvent")->click();
    QCOMPARE(list.size(), 3);
    // An untitled event is numbered by its place in the list: two entries were there, so this one
    // is the third.
    QCOMPARE(list.last().name, QStringLiteral("event L3"));
    QCOMPARE(list.last().minDuration, 0);
    QCOMPARE(list.last().magnitude, 12.5);
    QCOMPARE(list.last().direction, 0);

    child<QLineEdit>(d, "titleEdit")->setText(QStringLiteral("Dip"));
    duration->setText(QStringLiteral("300"));
    direction->setCurrentIndex(1);
    child<QPushButton>(d, "createEvent")->click();
    QCOMPARE(list.size(), 4);
    // The magnitude was not set again: 12.5 is still in the box from the first event.
    QCOMPARE(list.last().toString(), QStringLiteral("Type : Dip Mag : 12.5 Min-dur : 300 us Dir :<"));
    QCOMPARE(child<QListWidget>(d, "eventList")->count(), 0);

    logCapture log;
    child<QPushButton>(d, "deleteEvent")->click();
    QVERIFY(log.contains(QStringLiteral("empty delete event function activated")));
    QCOMPARE(list.size(), 4);
}

// QTEST_MAIN creates the application object that widgets need. The moc file is included because
// the Q_OBJECT class is defined in this source file.
QTEST_MAIN(tst_tiledialogs)
#include "tst_tiledialogs.moc"
