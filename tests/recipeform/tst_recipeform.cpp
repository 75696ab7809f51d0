// The recipe editor driven through its real widgets: fields, buttons and the
// step table; message boxes and the file dialog go through the form's seams.

#include "Recipe.h"
#include "RecipeForm.h"

#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QDoubleSpinBox>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// One call of the form's message function, kept so that a test can check icon, title, text and
// buttons without a modal box that would stop the run.
struct shownMessage
{
    QMessageBox::Icon icon;
    QString title;
    QString text;
    QMessageBox::StandardButtons buttons;
};

// One step as the user enters it.
struct stepInput
{
    // The defaults below equal the initial values of the form's fields, so a stepInput with just a
    // name set describes a step added from an untouched form. composeSaveAndLoad relies on this
    // for its first step.
    QString name;
    int duration = 5;
    // The same frequency twice: mhz is the text typed into the field and hz the whole number
    // expected in the table and the file. Change them together, as in "27.12" and 27120000.
    QString mhz = "13.56";
    int hz = 13560000;
    int skip = 1, threshold = 0;
    int mel1 = 50, mel2 = 100, mel3 = 500;
    int mea1 = 10, mea2 = 20, mea3 = 50;
    bool snapshot = false;
    int snapshotDelay = 1000, snapshotNumber = 1;
    bool pulse = false;
    int pulseFrequency = 100, dutyCycle = 50, periodEm = 3, dutyCycleEm = 3, pulseFilter = 1;
    int noiseFilter = 32;
    bool strike = false;
    int switchTime = 3000;
};

const QString warningTitle = "Warning";

} // namespace

// Each test function, and each row of its data table, runs between init() and cleanup() with a new
// form and an empty temporary directory. The tests act on widgets found by object name, then
// compare the table, the recorded messages and the saved file. The helpers without a RecipeForm
// parameter work on the member form, so a test that wants them on another form has to swap that
// pointer first.
class tst_RecipeForm : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void initialState();
    void initialFields_data();
    void initialFields();
    void composeSaveAndLoad();
    void stepChecks_data();
    void stepChecks();
    void stepLimit();
    void pulseIndicators_data();
    void pulseIndicators();
    void marginsNeverNegative();
    void mhzConversion_data();
    void mhzConversion();
    void outOfRangeValueClampedOnEdit();
    void recipeChecks_data();
    void recipeChecks();
    void saveFailuresAndBaseFolder();
    void moveAndDelete();
    void editAfterMoveAndDelete_data();
    void editAfterMoveAndDelete();

private:
    // The returned form has no parent. The caller must store it in form or extraForms, which
    // cleanup() deletes.
    RecipeForm *makeForm(const QString &baseFolder);
    template <class T> T *w(const char *name, RecipeForm *f = nullptr);
    void click(const char *name, RecipeForm *f = nullptr);
    void setField(const QString &name, const QVariant &value);
    void typeInto(QWidget *field, const QString &text);
    void toggleTo(const char *name, bool on);
    void enterStep(const stepInput &s);
    void addStep(const stepInput &s);
    void selectRow(int row);
    QTableWidget *table(RecipeForm *f = nullptr) { return w<QTableWidget>("tw_stepTable", f); }
    QStringList rowCells(int row, RecipeForm *f = nullptr);
    QStringList columnTexts(int column);
    QStringList messageTexts() const;
    bool saveAndRead(const QString &name, Recipe &r);
    void checkStep(const Recipe &r, int i, const stepInput &s);

    // Base folder of the form under test; deleting the object removes the directory with all
    // recipes saved in it.
    std::unique_ptr<QTemporaryDir> dir;
    RecipeForm *form = nullptr;
    // Further forms a test opens. They are held here rather than in the test, so they are deleted
    // even when a failed check returns early.
    QList<RecipeForm *> extraForms;
    // Filled by all forms made with makeForm, in the order shown. Nothing empties it during a test
    // except the test itself and saveAndRead.
    QList<shownMessage> messages;
    QList<QMessageBox::StandardButton> answers; // for questions; No when empty
    // Path the replaced file dialog returns; an empty string stands for a cancelled dialog.
    QString fileToOpen;
    QStringList openFolders;
};

RecipeForm *tst_RecipeForm::makeForm(const QString &baseFolder)
{
    auto *f = new RecipeForm;
    f->setBaseFolder(baseFolder);
    // The lambdas capture this and write to the test object's lists, so the forms must not outlive
    // it; cleanup() deletes them after each run.
    f->setMessageFunction([this](QMessageBox::Icon icon, const QString &title, const QString &text,
                                 QMessageBox::StandardButtons buttons) {
        messages.append({icon, title, text, buttons});
        // Answers are used up from the front, one per question. With none prepared the reply is
        // No, so an unexpected question cannot confirm a deletion.
        if (icon == QMessageBox::Question)
            return answers.isEmpty() ? QMessageBox::No : answers.takeFirst();
        return QMessageBox::Ok;
    });
    f->setOpenFileFunction([this](const QString &folder) {
        openFolders.append(folder);
        return fileToOpen;
    });
    // The simulated clicks need a laid-out window, as selectRow computes its click position from
    // the table's geometry.
    f->show();
    // A warning instead of QVERIFY, because that macro returns without a value and this function
    // has to return a pointer.
    if (!QTest::qWaitForWindowExposed(f))
        qWarning("form not exposed");
    return f;
}

void tst_RecipeForm::init()
{
    // The directory must exist before makeForm takes its path, and the lists are emptied before
    // the form is built, so that a message shown during construction stays visible to
    // initialState.
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    messages.clear();
    answers.clear();
    openFolders.clear();
    fileToOpen.clear();
    form = makeForm(dir->path());
}

void tst_RecipeForm::cleanup()
{
    // Qt Test calls this after a failed test too. The forms go before the directory they work in,
    // and extraForms must not contain form, or it would be deleted twice.
    delete form;
    form = nullptr;
    qDeleteAll(extraForms);
    extraForms.clear();
    dir.reset();
}

// Finds a child at any depth by object name and type; without f it searches the main form. A wrong
// name or a wrong type both give null.
template <class T> T *tst_RecipeForm::w(const char *name, RecipeForm *f)
{
    T *widget = (f ? f : form)->findChild<T *>(QString::fromLatin1(name));
    // Stops the whole test program: callers use the result unchecked, and a null pointer would
    // crash with no hint of the name.
    if (!widget)
        qFatal("no widget %s", name);
    return widget;
}

void tst_RecipeForm::click(const char *name, RecipeForm *f)
{
    QTest::mouseClick(w<QPushButton>(name, f), Qt::LeftButton);
}

// Replaces the content by key events, so the field's own input handling runs, which setText() or
// setValue() would skip. An empty text sends no further keys and leaves the field empty.
void tst_RecipeForm::typeInto(QWidget *field, const QString &text)
{
    if (auto *edit = qobject_cast<QLineEdit *>(field)) {
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
    } else if (auto *spin = qobject_cast<QAbstractSpinBox *>(field)) {
        // Without the selection the keys would be added to the old number; Backspace then removes
        // the selected value in one stroke.
        spin->selectAll();
        QTest::keyClick(spin, Qt::Key_Backspace);
    }
    QTest::keyClicks(field, text);
}

// Check boxes are toggled the way a user does (space bar), so that clicked() fires.
void tst_RecipeForm::toggleTo(const char *name, bool on)
{
    auto *box = w<QCheckBox>(name);
    // A key press is sent just when the state differs, since it would otherwise switch the box the
    // wrong way.
    if (box->isChecked() != on)
        QTest::keyClick(box, Qt::Key_Space);
    // A failed check in a helper marks the test as failed but returns from the helper alone; the
    // calling test goes on.
    QCOMPARE(box->isChecked(), on);
}

// Lets a data table name any field by object name with a QVariant value. The widget's type picks
// the way in: spin boxes get setValue, which clamps to their range, check boxes a key press, and
// other widgets typed text.
void tst_RecipeForm::setField(const QString &name, const QVariant &value)
{
    QWidget *field = form->findChild<QWidget *>(name);
    QVERIFY2(field, qPrintable(name));
    // QSpinBox and QDoubleSpinBox are siblings below QAbstractSpinBox, so neither cast matches the
    // other type and both need a branch.
    if (auto *spin = qobject_cast<QSpinBox *>(field))
        spin->setValue(value.toInt());
    else if (auto *dspin = qobject_cast<QDoubleSpinBox *>(field))
        dspin->setValue(value.toDouble());
    else if (qobject_cast<QCheckBox *>(field))
        toggleTo(qPrintable(name), value.toBool());
    else
        typeInto(field, value.toString());
}

// Writes every field, also those of switched-off features, so nothing from the previous step is
// carried over. setValue works on disabled spin boxes as well, which is why pulse and snapshot
// values can be set while their switches are off.
void tst_RecipeForm::enterStep(const stepInput &s)
{
    typeInto(w<QLineEdit>("le_stepName"), s.name);
    w<QSpinBox>("sb_stepDuration")->setValue(s.duration);
    // Typed rather than set, so that the path from decimal text to Hz is part of the test.
    typeInto(w<QDoubleSpinBox>("sb_stepFrequency"), s.mhz);
    w<QSpinBox>("sb_skipTimeAtStart")->setValue(s.skip);
    w<QSpinBox>("sb_threshold")->setValue(s.threshold);
    w<QSpinBox>("sb_MEL1")->setValue(s.mel1);
    w<QSpinBox>("sb_MEL2")->setValue(s.mel2);
    w<QSpinBox>("sb_MEL3")->setValue(s.mel3);
    w<QSpinBox>("sb_MEA1")->setValue(s.mea1);
    w<QSpinBox>("sb_MEA2")->setValue(s.mea2);
    w<QSpinBox>("sb_MEA3")->setValue(s.mea3);
    toggleTo("cb_snapshotEnable", s.snapshot);
    w<QSpinBox>("sb_snapshotDelay")->setValue(s.snapshotDelay);
    w<QSpinBox>("sb_snapshotNumber")->setValue(s.snapshotNumber);
    toggleTo("cb_pulseEnable", s.pulse);
    w<QSpinBox>("sb_pulseFrequency")->setValue(s.pulseFrequency);
    w<QSpinBox>("sb_pulseDutyCycle")->setValue(s.dutyCycle);
    // The two margins come after frequency and duty cycle because their maxima follow from those.
    // Set earlier, a margin of 50 would be cut to 8 if the form still showed 100 kHz, where the
    // period is 10 µs.
    w<QSpinBox>("sb_pulsePeriodEM")->setValue(s.periodEm);
    w<QSpinBox>("sb_pulseDutyCycleEM")->setValue(s.dutyCycleEm);
    w<QSpinBox>("sb_pulseFilterLength")->setValue(s.pulseFilter);
    w<QSpinBox>("sb_noiseFilterLenght")->setValue(s.noiseFilter);
    toggleTo("cb_strikeEventEnabled", s.strike);
    w<QSpinBox>("sb_rfOnOffSwitchTime")->setValue(s.switchTime);
}

// Adds a step that is expected to be accepted. The list of messages must be empty beforehand, as
// an older entry would fail the check below.
void tst_RecipeForm::addStep(const stepInput &s)
{
    const int rows = table()->rowCount();
    enterStep(s);
    click("b_stepAdd");
    QCOMPARE(messageTexts(), QStringList());
    QCOMPARE(table()->rowCount(), rows + 1);
}

void tst_RecipeForm::selectRow(int row)
{
    QTableWidgetItem *item = table()->item(row, 0);
    QVERIFY(item);
    // Row 39 of a full recipe lies outside the visible part; its rectangle is inside the viewport,
    // and so can be clicked, after scrolling.
    table()->scrollToItem(item);
    // Item views receive mouse events on their viewport, and visualItemRect is given in viewport
    // coordinates, so the click goes there and not to the table itself.
    QTest::mouseClick(table()->viewport(), Qt::LeftButton, Qt::NoModifier,
                      table()->visualItemRect(item).center());
    QCOMPARE(table()->currentRow(), row);
}

QStringList tst_RecipeForm::rowCells(int row, RecipeForm *f)
{
    QStringList cells;
    for (int c = 0; c < table(f)->columnCount(); ++c) {
        QTableWidgetItem *item = table(f)->item(row, c);
        // The marker tells a cell without an item from a cell with empty text, which a comparison
        // could not separate otherwise.
        cells << (item ? item->text() : QStringLiteral("<none>"));
    }
    return cells;
}

QStringList tst_RecipeForm::columnTexts(int column)
{
    QStringList texts;
    for (int r = 0; r < table()->rowCount(); ++r)
        texts << (table()->item(r, column) ? table()->item(r, column)->text() : QString("<none>"));
    return texts;
}

// Joins title and text into one string per message, so one comparison covers number, order and
// wording. Icon and buttons are not included; tests that care about them read messages directly.
QStringList tst_RecipeForm::messageTexts() const
{
    QStringList texts;
    for (const shownMessage &m : messages)
        texts << m.title + ": " + m.text;
    return texts;
}

// Saves the form's recipe under name and reads the file back; the table must
// show exactly the steps of the file.
bool tst_RecipeForm::saveAndRead(const QString &name, Recipe &r)
{
    // Replaces whatever name the form held, so the caller's recipe is saved under the new one from
    // here on.
    typeInto(w<QLineEdit>("le_recipeName"), name);
    // The check after the click expects exactly one message, so those of earlier actions have to
    // go first.
    messages.clear();
    click("b_saveRecipe");
    const QString path = dir->path() + "/Recipes/" + name + ".recipe";
    // The file is read last, after the form has confirmed the save. A false result, not a QVERIFY,
    // reports the failure, because the macro cannot return a bool; callers must test the result.
    if (messages.size() != 1 || messages.first().icon != QMessageBox::Information
        || !r.loadFromFile(path)) {
        qWarning() << "save failed" << messageTexts();
        return false;
    }
    // Drops the confirmation, so that the caller continues with an empty list.
    messages.clear();
    if (r.numberOfSteps() != table()->rowCount()) {
        qWarning() << "table and file differ in steps";
        return false;
    }
    for (int i = 0; i < r.numberOfSteps(); ++i) {
        // The order here is the column order of the table, the same as the headers in
        // initialState. A new column has to be added in both places.
        const QStringList expected{r.stepName(i),
                                   QString::number(r.duration(i)),
                                   QString::number(r.frequency(i)),
                                   QString::number(r.skipTime(i)),
                                   QString::number(r.threshold(i)),
                                   QString::number(r.eventMaxLen1(i)),
                                   QString::number(r.eventMaxLen2(i)),
                                   QString::number(r.eventMaxLen3(i)),
                                   QString::number(r.eventMinAmp1(i)),
                                   QString::number(r.eventMinAmp2(i)),
                                   QString::number(r.eventMinAmp3(i))};
        // Comparing whole lists also catches a missing or additional column.
        if (rowCells(i) != expected) {
            qWarning() << "row" << i << rowCells(i) << "file" << expected;
            return false;
        }
    }
    return true;
}

// Compares the fields the table shows and also those it does not, such as snapshot, pulse and
// strike settings, which can be checked through the file alone.
void tst_RecipeForm::checkStep(const Recipe &r, int i, const stepInput &s)
{
    QCOMPARE(r.stepName(i), s.name);
    QCOMPARE(r.duration(i), s.duration);
    // The file is expected to hold whole Hz, so the typed MHz text plays no part here.
    QCOMPARE(r.frequency(i), s.hz);
    QCOMPARE(r.skipTime(i), s.skip);
    QCOMPARE(r.threshold(i), s.threshold);
    QCOMPARE(r.eventMaxLen1(i), s.mel1);
    QCOMPARE(r.eventMaxLen2(i), s.mel2);
    QCOMPARE(r.eventMaxLen3(i), s.mel3);
    QCOMPARE(r.eventMinAmp1(i), s.mea1);
    QCOMPARE(r.eventMinAmp2(i), s.mea2);
    QCOMPARE(r.eventMinAmp3(i), s.mea3);
    QCOMPARE(r.isSnapshotEnabled(i), s.snapshot);
    QCOMPARE(r.snapshotDelay(i), s.snapshotDelay);
    QCOMPARE(r.snapshotNumber(i), s.snapshotNumber);
    QCOMPARE(r.isPulseEnabled(i), s.pulse);
    QCOMPARE(r.pulseFrequency(i), s.pulseFrequency);
    QCOMPARE(r.pulseDutyCycle(i), s.dutyCycle);
    QCOMPARE(r.pulsePeriodEm(i), s.periodEm);
    QCOMPARE(r.pulseDutyCycleEm(i), s.dutyCycleEm);
    QCOMPARE(r.pulseFilterLength(i), s.pulseFilter);
    QCOMPARE(r.noiseFilterLength(i), s.noiseFilter);
    QCOMPARE(r.isStrikeEventEnabled(i), s.strike);
    QCOMPARE(r.rfOnOffSwitchTime(i), s.switchTime);
}

// ---------------------------------------------------------------------------

void tst_RecipeForm::initialState()
{
    QCOMPARE(form->windowTitle(), QString("Recipe Form"));
    QCOMPARE(form->getBaseFolder(), dir->path());
    QVERIFY(w<QLineEdit>("le_recipeName")->text().isEmpty());
    QVERIFY(w<QLineEdit>("le_stepName")->text().isEmpty());
    QCOMPARE(w<QLineEdit>("le_recipeName")->maxLength(), 48);
    QCOMPARE(w<QLineEdit>("le_stepName")->maxLength(), 48);

    QTableWidget *t = table();
    QCOMPARE(t->rowCount(), 0);
    QStringList headers;
    for (int c = 0; c < t->columnCount(); ++c)
        headers << t->horizontalHeaderItem(c)->text();
    QCOMPARE(headers, (QStringList{"Name", "Duration[s]", "Frequency[Hz]", "Skip time[s]",
                                   "Threshold[V]", "MEL1[µs]", "MEL2[µs]", "MEL3[µs]", "MEA1[%]",
                                   "MEA2[%]", "MEA3[%]"}));
    // The width is checked in pixels, for the name column alone.
    QCOMPARE(t->columnWidth(0), 60);
    QCOMPARE(t->editTriggers(), QAbstractItemView::NoEditTriggers);
    QVERIFY(!t->isCornerButtonEnabled());
    // The button in the table's top left corner is an internal child of QTableWidget without an
    // accessor, so it is searched for by its base class.
    auto *corner = t->findChild<QAbstractButton *>();
    QVERIFY(corner);
    QCOMPARE(corner->text(), QString("Step"));
    QCOMPARE(corner->toolTip(), QString("Step Number"));

    // Pulse and snapshot fields wait for their switches; the switches and the
    // pulse resolution stay usable.
    for (const char *name : {"lb_pulseFrequency", "sb_pulseFrequency", "lb_pdc", "sb_pulseDutyCycle",
                             "lb_ppem", "sb_pulsePeriodEM", "lb_dcem", "sb_pulseDutyCycleEM",
                             "lb_daes", "sb_snapshotDelay", "lb_nos", "sb_snapshotNumber"})
        QVERIFY2(!w<QWidget>(name)->isEnabled(), name);
    for (const char *name : {"cb_pulseEnable", "cb_snapshotEnable", "sb_pulseFilterLength",
                             "lb_pulseFrequencyIndicator", "lb_pulseDutyCycleEMindicator"})
        QVERIFY2(w<QWidget>(name)->isEnabled(), name);
    // Going on and off again shows that the fields follow the switch in both directions, not just
    // at the start.
    toggleTo("cb_pulseEnable", true);
    QVERIFY(w<QSpinBox>("sb_pulseDutyCycleEM")->isEnabled());
    toggleTo("cb_snapshotEnable", true);
    QVERIFY(w<QSpinBox>("sb_snapshotNumber")->isEnabled());
    toggleTo("cb_pulseEnable", false);
    QVERIFY(!w<QSpinBox>("sb_pulseFrequency")->isEnabled());

    // From 100 Hz and 50 %: the period is 1000000 / 100 = 10000 µs and the on-time half of it,
    // 5000 µs. The initial margins of 3 give the ranges 9997 to 10003 and 4997 to 5003.
    QCOMPARE(w<QLabel>("lb_pulseFrequencyIndicator")->text(), QString("Hz (10000µs)"));
    QCOMPARE(w<QLabel>("lb_pulseDutyCycleIndicator")->text(), QString("% (Ton = 5000µs)"));
    QCOMPARE(w<QLabel>("lb_pulsePeriodEMindicator")->text(), QString("µs (9997~10003µs)"));
    QCOMPARE(w<QLabel>("lb_pulseDutyCycleEMindicator")->text(), QString("µs (4997~5003µs)"));
    // A margin may reach the period or on-time less 2: 10000 - 2 = 9998 and 5000 - 2 = 4998.
    QCOMPARE(w<QSpinBox>("sb_pulsePeriodEM")->maximum(), 9998);
    QCOMPARE(w<QSpinBox>("sb_pulseDutyCycleEM")->maximum(), 4998);
    QVERIFY(w<QSpinBox>("sb_pulseFilterLength")->toolTip().isEmpty());

    // Threshold caption and indicator follow the value.
    QVERIFY(!w<QLabel>("lb_HLthreshold")->isEnabled());
    QCOMPARE(w<QLabel>("lb_HLthresholdIndicator")->text(), QString("(Disabled)"));
    w<QSpinBox>("sb_threshold")->setValue(120);
    QVERIFY(w<QLabel>("lb_HLthreshold")->isEnabled());
    QCOMPARE(w<QLabel>("lb_HLthresholdIndicator")->text(), QString("V"));
    // Back to 0, to show that the indicator returns to its disabled text and does not just change
    // once.
    w<QSpinBox>("sb_threshold")->setValue(0);
    QCOMPARE(w<QLabel>("lb_HLthresholdIndicator")->text(), QString("(Disabled)"));

    QCOMPARE(w<QLabel>("lb_HLthreshold")->toolTip(),
             QString("Set the threshold for the multilevel pulse detection. Disabled by default "
                     "(Voltage = 0).\r\nMake sure that this value is at least above the Signal "
                     "Base Threshold set in the sensor configuration."));
    // In milliseconds, so the long tool tip stays for a minute.
    QCOMPARE(w<QLabel>("lb_pulseFilterLength")->toolTipDuration(), 60000);
    QCOMPARE(w<QLabel>("lb_pulseFilterLength")->toolTip().split("\r\n").size(), 4);

    QVERIFY(!w<QPushButton>("b_stepEditConfirm")->isEnabled());
    QVERIFY(w<QPushButton>("b_stepEdit")->isEnabled());
    // With ClickFocus the Tab key passes over the buttons and moves between the input fields.
    for (QPushButton *b : form->findChildren<QPushButton *>())
        QCOMPARE(b->focusPolicy(), Qt::ClickFocus);
    // Searching for the base class covers the whole-number and the decimal spin boxes in one loop.
    for (QAbstractSpinBox *s : form->findChildren<QAbstractSpinBox *>())
        QCOMPARE(s->buttonSymbols(), QAbstractSpinBox::NoButtons);
    QVERIFY(messages.isEmpty());
}

// The limits are doubles so that one table can serve both kinds of spin box; for a QSpinBox they
// are whole numbers and convert back to int exactly.
void tst_RecipeForm::initialFields_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<double>("minimum");
    QTest::addColumn<double>("maximum");
    QTest::addColumn<double>("value");

    auto row = [](const char *field, double min, double max, double value) {
        QTest::newRow(field) << QString(field) << min << max << value;
    };
    row("sb_stepDuration", 1, 36000, 5);
    row("sb_stepFrequency", 0.1, 150, 13.56);
    row("sb_skipTimeAtStart", 0, 600, 1);
    row("sb_threshold", 0, 16000, 0);
    row("sb_MEL1", 5, 5000, 50);
    row("sb_MEL2", 10, 5000, 100);
    row("sb_MEL3", 100, 5000, 500);
    row("sb_MEA1", 1, 100, 10);
    row("sb_MEA2", 1, 100, 20);
    row("sb_MEA3", 1, 100, 50);
    row("sb_noiseFilterLenght", 1, 500, 32);
    row("sb_rfOnOffSwitchTime", 100, 1800000, 3000);
    row("sb_snapshotDelay", 10, 6000000, 1000);
    row("sb_snapshotNumber", 1, 200, 1);
    row("sb_pulseFrequency", 1, 100000, 100);
    row("sb_pulseDutyCycle", 10, 90, 50);
    // The maxima 9998 and 4998 are not fixed limits. They follow from the initial 100 Hz and 50 %,
    // so these two rows change when those defaults do.
    row("sb_pulsePeriodEM", 1, 9998, 3);
    row("sb_pulseDutyCycleEM", 1, 4998, 3);
    row("sb_pulseFilterLength", 1, 20, 1);
}

void tst_RecipeForm::initialFields()
{
    QFETCH(QString, field);
    QFETCH(double, minimum);
    QFETCH(double, maximum);
    QFETCH(double, value);
    QWidget *widget = form->findChild<QWidget *>(field);
    QVERIFY(widget);
    if (auto *d = qobject_cast<QDoubleSpinBox *>(widget)) {
        // Three decimals of a MHz are steps of 1 kHz, which mhzConversion relies on for values
        // such as 8.059.
        QCOMPARE(d->decimals(), 3);
        QCOMPARE(d->minimum(), minimum);
        QCOMPARE(d->maximum(), maximum);
        QCOMPARE(d->value(), value);
    } else {
        auto *s = qobject_cast<QSpinBox *>(widget);
        // A widget of neither type ends the row here, before the null pointer is used.
        QVERIFY(s);
        QCOMPARE(s->minimum(), int(minimum));
        QCOMPARE(s->maximum(), int(maximum));
        QCOMPARE(s->value(), int(value));
    }
    for (const char *box : {"cb_pulseEnable", "cb_snapshotEnable", "cb_strikeEventEnabled"})
        QVERIFY(!w<QCheckBox>(box)->isChecked());
}

void tst_RecipeForm::composeSaveAndLoad()
{
    // The initial values make a step of the built-in defaults.
    stepInput ramp;
    ramp.name = "Ramp";
    // Only the name is typed; the remaining values must come from the form's own defaults and
    // match those of stepInput.
    typeInto(w<QLineEdit>("le_stepName"), ramp.name);
    click("b_stepAdd");
    QVERIFY(messages.isEmpty());
    QCOMPARE(rowCells(0), (QStringList{"Ramp", "5", "13560000", "1", "0", "50", "100", "500", "10",
                                       "20", "50"}));
    // An accepted step empties the name field, so the next one needs a name of its own, while the
    // duration is still at 5.
    QVERIFY(w<QLineEdit>("le_stepName")->text().isEmpty());
    QCOMPARE(w<QSpinBox>("sb_stepDuration")->value(), 5);

    // Every value differs from its default, so a field that is lost or replaced by a default on
    // the way to the file shows up in checkStep. The values also pass the form's checks: 3
    // snapshots of 2000 ms take 6 s of 120 s, and 30 % of a 1000 µs period is 300 µs on-time.
    stepInput etch;
    etch.name = "Main etch";
    etch.duration = 120;
    etch.mhz = "27.12";
    etch.hz = 27120000;
    etch.skip = 3;
    etch.threshold = 200;
    etch.mel1 = 20, etch.mel2 = 200, etch.mel3 = 1000;
    etch.mea1 = 5, etch.mea2 = 30, etch.mea3 = 60;
    etch.snapshot = true, etch.snapshotDelay = 2000, etch.snapshotNumber = 3;
    etch.pulse = true, etch.pulseFrequency = 1000, etch.dutyCycle = 30;
    etch.periodEm = 50, etch.dutyCycleEm = 20, etch.pulseFilter = 2;
    etch.noiseFilter = 64;
    etch.strike = true;
    etch.switchTime = 5000;
    addStep(etch);

    // Pulses are off here but the pulse frequency is 500, which shows that values of a disabled
    // group are stored too. The frequency 2.002 needs rounding: a product of doubles can land just
    // below 2002000, and cutting it off would lose 1 Hz.
    stepInput off;
    off.name = "Off";
    off.duration = 10;
    off.mhz = "2.002";
    off.hz = 2002000;
    off.pulseFrequency = 500;
    off.noiseFilter = 16;
    addStep(off);

    QCOMPARE(columnTexts(0), (QStringList{"Ramp", "Main etch", "Off"}));
    QCOMPARE(rowCells(1), (QStringList{"Main etch", "120", "27120000", "3", "200", "20", "200",
                                       "1000", "5", "30", "60"}));

    typeInto(w<QLineEdit>("le_recipeName"), "Etch A");
    click("b_saveRecipe");
    const QString folder = dir->path() + "/Recipes";
    // One message in total also means that adding the three steps showed none.
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages[0].icon, QMessageBox::Information);
    QCOMPARE(messages[0].title, QString("Recipe saved successfully!"));
    QCOMPARE(messages[0].text, "Saved \"Etch A\" in directory " + folder + "/");
    QCOMPARE(messages[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));

    // The file is read by Recipe directly, without the form, so a wrong value cannot be hidden by
    // the form reading it back the same way.
    Recipe saved;
    QVERIFY(saved.loadFromFile(folder + "/Etch A.recipe"));
    QCOMPARE(saved.name(), QString("Etch A"));
    QCOMPARE(saved.numberOfSteps(), 3);
    checkStep(saved, 0, ramp);
    checkStep(saved, 1, etch);
    checkStep(saved, 2, off);

    // A fresh dialog loads it: three rows, the name, step 0 in the form, editing.
    RecipeForm *second = makeForm(dir->path());
    // Handed over at once, so that cleanup() deletes the form even if one of the next checks
    // returns.
    extraForms << second;
    fileToOpen.clear();
    click("b_loadRecipe", second);
    // The single entry proves that the dialog was asked for once, and that it starts in the folder
    // the first form saved to.
    QCOMPARE(openFolders, QStringList{folder});
    QCOMPARE(table(second)->rowCount(), 0); // cancelled: nothing changes

    fileToOpen = folder + "/Etch A.recipe";
    click("b_loadRecipe", second);
    QCOMPARE(table(second)->rowCount(), 3);
    // The first form still shows the three steps, so its rows serve as the expected ones.
    for (int r = 0; r < 3; ++r)
        QCOMPARE(rowCells(r, second), rowCells(r));
    QCOMPARE(w<QLineEdit>("le_recipeName", second)->text(), QString("Etch A"));
    QCOMPARE(w<QLineEdit>("le_stepName", second)->text(), QString("Ramp"));
    // Loading starts an edit of step 0, so Confirm is enabled and Edit is not.
    // outOfRangeValueClampedOnEdit depends on this state.
    QVERIFY(w<QPushButton>("b_stepEditConfirm", second)->isEnabled());
    QVERIFY(!w<QPushButton>("b_stepEdit", second)->isEnabled());

    // Saved again under another name, it is the same recipe.
    std::swap(form, second);
    Recipe again;
    // The result is kept and checked after the pointers are swapped back. A QVERIFY in between
    // would return with form pointing to the second form, which cleanup() would then delete twice,
    // once through extraForms, while the first one leaked.
    const bool savedAgain = saveAndRead("Etch B", again);
    std::swap(form, second);
    QVERIFY(savedAgain);
    QCOMPARE(again.name(), QString("Etch B"));
    // The name is the one intended difference; with it made equal, the comparison covers the rest
    // of the recipe.
    again.setName("Etch A");
    QVERIFY(again == saved);
}

void tst_RecipeForm::stepChecks_data()
{
    // Maps object names of fields to the values setField gives them; fields not listed keep their
    // initial values.
    QTest::addColumn<QVariantMap>("fields");
    // The message texts in the order they must appear; an empty list means the step is accepted.
    QTest::addColumn<QStringList>("expected");

    const QString name = "Please enter the Step's Name";
    const QString amp = "Minimum Event Amplitude values must be entered in increasing order";
    const QString len = "Maximum Event Lenght values must be entered in increasing order";
    const QString snap = "The Snapshots Time is greater than the Duration of the step";
    const QString filter = "The Pulse Filter Length is greater than the Pulse Frequency";
    const QString period = "Pulse max period (pulse period + period error margin) cannot be "
                           "greater than the RF ON-OFF switch time";
    const QString onTime = "Pulse time on too low. Pulse period * Duty Cycle must be greater than "
                           "4 microseconds";

    QTest::newRow("empty step name") << QVariantMap{{"le_stepName", ""}} << QStringList{name};
    // Two blanks count as a name; the check refuses an empty text, not a blank one.
    QTest::newRow("blank step name") << QVariantMap{{"le_stepName", "  "}} << QStringList{};
    // Equal neighbours are accepted, so "increasing" is tested as not decreasing; the same holds
    // for the lengths below.
    QTest::newRow("equal amplitudes")
        << QVariantMap{{"sb_MEA1", 10}, {"sb_MEA2", 10}, {"sb_MEA3", 50}} << QStringList{};
    QTest::newRow("amplitudes out of order")
        << QVariantMap{{"sb_MEA1", 20}, {"sb_MEA2", 10}, {"sb_MEA3", 50}} << QStringList{amp};
    QTest::newRow("equal lengths")
        << QVariantMap{{"sb_MEL1", 50}, {"sb_MEL2", 50}, {"sb_MEL3", 50}} << QStringList{};
    QTest::newRow("lengths out of order")
        << QVariantMap{{"sb_MEL1", 100}, {"sb_MEL2", 50}, {"sb_MEL3", 500}} << QStringList{len};
    // 5 x 1000 ms is exactly the initial duration of 5 s and is refused, so the snapshots must
    // take less time than the step. The next row's 4000 ms pass.
    QTest::newRow("5 snapshots of 1000 ms in 5 s")
        << QVariantMap{{"cb_snapshotEnable", true}, {"sb_snapshotDelay", 1000},
                       {"sb_snapshotNumber", 5}}
        << QStringList{snap};
    QTest::newRow("4 snapshots of 1000 ms in 5 s")
        << QVariantMap{{"cb_snapshotEnable", true}, {"sb_snapshotDelay", 1000},
                       {"sb_snapshotNumber", 4}}
        << QStringList{};
    QTest::newRow("snapshot time unchecked while off")
        << QVariantMap{{"sb_snapshotDelay", 1000}, {"sb_snapshotNumber", 5}} << QStringList{};
    // The period at 100 kHz is 10 µs, and 10 % of it is 1 µs, below the 4 µs needed. The on-time
    // is checked even with pulses off, unlike the snapshot time and the filter length.
    QTest::newRow("on-time 100 kHz 10 % with pulses off")
        << QVariantMap{{"sb_pulseFrequency", 100000}, {"sb_pulseDutyCycle", 10}}
        << QStringList{onTime};
    QTest::newRow("on-time 100 kHz 40 % is exactly 4 us")
        << QVariantMap{{"sb_pulseFrequency", 100000}, {"sb_pulseDutyCycle", 40}} << QStringList{};
    // The period of 13.33 µs is not a whole number, yet 30 % of it is 4 µs. Rounding the period
    // down to 13 first would give 3.9 and refuse a valid step.
    QTest::newRow("on-time 75 kHz 30 % is exactly 4 us")
        << QVariantMap{{"sb_pulseFrequency", 75000}, {"sb_pulseDutyCycle", 30}} << QStringList{};
    // 10 Hz has a period of 100000 µs; with the initial margin of 3 that is 100003 µs, just over
    // 100 ms. A switch time of 101 ms, or 101000 µs, is enough.
    QTest::newRow("max period 10 Hz within 100 ms")
        << QVariantMap{{"sb_pulseFrequency", 10}, {"sb_rfOnOffSwitchTime", 100}}
        << QStringList{period};
    QTest::newRow("max period 10 Hz within 101 ms")
        << QVariantMap{{"sb_pulseFrequency", 10}, {"sb_rfOnOffSwitchTime", 101}} << QStringList{};
    // At 50 kHz the period is 20 µs. A filter length of 20 is refused and the next row's 19
    // passes, so the border lies between these two.
    QTest::newRow("filter 20 at 50 kHz")
        << QVariantMap{{"cb_pulseEnable", true}, {"sb_pulseFrequency", 50000},
                       {"sb_pulseFilterLength", 20}}
        << QStringList{filter};
    QTest::newRow("filter 19 at 50 kHz")
        << QVariantMap{{"cb_pulseEnable", true}, {"sb_pulseFrequency", 50000},
                       {"sb_pulseFilterLength", 19}}
        << QStringList{};
    QTest::newRow("filter unchecked while pulses off")
        << QVariantMap{{"sb_pulseFrequency", 50000}, {"sb_pulseFilterLength", 20}}
        << QStringList{};
    // All failed checks are reported, not just the first. The expected order is that of the form's
    // checks and has nothing to do with the order of the fields in the map.
    QTest::newRow("several at once, in order")
        << QVariantMap{{"le_stepName", ""},     {"sb_MEA1", 20},
                       {"sb_MEA2", 10},         {"sb_MEL1", 100},
                       {"sb_MEL2", 50},         {"cb_pulseEnable", true},
                       {"sb_pulseFilterLength", 20}, {"sb_pulseFrequency", 100000},
                       {"sb_pulseDutyCycle", 10}}
        << QStringList{name, amp, len, filter, onTime};
}

void tst_RecipeForm::stepChecks()
{
    QFETCH(QVariantMap, fields);
    QFETCH(QStringList, expected);

    // A valid name first, so that a row without le_stepName can fail through its own fields alone.
    // Rows that set the name replace this one.
    typeInto(w<QLineEdit>("le_stepName"), "S");
    // A QVariantMap is walked in key order, so cb_ switches are set before le_ and sb_ fields,
    // whatever order the row lists them in.
    for (auto it = fields.cbegin(); it != fields.cend(); ++it)
        setField(it.key(), it.value());
    click("b_stepAdd");

    QStringList shown;
    for (const shownMessage &m : messages) {
        QCOMPARE(m.icon, QMessageBox::Warning);
        QCOMPARE(m.title, warningTitle);
        QCOMPARE(m.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        shown << m.text;
    }
    QCOMPARE(shown, expected);
    // A refused step must leave the table as it was; an accepted one adds exactly one row.
    QCOMPARE(table()->rowCount(), expected.isEmpty() ? 1 : 0);
    QVERIFY(!w<QPushButton>("b_stepEditConfirm")->isEnabled());
}

void tst_RecipeForm::stepLimit()
{
    // The name is typed anew for each step because a successful add empties the field.
    for (int i = 0; i < 40; ++i) {
        typeInto(w<QLineEdit>("le_stepName"), QString("S%1").arg(i + 1));
        click("b_stepAdd");
    }
    QVERIFY(messages.isEmpty());
    QCOMPARE(table()->rowCount(), 40);

    typeInto(w<QLineEdit>("le_stepName"), "S41");
    click("b_stepAdd");
    QCOMPARE(messageTexts(), QStringList{"Warning: Cannot add more than 40 steps"});
    QCOMPARE(table()->rowCount(), 40);

    // Editing a full recipe is not refused for the count.
    messages.clear();
    // Rows count from 0, so this is the fortieth and last step, named S40.
    selectRow(39);
    click("b_stepEdit");
    QCOMPARE(w<QLineEdit>("le_stepName")->text(), QString("S40"));
    w<QSpinBox>("sb_stepDuration")->setValue(7);
    click("b_stepEditConfirm");
    QVERIFY(messages.isEmpty());
    // Column 1 is the duration. Confirming replaces the row's value, so the limit of 40 is not
    // exceeded.
    QCOMPARE(table()->item(39, 1)->text(), QString("7"));
}

void tst_RecipeForm::pulseIndicators_data()
{
    QTest::addColumn<int>("frequency");
    QTest::addColumn<int>("dutyCycle");
    QTest::addColumn<int>("filterLength");
    QTest::addColumn<QStringList>("indicators"); // frequency, duty cycle, period and on-time ranges
    QTest::addColumn<QString>("filterToolTip");
    // The maxima are the period and the on-time less 2, but not below 1. At 250 µs and 50 % that
    // gives 248 and 123.
    QTest::addColumn<int>("periodMarginMax");
    QTest::addColumn<int>("dutyMarginMax");

    const QString high = "The filter length is too high for this pulse period";
    const QString low = "The filter length is too low for this pulse period";

    QTest::newRow("initial") << 100 << 50 << 1
                             << QStringList{"Hz (10000µs)", "% (Ton = 5000µs)",
                                            "µs (9997~10003µs)", "µs (4997~5003µs)"}
                             << QString() << 9998 << 4998;
    // The texts have six significant digits, so 1000000 appears as 1e+06, and so does the upper
    // end of 1000003, while 999997 still fits.
    QTest::newRow("1 Hz") << 1 << 50 << 5
                          << QStringList{"Hz (1e+06µs)", "% (Ton = 500000µs)",
                                         "µs (999997~1e+06µs)", "µs (499997~500003µs)"}
                          << QString() << 999998 << 499998;
    // The advice on the filter depends on the period. Length 3 is too high at 200 µs and accepted
    // at 250 µs in the next row; the rows after that look for the lower border.
    QTest::newRow("filter 3 at 5000 Hz") << 5000 << 50 << 3
                                         << QStringList{"Hz (200µs)", "% (Ton = 100µs)",
                                                        "µs (197~203µs)", "µs (97~103µs)"}
                                         << high << 198 << 98;
    QTest::newRow("filter 3 at 4000 Hz") << 4000 << 50 << 3
                                         << QStringList{"Hz (250µs)", "% (Ton = 125µs)",
                                                        "µs (247~253µs)", "µs (122~128µs)"}
                                         << QString() << 248 << 123;
    // At a period of 20000 µs length 4 is too low and 5 is enough. Length 1, accepted at 10000 µs
    // in the first row, is too low at 25000 µs.
    QTest::newRow("filter 4 at 50 Hz") << 50 << 50 << 4
                                       << QStringList{"Hz (20000µs)", "% (Ton = 10000µs)",
                                                      "µs (19997~20003µs)", "µs (9997~10003µs)"}
                                       << low << 19998 << 9998;
    QTest::newRow("filter 5 at 50 Hz") << 50 << 50 << 5
                                       << QStringList{"Hz (20000µs)", "% (Ton = 10000µs)",
                                                      "µs (19997~20003µs)", "µs (9997~10003µs)"}
                                       << QString() << 19998 << 9998;
    QTest::newRow("filter 1 at 40 Hz") << 40 << 50 << 1
                                       << QStringList{"Hz (25000µs)", "% (Ton = 12500µs)",
                                                      "µs (24997~25003µs)", "µs (12497~12503µs)"}
                                       << low << 24998 << 12498;
    // A period that is not whole: 1000000 / 3 is shown as 333333, and 33 % of it as 110000.
    QTest::newRow("3 Hz, 33 %") << 3 << 33 << 5
                                << QStringList{"Hz (333333µs)", "% (Ton = 110000µs)",
                                               "µs (333330~333336µs)", "µs (109997~110003µs)"}
                                << QString() << 333331 << 109998;
    // Ton = 1 µs: the on-time margin stays at 1 and its range text keeps the
    // one of 100 kHz at 50 % (Ton 5 µs, margin 3).
    QTest::newRow("100 kHz, 10 %") << 100000 << 10 << 1
                                   << QStringList{"Hz (10µs)", "% (Ton = 1µs)", "µs (7~13µs)",
                                                  "µs (2~8µs)"}
                                   << QString() << 8 << 1;
}

void tst_RecipeForm::pulseIndicators()
{
    QFETCH(int, frequency);
    QFETCH(int, dutyCycle);
    QFETCH(int, filterLength);
    QFETCH(QStringList, indicators);
    QFETCH(QString, filterToolTip);
    QFETCH(int, periodMarginMax);
    QFETCH(int, dutyMarginMax);

    auto *periodMargin = w<QSpinBox>("sb_pulsePeriodEM");
    auto *dutyMargin = w<QSpinBox>("sb_pulseDutyCycleEM");
    auto *filter = w<QSpinBox>("sb_pulseFilterLength");
    // Frequency before duty cycle matters for the 100 kHz row. With the duty cycle still at 50 %
    // the on-time is 5 µs and the range text becomes 2 to 8; only then does 10 % bring it down to
    // 1 µs, where that text is kept.
    w<QSpinBox>("sb_pulseFrequency")->setValue(frequency);
    w<QSpinBox>("sb_pulseDutyCycle")->setValue(dutyCycle);
    // Set after frequency and duty cycle, which may have changed the allowed range. In the 100 kHz
    // row the on-time margin has a maximum of 1, so the 3 is cut to 1.
    periodMargin->setValue(3);
    dutyMargin->setValue(3);
    filter->setValue(filterLength);

    QCOMPARE((QStringList{w<QLabel>("lb_pulseFrequencyIndicator")->text(),
                          w<QLabel>("lb_pulseDutyCycleIndicator")->text(),
                          w<QLabel>("lb_pulsePeriodEMindicator")->text(),
                          w<QLabel>("lb_pulseDutyCycleEMindicator")->text()}),
             indicators);
    QCOMPARE(filter->toolTip(), filterToolTip);
    // The colour and the tool tip must come and go together; the exact style is compared when
    // there is advice to show.
    QCOMPARE(filter->styleSheet().isEmpty(), filterToolTip.isEmpty());
    if (!filterToolTip.isEmpty())
        QCOMPARE(filter->styleSheet(), QString("QSpinBox { background-color: #FEE2E2}"));
    QCOMPARE(periodMargin->maximum(), periodMarginMax);
    QCOMPARE(dutyMargin->maximum(), dutyMarginMax);
    QCOMPARE(periodMargin->minimum(), 1);
    QCOMPARE(dutyMargin->minimum(), 1);
    QVERIFY(dutyMargin->value() >= 1);
}

void tst_RecipeForm::marginsNeverNegative()
{
    // Ton falls to 1 µs and back to 4 µs: the on-time margin must stay a valid
    // margin, and that is what is stored.
    typeInto(w<QLineEdit>("le_stepName"), "Pulsed");
    // At 100 kHz the period is 10 µs, so the duty cycle of 10 % set next leaves 1 µs of on-time.
    // On-time less 2 would be -1, and the margin must stop at 1.
    w<QSpinBox>("sb_pulseFrequency")->setValue(100000);
    w<QSpinBox>("sb_pulseDutyCycle")->setValue(10);
    QCOMPARE(w<QSpinBox>("sb_pulseDutyCycleEM")->value(), 1);
    w<QSpinBox>("sb_pulseDutyCycle")->setValue(40);
    QCOMPARE(w<QSpinBox>("sb_pulseDutyCycleEM")->minimum(), 1);
    // 40 % of 10 µs is 4 µs, and 4 - 2 = 2. It is also the shortest on-time the form accepts, so
    // the step can be added below.
    QCOMPARE(w<QSpinBox>("sb_pulseDutyCycleEM")->maximum(), 2);
    // The spin box cuts -5 to its minimum; the file must then hold 1.
    w<QSpinBox>("sb_pulseDutyCycleEM")->setValue(-5);
    click("b_stepAdd");
    QVERIFY(messages.isEmpty());

    Recipe r;
    QVERIFY(saveAndRead("Margins", r));
    QCOMPARE(r.numberOfSteps(), 1);
    QCOMPARE(r.pulseDutyCycleEm(0), 1);
    // The period margin keeps its initial 3, as its maximum at 10 µs is 8.
    QCOMPARE(r.pulsePeriodEm(0), 3);
}

void tst_RecipeForm::mhzConversion_data()
{
    // The text is stored instead of a number, so that the test types it digit by digit as a user
    // would.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("hz");

    QTest::newRow("13.56") << "13.56" << 13560000;
    // Decimal fractions such as 1.001 have no exact double, so a product with 1000000 may come out
    // just below the whole number. The conversion has to round; cutting off could give 1000999.
    QTest::newRow("1.001") << "1.001" << 1001000;
    QTest::newRow("1.003") << "1.003" << 1003000;
    QTest::newRow("2.002") << "2.002" << 2002000;
    QTest::newRow("8.059") << "8.059" << 8059000;
    QTest::newRow("134.212") << "134.212" << 134212000;
    QTest::newRow("lowest 0.1") << "0.1" << 100000;
    QTest::newRow("highest 150") << "150" << 150000000;
    QTest::newRow("149.999") << "149.999" << 149999000;
}

void tst_RecipeForm::mhzConversion()
{
    QFETCH(QString, typed);
    QFETCH(int, hz);

    typeInto(w<QLineEdit>("le_stepName"), "F");
    auto *mhz = w<QDoubleSpinBox>("sb_stepFrequency");
    typeInto(mhz, typed);
    // Read while the field still has the focus, so the typed text must count without Enter or
    // leaving the field.
    QCOMPARE(mhz->value(), typed.toDouble());
    click("b_stepAdd");
    QCOMPARE(table()->rowCount(), 1);
    QCOMPARE(table()->item(0, 2)->text(), QString::number(hz));

    // Shown again as typed, and an unchanged edit keeps the Hz value.
    mhz->setValue(50);
    // The field shows 50 at this point, so the value compared next can come only from the selected
    // step.
    selectRow(0);
    click("b_stepEdit");
    QCOMPARE(mhz->value(), typed.toDouble());
    // Going from Hz to MHz and back must not drift, or a step would change each time it is opened
    // and confirmed.
    click("b_stepEditConfirm");
    QCOMPARE(table()->item(0, 2)->text(), QString::number(hz));
}

void tst_RecipeForm::outOfRangeValueClampedOnEdit()
{
    Recipe r;
    r.setDefault(1);
    r.setName("Wide");
    // 160 MHz is above the field's maximum of 150, and the noise filter length of 900 above its
    // 500. The form cannot produce such values, so the recipe is written with Recipe itself.
    r.setFrequency(0, 160000000);
    r.setNoiseFilterLength(0, 900);
    // The file is written here without the form, so the folder has to be made first.
    QVERIFY(QDir(dir->path()).mkdir("Recipes"));
    const QString path = dir->path() + "/Recipes/Wide.recipe";
    QVERIFY(r.saveToFile(path));

    fileToOpen = path;
    click("b_loadRecipe");
    // Loading leaves the recipe as it is in the file and shows the real 160000000; just the edit
    // fields are cut to their limits.
    QCOMPARE(table()->item(0, 2)->text(), QString("160000000"));
    QCOMPARE(w<QDoubleSpinBox>("sb_stepFrequency")->value(), 150.0);
    QCOMPARE(w<QSpinBox>("sb_noiseFilterLenght")->value(), 500);
    // Loading has already opened step 0 for editing, so no click on Edit is needed. Confirming
    // stores what the fields show and thereby the cut values.
    click("b_stepEditConfirm");
    QVERIFY(messages.isEmpty());
    QCOMPARE(table()->item(0, 2)->text(), QString("150000000"));

    Recipe saved;
    // The noise filter has no table column, so its new value can be seen in the saved file alone.
    QVERIFY(saveAndRead("Wide2", saved));
    QCOMPARE(saved.frequency(0), 150000000);
    QCOMPARE(saved.noiseFilterLength(0), 500);
}

void tst_RecipeForm::recipeChecks_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("withStep");
    QTest::addColumn<QStringList>("expected");

    const QString noName = "Warning: Please enter the recipe name";
    const QString noSteps = "Warning: Recipe has no steps";
    const QString reserved =
        "Warning: The name 'DefaultRecipe' is reserved. Please, choose a different one";
    const QString unsafe = "Warning: The recipe name cannot be used as a file name (no \"/\", "
                           "\"\\\", control characters, \".\" or \"..\"). Please, choose a "
                           "different one";
    // %1 is filled in by arg() in the rows. %DIR% stays until recipeChecks replaces it, because
    // the data function runs before init() has made the directory.
    const QString saved = "Recipe saved successfully!: Saved \"%1\" in directory %DIR%/Recipes/";

    // Both problems are reported in one attempt, the name first.
    QTest::newRow("no name, no steps") << "" << false << QStringList{noName, noSteps};
    QTest::newRow("no steps") << "Etch A" << false << QStringList{noSteps};
    QTest::newRow("reserved name") << "DefaultRecipe" << true << QStringList{reserved};
    // The reserved name is compared with regard to case, so this spelling is an ordinary name.
    QTest::newRow("reserved name in other case")
        << "defaultrecipe" << true << QStringList{saved.arg("defaultrecipe")};
    QTest::newRow("reserved and no steps") << "DefaultRecipe" << false
                                           << QStringList{reserved, noSteps};
    // Joined to the recipe folder, this name would lead to evil.recipe next to the temporary
    // directory; the test looks for that file separately.
    QTest::newRow("slash") << "../../evil" << true << QStringList{unsafe};
    QTest::newRow("backslash") << "a\\b" << true << QStringList{unsafe};
    QTest::newRow("dot dot") << ".." << true << QStringList{unsafe};
    QTest::newRow("blanks and dots inside") << "Etch 2.5 v1" << true
                                            << QStringList{saved.arg("Etch 2.5 v1")};
}

void tst_RecipeForm::recipeChecks()
{
    QFETCH(QString, name);
    QFETCH(bool, withStep);
    QFETCH(QStringList, expected);

    if (withStep) {
        typeInto(w<QLineEdit>("le_stepName"), "S");
        click("b_stepAdd");
    }
    typeInto(w<QLineEdit>("le_recipeName"), name);
    // Makes sure that the field took the text unchanged. If it dropped a slash, the row would not
    // test the name check any more.
    QCOMPARE(w<QLineEdit>("le_recipeName")->text(), name);
    click("b_saveRecipe");
    // Changes the list in place; texts without the placeholder stay as they are.
    expected.replaceInStrings("%DIR%", dir->path());
    QCOMPARE(messageTexts(), expected);

    // A file is written exactly when the save was confirmed, and only inside
    // the recipe folder.
    const bool confirmed = expected.size() == 1 && expected[0].startsWith("Recipe saved");
    QStringList files;
    // Searches the whole temporary directory, so a recipe written to a wrong subfolder is found
    // too.
    QDirIterator it(dir->path(), {"*.recipe"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    QCOMPARE(files, confirmed ? QStringList{dir->path() + "/Recipes/" + name + ".recipe"}
                              : QStringList{});
    // This place is outside the directory searched above and needs a check of its own.
    QVERIFY(!QFileInfo::exists(dir->path() + "/../evil.recipe"));
    QCOMPARE(table()->rowCount(), withStep ? 1 : 0);
}

void tst_RecipeForm::saveFailuresAndBaseFolder()
{
    typeInto(w<QLineEdit>("le_stepName"), "S");
    click("b_stepAdd");
    typeInto(w<QLineEdit>("le_recipeName"), "Etch");

    // A file where the recipe folder belongs.
    {
        // An empty file named "Recipes" keeps the form from creating its folder. The block closes
        // the file before the save.
        QFile blocker(dir->path() + "/Recipes");
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }
    click("b_saveRecipe");
    const QString path = dir->path() + "/Recipes/Etch.recipe";
    QCOMPARE(messageTexts(), QStringList{"Warning: The recipe could not be written to " + path});
    // The obstacle must go, or the next case would fail for the same reason and not for its own.
    QVERIFY(QFile::remove(dir->path() + "/Recipes"));

    // A folder where the recipe file belongs.
    messages.clear();
    // mkpath creates "Etch.recipe" itself as a directory, so the folder exists this time and the
    // failure comes from the file.
    QVERIFY(QDir().mkpath(path));
    click("b_saveRecipe");
    QCOMPARE(messageTexts(), QStringList{"Warning: The recipe could not be written to " + path});
    QVERIFY(QDir(path).removeRecursively());

    messages.clear();
    // The same step and name are saved without entering them again, which shows that the two
    // failures left the form usable.
    click("b_saveRecipe");
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages[0].icon, QMessageBox::Information);
    QVERIFY(QFileInfo(path).isFile());

    // Without a session the caller passes an empty base folder: the recipes go
    // to the working directory's "Recipes", never to the file system root.
    QTemporaryDir work;
    const QString previous = QDir::currentPath();
    // The working directory belongs to the whole process and is switched just while the form is
    // made. It is restored before the next checks, as one that returns early would leave later
    // tests in a deleted directory.
    QVERIFY(QDir::setCurrent(work.path()));
    RecipeForm *loose = makeForm(QString());
    extraForms << loose;
    QVERIFY(QDir::setCurrent(previous));
    // The form keeps the folder found when it was made: the save below happens with the old
    // working directory and still lands in work. The canonical path is compared because a
    // temporary path can contain symbolic links.
    QCOMPARE(loose->getBaseFolder(), QDir(work.path()).canonicalPath());
    messages.clear();
    typeInto(w<QLineEdit>("le_stepName", loose), "S");
    click("b_stepAdd", loose);
    typeInto(w<QLineEdit>("le_recipeName", loose), "Loose");
    click("b_saveRecipe", loose);
    QCOMPARE(messages.size(), 1);
    QVERIFY(QFileInfo(work.path() + "/Recipes/Loose.recipe").isFile());
}

void tst_RecipeForm::moveAndDelete()
{
    for (const char *name : {"A", "B", "C"}) {
        typeInto(w<QLineEdit>("le_stepName"), name);
        click("b_stepAdd");
    }
    const QStringList abc{"A", "B", "C"};

    // Without a current row nothing is asked, moved or removed.
    table()->setCurrentCell(-1, -1);
    click("b_stepDelete");
    click("b_stepMoveUp");
    click("b_stepMoveDown");
    QVERIFY(messages.isEmpty());
    QCOMPARE(columnTexts(0), abc);

    // The first step cannot move up and the last cannot move down; both clicks leave the order
    // alone.
    selectRow(0);
    click("b_stepMoveUp");
    QCOMPARE(columnTexts(0), abc);
    selectRow(2);
    click("b_stepMoveDown");
    QCOMPARE(columnTexts(0), abc);

    selectRow(1);
    click("b_stepMoveDown");
    QCOMPARE(columnTexts(0), (QStringList{"A", "C", "B"}));
    // The current row goes with the moved step, so a second click moves the same step again.
    QCOMPARE(table()->currentRow(), 2);
    // Step B goes from row 2 to 1, giving A, B, C, and then to 0, giving B, A, C.
    click("b_stepMoveUp");
    click("b_stepMoveUp");
    QCOMPARE(columnTexts(0), (QStringList{"B", "A", "C"}));
    QCOMPARE(table()->currentRow(), 0);

    selectRow(2);
    // After No the step must stay. The question names row 3 for index 2, as rows are counted from
    // 1 for the user.
    answers = {QMessageBox::No};
    click("b_stepDelete");
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages[0].icon, QMessageBox::Question);
    QCOMPARE(messages[0].title, warningTitle);
    QCOMPARE(messages[0].text, QString("Are you sure you want to remove step at row nº3?"));
    QCOMPARE(messages[0].buttons, QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(columnTexts(0), (QStringList{"B", "A", "C"}));

    messages.clear();
    answers = {QMessageBox::Yes};
    // The row is not selected again: the refused deletion must have kept it current, so the
    // question is about the same row.
    click("b_stepDelete");
    QCOMPARE(messageTexts(), QStringList{"Warning: Are you sure you want to remove step at row nº3?"});
    QCOMPARE(columnTexts(0), (QStringList{"B", "A"}));

    // The file shows that moves and deletion changed the recipe as well as the table.
    Recipe r;
    QVERIFY(saveAndRead("Moved", r));
    QCOMPARE(r.numberOfSteps(), 2);
    QCOMPARE(r.stepName(0), QString("B"));
    QCOMPARE(r.stepName(1), QString("A"));
}

void tst_RecipeForm::editAfterMoveAndDelete_data()
{
    // Row index at which the edit starts, counted from 0 in the list A, B, C. The actions then run
    // while that edit is open.
    QTest::addColumn<int>("edited");
    QTest::addColumn<QStringList>("actions"); // "select N", "up", "down", "delete"
    QTest::addColumn<bool>("stillEditing");
    QTest::addColumn<QStringList>("names"); // after Confirm Edit; the edited step is "E"

    QTest::newRow("edited step moved down")
        << 1 << QStringList{"select 1", "down"} << true << QStringList{"A", "C", "E"};
    QTest::newRow("edited step moved up")
        << 1 << QStringList{"select 1", "up"} << true << QStringList{"E", "A", "C"};
    // A moves below B, which puts the edited B at row 0. An edit that remembered row 1 would now
    // overwrite A.
    QTest::newRow("step above moved down over it")
        << 1 << QStringList{"select 0", "down"} << true << QStringList{"E", "A", "C"};
    QTest::newRow("step below moved up over it")
        << 1 << QStringList{"select 2", "up"} << true << QStringList{"A", "C", "E"};
    QTest::newRow("unrelated move")
        << 0 << QStringList{"select 1", "down"} << true << QStringList{"E", "C", "B"};
    // Deleting A shifts the edited C from row 2 to row 1. With the old index the confirmed edit
    // would point past the end of the two remaining steps.
    QTest::newRow("step above deleted")
        << 2 << QStringList{"select 0", "delete"} << true << QStringList{"B", "E"};
    QTest::newRow("step below deleted")
        << 0 << QStringList{"select 2", "delete"} << true << QStringList{"E", "B"};
    // With its step gone the edit must end, and the later click on Confirm may change neither of
    // the two steps left.
    QTest::newRow("edited step deleted")
        << 1 << QStringList{"select 1", "delete"} << false << QStringList{"A", "C"};
}

void tst_RecipeForm::editAfterMoveAndDelete()
{
    QFETCH(int, edited);
    QFETCH(QStringList, actions);
    QFETCH(bool, stillEditing);
    QFETCH(QStringList, names);

    // Each step has its own duration, so the checks notice when a name ends up with the values of
    // another step. E is the edited step with 99.
    const QMap<QString, QString> durations{{"A", "11"}, {"B", "12"}, {"C", "13"}, {"E", "99"}};
    for (const char *name : {"A", "B", "C"}) {
        typeInto(w<QLineEdit>("le_stepName"), name);
        w<QSpinBox>("sb_stepDuration")->setValue(durations.value(name).toInt());
        click("b_stepAdd");
    }

    selectRow(edited);
    click("b_stepEdit");
    QVERIFY(w<QPushButton>("b_stepEditConfirm")->isEnabled());
    for (const QString &action : actions) {
        // "select " has 7 characters, so mid(7) leaves the row number.
        if (action.startsWith("select "))
            selectRow(action.mid(7).toInt());
        else if (action == "up")
            click("b_stepMoveUp");
        else if (action == "down")
            click("b_stepMoveDown");
        else if (action == "delete") {
            // Deleting asks first, and the default answer in makeForm is No, so Yes has to be
            // prepared for each deletion.
            answers = {QMessageBox::Yes};
            click("b_stepDelete");
        }
    }
    // Edit and Confirm exclude each other, so the two buttons show whether an edit is still open.
    QCOMPARE(w<QPushButton>("b_stepEditConfirm")->isEnabled(), stillEditing);
    QCOMPARE(w<QPushButton>("b_stepEdit")->isEnabled(), !stillEditing);

    // Entered in the rows without an open edit as well; there the new values have to stay in the
    // fields and reach no step.
    typeInto(w<QLineEdit>("le_stepName"), "E");
    w<QSpinBox>("sb_stepDuration")->setValue(99);
    click("b_stepEditConfirm");
    QVERIFY(!w<QPushButton>("b_stepEditConfirm")->isEnabled());

    QCOMPARE(columnTexts(0), names);
    // Looked up from the expected names, so name and duration must have moved together.
    QStringList expectedDurations;
    for (const QString &n : names)
        expectedDurations << durations.value(n);
    QCOMPARE(columnTexts(1), expectedDurations);

    Recipe r;
    // saveAndRead already compares table and file; the checks below tie the file to the expected
    // order too.
    QVERIFY(saveAndRead("Edited", r));
    QCOMPARE(r.numberOfSteps(), names.size());
    for (int i = 0; i < names.size(); ++i) {
        QCOMPARE(r.stepName(i), names[i]);
        QCOMPARE(QString::number(r.duration(i)), durations.value(names[i]));
    }
}

// Creates a QApplication, which widgets need. The moc output is included below because the
// Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(tst_RecipeForm)
#include "tst_recipeform.moc"
