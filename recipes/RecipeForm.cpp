/*
 * Lets a user build and edit one recipe, held in recipe, through entry fields for a single step
 * and a read-only table with one row per step. Row n of the table stands for step n of the recipe,
 * so code that adds, removes or moves a step has to change both sides together. Field values pass
 * through validateStep before stepFromForm copies them into the recipe, and fillTableRow then
 * redraws the row from the recipe, not from the fields. editRow remembers which step the fields
 * were loaded from, or -1, and has to follow that step when rows shift. Dialogs go through the
 * replaceable functions messageBox and openFile.
 */
#include "RecipeForm.h"

#include "pathcheck.h"
#include "ui_RecipeForm.h"

#include <QAbstractButton>
#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QIcon>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidgetItem>

namespace {

// Limits both name fields while typing, and is checked again for the recipe name in
// validateRecipe.
const int maxNameLength = 48;

const char *const warningTitle = "Warning";
const char *const filterWarningStyle = "QSpinBox { background-color: #FEE2E2}";
const char *const stepTableStyle =
    "QTableView { alternate-background-color:#e8f6ff; }"
    "QHeaderView::section { background-color:#dbf1ff; }"
    "QTableCornerButton::section { border: 1px outset black; color: black; background:#dbf1ff; }";

} // namespace

// The order matters here: setupUi has to create the widgets before initUI touches them, and the
// three frequency limits need their values before initUI, because setDefaultRanges reads them.
RecipeForm::RecipeForm(QWidget *parent)
    : QDialog(parent), ui(new Ui_RecipeForm), editRow(-1), defaultStepFrequency(0.0),
      maxStepFrequency(0.0), minStepFrequency(0.0)
{
    recipe.clear();
    qDebug() << "RecipeForm: initializing UI";

    // The default shows real message boxes with this form as parent. Icons other than Information
    // and Question appear as warnings.
    messageBox = [this](QMessageBox::Icon icon, const QString &title, const QString &text,
                        QMessageBox::StandardButtons buttons) {
        switch (icon) {
        case QMessageBox::Information:
            return QMessageBox::information(this, title, text, buttons);
        case QMessageBox::Question:
            return QMessageBox::question(this, title, text, buttons, QMessageBox::NoButton);
        default:
            return QMessageBox::warning(this, title, text, buttons);
        }
    };
    // Starts in the given folder and yields an empty path when the user cancels, which loadFile
    // treats as nothing to load.
    openFile = [](const QString &folder) {
        return QFileDialog::getOpenFileName(nullptr, recipeFileDialogCaption, folder + "/",
                                            Recipe::fileFilter());
    };

    ui->setupUi(this);

    setWindowTitle("Recipe Form");
    editRow = -1;
    baseFolder = QDir::currentPath();
    // These three values are in Hz, while the frequency field works in MHz, so 13560000 appears
    // there as 13.560.
    defaultStepFrequency = 13560000.0;
    maxStepFrequency = 150000000.0;
    minStepFrequency = 100000.0;
    setWindowIcon(QIcon(":/images/Images/talvoren.ico"));

    initUI();
    setToolTips();
}

// The cells are emptied while ui still exists. Deleting ui frees only the structure of pointers;
// the widgets are children of the dialog and go with it.
RecipeForm::~RecipeForm()
{
    for (int row = 0; row < ui->tw_stepTable->rowCount(); ++row)
        clearTableRow(row);
    delete ui;
}

void RecipeForm::setBaseFolder(const QString &folder)
{
    // Without a session the caller passes an empty folder; "/Recipes" at the
    // file system root is never meant, so the current folder stays.
    if (!folder.isEmpty())
        baseFolder = folder;
}

// An empty function silences the form: showMessage then answers NoButton, and stepDelete, which
// insists on Yes, removes nothing.
void RecipeForm::setMessageFunction(messageFunction function)
{
    messageBox = std::move(function);
}

// With an empty function loadFile gets an empty path and leaves the form as it is.
void RecipeForm::setOpenFileFunction(openFileFunction function)
{
    openFile = std::move(function);
}

// ---------------------------------------------------------------------------
// Construction

void RecipeForm::initUI()
{
    setButtonsFocusPolicy();
    // Connected before setDefaultRanges, so the slots already react while the defaults go in.
    setupConnections();
    enablePulseWidgets(false);
    enableSnapshotWidgets(false);
    setDefaultRanges();
    setupStepTable();
    // The limit also applies to setText, so a longer name from a loaded file is cut to 48
    // characters in the field.
    ui->le_recipeName->setMaxLength(maxNameLength);
    ui->le_stepName->setMaxLength(maxNameLength);
}

// Takes the push buttons out of the Tab order, while a mouse click still focuses them. Only
// buttons that exist at this moment are found, so it has to run after setupUi.
void RecipeForm::setButtonsFocusPolicy()
{
    for (QPushButton *button : findChildren<QPushButton *>())
        button->setFocusPolicy(Qt::ClickFocus);
}

void RecipeForm::setupConnections()
{
    // These string-based connections are resolved at run time: after renaming a slot or changing
    // its parameters the code still compiles, but the button does nothing beyond a logged warning.
    // pressed() fires on mouse down, not on release.
    connect(ui->b_loadRecipe, SIGNAL(pressed()), this, SLOT(loadFile()));
    connect(ui->b_saveRecipe, SIGNAL(pressed()), this, SLOT(saveFile()));
    connect(ui->b_close, SIGNAL(pressed()), this, SLOT(closeWindow()));
    connect(ui->b_stepAdd, SIGNAL(pressed()), this, SLOT(stepAdd()));
    connect(ui->b_stepEdit, SIGNAL(pressed()), this, SLOT(stepEdit()));
    connect(ui->b_stepEditConfirm, SIGNAL(pressed()), this, SLOT(stepEditConfirm()));
    connect(ui->b_stepDelete, SIGNAL(pressed()), this, SLOT(stepDelete()));
    connect(ui->b_stepMoveUp, SIGNAL(pressed()), this, SLOT(stepMoveUp()));
    connect(ui->b_stepMoveDown, SIGNAL(pressed()), this, SLOT(stepMoveDown()));

    // clicked fires for user actions but not for setChecked, which is why stepToForm enables the
    // dependent widgets itself.
    connect(ui->cb_pulseEnable, SIGNAL(clicked(bool)), this, SLOT(pulsedChecked(bool)));
    connect(ui->cb_snapshotEnable, SIGNAL(clicked(bool)), this, SLOT(snapshotChecked(bool)));

    // Five fields share one slot, since a change in one can alter the limits, the indicator texts
    // or the warning colour of the others.
    connect(ui->sb_pulseFrequency, SIGNAL(valueChanged(int)), this,
            SLOT(microSecondSpinBoxValueChange(int)));
    connect(ui->sb_pulseDutyCycle, SIGNAL(valueChanged(int)), this,
            SLOT(microSecondSpinBoxValueChange(int)));
    connect(ui->sb_pulsePeriodEM, SIGNAL(valueChanged(int)), this,
            SLOT(microSecondSpinBoxValueChange(int)));
    connect(ui->sb_pulseDutyCycleEM, SIGNAL(valueChanged(int)), this,
            SLOT(microSecondSpinBoxValueChange(int)));
    connect(ui->sb_pulseFilterLength, SIGNAL(valueChanged(int)), this,
            SLOT(microSecondSpinBoxValueChange(int)));
    connect(ui->sb_threshold, SIGNAL(valueChanged(int)), this,
            SLOT(multilevelPulseThresholdChange(int)));
}

// Only greys the widgets. Their values stay, are stored by stepFromForm and still count in the
// period and on-time checks of validateStep.
void RecipeForm::enablePulseWidgets(bool enable)
{
    ui->lb_pulseFrequency->setEnabled(enable);
    ui->sb_pulseFrequency->setEnabled(enable);
    ui->lb_pdc->setEnabled(enable);
    ui->sb_pulseDutyCycle->setEnabled(enable);
    ui->lb_ppem->setEnabled(enable);
    ui->sb_pulsePeriodEM->setEnabled(enable);
    ui->lb_dcem->setEnabled(enable);
    ui->sb_pulseDutyCycleEM->setEnabled(enable);
}

// Disabled snapshot fields keep their values, but validateStep compares the snapshot time with the
// duration only while the box is ticked.
void RecipeForm::enableSnapshotWidgets(bool enable)
{
    ui->lb_daes->setEnabled(enable);
    ui->sb_snapshotDelay->setEnabled(enable);
    ui->lb_nos->setEnabled(enable);
    ui->sb_snapshotNumber->setEnabled(enable);
}

// Each range is set before its value, because a spin box clamps a value to its current range. With
// the usual 0 to 99 still in force, the switch time of 3000 would become 99, and then 100 once its
// own range arrived.
void RecipeForm::setDefaultRanges()
{
    ui->sb_stepDuration->setRange(1, 36000);
    ui->sb_stepDuration->setValue(5);
    // Three decimals of MHz make 1 kHz the finest frequency the field can hold. They are set
    // first, because the limits and the value are rounded to the decimals in force.
    ui->sb_stepFrequency->setDecimals(3);
    ui->sb_stepFrequency->setRange(minStepFrequency / 1000000.0, maxStepFrequency / 1000000.0);
    ui->sb_stepFrequency->setValue(defaultStepFrequency / 1000000.0);
    ui->sb_skipTimeAtStart->setRange(0, 600);
    ui->sb_skipTimeAtStart->setValue(1);
    ui->sb_threshold->setRange(0, 16000);
    ui->sb_threshold->setValue(0);

    // The defaults must pass validateStep's order checks: 50, 100, 500 for the lengths and 10, 20,
    // 50 for the amplitudes.
    ui->sb_MEL1->setRange(5, 5000);
    ui->sb_MEL1->setValue(50);
    ui->sb_MEL2->setRange(10, 5000);
    ui->sb_MEL2->setValue(100);
    ui->sb_MEL3->setRange(100, 5000);
    ui->sb_MEL3->setValue(500);
    ui->sb_MEA1->setRange(1, 100);
    ui->sb_MEA1->setValue(10);
    ui->sb_MEA2->setRange(1, 100);
    ui->sb_MEA2->setValue(20);
    ui->sb_MEA3->setRange(1, 100);
    ui->sb_MEA3->setValue(50);

    ui->sb_noiseFilterLenght->setRange(1, 500);
    ui->sb_noiseFilterLenght->setValue(32);
    ui->sb_rfOnOffSwitchTime->setRange(100, 1800000);
    ui->sb_rfOnOffSwitchTime->setValue(3000);
    ui->sb_snapshotDelay->setRange(10, 6000000);
    ui->sb_snapshotDelay->setValue(1000);
    ui->sb_snapshotNumber->setRange(1, 200);
    ui->sb_snapshotNumber->setValue(1);

    ui->sb_pulseFrequency->setRange(1, 100000);
    ui->sb_pulseFrequency->setValue(100);
    ui->sb_pulseDutyCycle->setRange(10, 90);
    ui->sb_pulseDutyCycle->setValue(50);
    // The upper limit of 10000 for the two margins is only a starting point.
    // microSecondSpinBoxValueChange replaces it: at 100 Hz and 50 % the period is 10000 µs and the
    // on-time 5000 µs, giving maxima of 9998 and 4998.
    ui->sb_pulsePeriodEM->setRange(1, 10000);
    ui->sb_pulsePeriodEM->setValue(3);
    ui->sb_pulseDutyCycleEM->setRange(1, 10000);
    ui->sb_pulseDutyCycleEM->setValue(3);
    ui->sb_pulseFilterLength->setRange(1, 20);
    ui->sb_pulseFilterLength->setValue(1);

    // The indicators follow the fields even when no value above changed.
    microSecondSpinBoxValueChange(0);
    multilevelPulseThresholdChange(ui->sb_threshold->value());
}

void RecipeForm::setupStepTable()
{
    // The order has to match the cells in fillTableRow, and the length sets the column count.
    // Snapshot, pulse, filter, strike and switch-time values have no column and show only in the
    // fields.
    stepTableHeaders = QStringList{"Name",     "Duration[s]", "Frequency[Hz]", "Skip time[s]",
                                   "Threshold[V]", "MEL1[µs]", "MEL2[µs]",     "MEL3[µs]",
                                   "MEA1[%]",  "MEA2[%]",     "MEA3[%]"};
    QTableWidget *table = ui->tw_stepTable;
    table->setRowCount(0);
    table->setColumnCount(stepTableHeaders.size());
    table->setHorizontalHeaderLabels(stepTableHeaders);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    table->setColumnWidth(0, 60);
    table->setAlternatingRowColors(true);
    table->setStyleSheet(stepTableStyle);
    // Cells are for display only. Text typed into one would never reach the recipe, since no code
    // reads the table back.
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setCornerButtonEnabled(false);
    // QTableWidget offers no accessor for its corner button, so it is looked up by type and may be
    // null.
    if (QAbstractButton *corner = table->findChild<QAbstractButton *>()) {
        corner->setText("Step");
        corner->setToolTip("Step Number");
    }
    // Five steps show without scrolling.
    table->setMinimumHeight(table->horizontalHeader()->sizeHint().height()
                            + 5 * table->verticalHeader()->defaultSectionSize()
                            + table->horizontalScrollBar()->sizeHint().height() + 2 * table->frameWidth());
}

void RecipeForm::setToolTips()
{
    ui->lb_HLthreshold->setStyleSheet("QLabel { font-weight: bold; }");
    ui->lb_HLthreshold->setToolTip(
        "Set the threshold for the multilevel pulse detection. Disabled by default (Voltage = 0).\r\n"
        "Make sure that this value is at least above the Signal Base Threshold set in the sensor "
        "configuration.");
    ui->lb_pulseFilterLength->setStyleSheet("QLabel { font-weight: bold; }");
    // One minute in milliseconds, to leave time to read the long text.
    ui->lb_pulseFilterLength->setToolTipDuration(60000);
    // The example in the text works out as follows: at 100 Hz a cycle lasts 10000 µs, and 5000
    // points taken every 2 µs cover exactly that.
    ui->lb_pulseFilterLength->setToolTip(
        "Set the relation between data points  and microseconds for the Pulse Events. If this "
        "value is set to n, 1 data point every n microseconds will be saved.\r\n"
        "This is useful when reading pulses with high period, as a full pulse cycle may not be "
        "visible with only 5000 data points.\r\n"
        "For example: if the pulse signal has a frequency of 100Hz, this value should be set to "
        "at least 2 in order to get a full cycle on the Pulse Event.\r\n"
        "Make sure that this value is low for high frequency pulses, and high for low frequency "
        "pulses to get the best results out of the pulse measurements");
}

// ---------------------------------------------------------------------------
// Form and recipe

void RecipeForm::stepFromForm(int step)
{
    // The step has to exist already: the setters silently ignore an index out of range, and the
    // input would be lost.
    recipe.setStepName(step, ui->le_stepName->text());
    recipe.setDuration(step, ui->sb_stepDuration->value());
    // The field holds three decimals of MHz: the nearest whole Hz is meant.
    recipe.setFrequency(step, int(qRound64(ui->sb_stepFrequency->value() * 1000000.0)));
    recipe.setSkipTime(step, ui->sb_skipTimeAtStart->value());
    recipe.setThreshold(step, ui->sb_threshold->value());
    recipe.setEventMaxLen1(step, ui->sb_MEL1->value());
    recipe.setEventMaxLen2(step, ui->sb_MEL2->value());
    recipe.setEventMaxLen3(step, ui->sb_MEL3->value());
    recipe.setEventMinAmp1(step, ui->sb_MEA1->value());
    recipe.setEventMinAmp2(step, ui->sb_MEA2->value());
    recipe.setEventMinAmp3(step, ui->sb_MEA3->value());
    // Snapshot and pulse values are stored even when their box is not ticked, so they come back
    // when the step is edited later.
    recipe.setSnapshotEnabled(step, ui->cb_snapshotEnable->isChecked());
    recipe.setSnapshotDelay(step, ui->sb_snapshotDelay->value());
    recipe.setSnapshotNumber(step, ui->sb_snapshotNumber->value());
    recipe.setPulseEnabled(step, ui->cb_pulseEnable->isChecked());
    recipe.setPulseFrequency(step, ui->sb_pulseFrequency->value());
    recipe.setPulseDutyCycle(step, ui->sb_pulseDutyCycle->value());
    recipe.setPulsePeriodEm(step, ui->sb_pulsePeriodEM->value());
    recipe.setPulseDutyCycleEm(step, ui->sb_pulseDutyCycleEM->value());
    recipe.setPulseFilterLength(step, ui->sb_pulseFilterLength->value());
    recipe.setNoiseFilterLength(step, ui->sb_noiseFilterLenght->value());
    recipe.setStrikeEventEnabled(step, ui->cb_strikeEventEnabled->isChecked());
    recipe.setRfOnOffSwitchTime(step, ui->sb_rfOnOffSwitchTime->value());
}

// Relies on validateStep(false) having passed. At 40 steps addStep does nothing, and the fields
// would then overwrite the last step.
void RecipeForm::appendStepFromForm()
{
    recipe.addStep();
    stepFromForm(recipe.numberOfSteps() - 1);
}

// Loads the fields without changing the recipe. A stored value outside a field's range is clamped
// on display, so a duration of 0 shows as 1 and is stored as 1 once the edit is confirmed.
void RecipeForm::stepToForm(int step)
{
    ui->le_stepName->setText(recipe.stepName(step));
    ui->sb_stepDuration->setValue(recipe.duration(step));
    // Hz to MHz, rounded to three decimals: 13560400 shows as 13.560, and confirming the edit
    // stores 13560000.
    ui->sb_stepFrequency->setValue(recipe.frequency(step) / 1000000.0);
    ui->sb_skipTimeAtStart->setValue(recipe.skipTime(step));
    ui->sb_threshold->setValue(recipe.threshold(step));
    ui->sb_MEL1->setValue(recipe.eventMaxLen1(step));
    ui->sb_MEL2->setValue(recipe.eventMaxLen2(step));
    ui->sb_MEL3->setValue(recipe.eventMaxLen3(step));
    ui->sb_MEA1->setValue(recipe.eventMinAmp1(step));
    ui->sb_MEA2->setValue(recipe.eventMinAmp2(step));
    ui->sb_MEA3->setValue(recipe.eventMinAmp3(step));

    // Done by hand, as setChecked below does not trigger snapshotChecked.
    enableSnapshotWidgets(recipe.isSnapshotEnabled(step));
    ui->cb_snapshotEnable->setChecked(recipe.isSnapshotEnabled(step));
    ui->sb_snapshotDelay->setValue(recipe.snapshotDelay(step));
    ui->sb_snapshotNumber->setValue(recipe.snapshotNumber(step));

    // Frequency and duty cycle first, so that the margin maxima follow them
    // before the margins go in.
    enablePulseWidgets(recipe.isPulseEnabled(step));
    ui->cb_pulseEnable->setChecked(recipe.isPulseEnabled(step));
    ui->sb_pulseFrequency->setValue(recipe.pulseFrequency(step));
    ui->sb_pulseDutyCycle->setValue(recipe.pulseDutyCycle(step));
    // Example of the order at work: with 100000 Hz left from another step the period is 10 µs and
    // the margin maximum 8, so a stored margin of 20 would be cut to 8 if it went in before its
    // own frequency.
    ui->sb_pulsePeriodEM->setValue(recipe.pulsePeriodEm(step));
    ui->sb_pulseDutyCycleEM->setValue(recipe.pulseDutyCycleEm(step));
    ui->sb_pulseFilterLength->setValue(recipe.pulseFilterLength(step));

    ui->sb_noiseFilterLenght->setValue(recipe.noiseFilterLength(step));
    ui->cb_strikeEventEnabled->setChecked(recipe.isStrikeEventEnabled(step));
    ui->sb_rfOnOffSwitchTime->setValue(recipe.rfOnOffSwitchTime(step));
}

// The row must already exist in the table. setItem hands the new item to the table, which deletes
// the one it replaces, so a row can be refilled without clearing it first.
void RecipeForm::fillTableRow(int row)
{
    const QStringList cells{recipe.stepName(row),
                            QString::number(recipe.duration(row)),
                            QString::number(recipe.frequency(row)),
                            QString::number(recipe.skipTime(row)),
                            QString::number(recipe.threshold(row)),
                            QString::number(recipe.eventMaxLen1(row)),
                            QString::number(recipe.eventMaxLen2(row)),
                            QString::number(recipe.eventMaxLen3(row)),
                            QString::number(recipe.eventMinAmp1(row)),
                            QString::number(recipe.eventMinAmp2(row)),
                            QString::number(recipe.eventMinAmp3(row))};
    for (int column = 0; column < cells.size(); ++column)
        ui->tw_stepTable->setItem(row, column, new QTableWidgetItem(cells.at(column)));
}

// Empties the cells but keeps the row. takeItem gives up the table's ownership, hence the delete;
// for an empty cell it returns null, which delete accepts.
void RecipeForm::clearTableRow(int row)
{
    QTableWidget *table = ui->tw_stepTable;
    if (row < 0 || row >= table->rowCount())
        return;
    for (int column = 0; column < table->columnCount(); ++column)
        delete table->takeItem(row, column);
}

// ---------------------------------------------------------------------------
// Checks

QMessageBox::StandardButton RecipeForm::showMessage(QMessageBox::Icon icon, const QString &title,
                                                    const QString &text,
                                                    QMessageBox::StandardButtons buttons)
{
    return messageBox ? messageBox(icon, title, text, buttons) : QMessageBox::NoButton;
}

void RecipeForm::warn(const QString &text)
{
    showMessage(QMessageBox::Warning, warningTitle, text, QMessageBox::Ok);
}

// Period in µs: 100 Hz gives 10000. A frequency of 0 gives 0 instead of a division by zero.
double RecipeForm::pulsePeriod() const
{
    const int frequency = ui->sb_pulseFrequency->value();
    return frequency > 0 ? 1000000.0 / frequency : 0.0;
}

// Checks the fields, not the recipe, and changes neither. There is no early exit, so the user gets
// one warning for each failed check. With editing set the step limit is skipped, because
// confirming an edit adds no step.
bool RecipeForm::validateStep(bool editing)
{
    bool valid = true;

    // The 40th step still passes, with 39 present; the next one is refused.
    if (!editing && recipe.numberOfSteps() > maxRecipeSteps - 1) {
        warn(QString("Cannot add more than %1 steps").arg(maxRecipeSteps));
        valid = false;
    }
    if (ui->le_stepName->text().isEmpty()) {
        warn("Please enter the Step's Name");
        valid = false;
    }
    // Equal neighbours are accepted: 10, 10, 20 passes, 20, 10, 50 does not.
    if (ui->sb_MEA1->value() > ui->sb_MEA2->value() || ui->sb_MEA2->value() > ui->sb_MEA3->value()) {
        warn("Minimum Event Amplitude values must be entered in increasing order");
        valid = false;
    }
    if (ui->sb_MEL1->value() > ui->sb_MEL2->value() || ui->sb_MEL2->value() > ui->sb_MEL3->value()) {
        warn("Maximum Event Lenght values must be entered in increasing order");
        valid = false;
    }
    if (ui->cb_snapshotEnable->isChecked()) {
        // Delay in ms, duration in s.
        const qint64 snapshotTime =
            qint64(ui->sb_snapshotDelay->value()) * ui->sb_snapshotNumber->value();
        // A snapshot time equal to the duration is refused as well: 5 snapshots at 1000 ms do not
        // fit a step of 5 s, 4 do.
        if (snapshotTime >= qint64(ui->sb_stepDuration->value()) * 1000) {
            warn("The Snapshots Time is greater than the Duration of the step");
            valid = false;
        }
    }

    // The pulse checks compare against the period 1000000 / f µs; they are
    // done in whole numbers so that a border case is not lost to rounding.
    const qint64 frequency = ui->sb_pulseFrequency->value();
    const qint64 filterLength = ui->sb_pulseFilterLength->value();
    const qint64 periodMargin = ui->sb_pulsePeriodEM->value();
    const qint64 switchTime = ui->sb_rfOnOffSwitchTime->value();
    const qint64 dutyCycle = ui->sb_pulseDutyCycle->value();

    if (ui->cb_pulseEnable->isChecked()) {
        // This is filterLength < 1000000 / frequency multiplied by the frequency. At 100000 Hz the
        // period is 10 µs: a length of 9 passes, 10 is refused.
        const bool shorter = frequency > 0 ? filterLength * frequency < 1000000 : filterLength < 0;
        if (!shorter) {
            warn("The Pulse Filter Length is greater than the Pulse Frequency");
            valid = false;
        }
    }
    // Period plus margin must stay below the switch time, with ms turned into µs and both sides
    // multiplied by the frequency. At 1 Hz with a margin of 3, a switch time of 1000 ms fails, as
    // 1000003 is not below 1000000. The largest field values reach 1.8e14 on the right, so the
    // 64-bit types are needed. The check runs whether or not pulsing is ticked.
    const bool periodFits = frequency > 0
                                ? 1000000 + periodMargin * frequency < switchTime * 1000 * frequency
                                : periodMargin < switchTime * 1000;
    if (!periodFits) {
        warn("Pulse max period (pulse period + period error margin) cannot be greater than the RF "
             "ON-OFF switch time");
        valid = false;
    }
    // On-time is dutyCycle / 100 * 1000000 / frequency, and at least 4 µs is required. At 100000
    // Hz a duty cycle of 40 % gives exactly 4 µs and passes, 39 % gives 3.9 µs and fails. This too
    // runs without the pulse box ticked.
    const bool onTimeFits = frequency > 0 && dutyCycle * 1000000 >= 400 * frequency;
    if (!onTimeFits) {
        warn("Pulse time on too low. Pulse period * Duty Cycle must be greater than 4 microseconds");
        valid = false;
    }
    return valid;
}

// Looks at the name in the field, which reaches the recipe only in saveFile, and at the number of
// steps. Like validateStep it reports every failed check, not just the first.
bool RecipeForm::validateRecipe()
{
    bool valid = true;
    const QString name = ui->le_recipeName->text();

    // Of the name warnings an empty name gets this one alone, since the file name check below
    // skips it.
    if (name.isEmpty()) {
        warn("Please enter the recipe name");
        valid = false;
    }
    if (name.length() > maxNameLength) {
        warn(QString("Recipe name is too long. It must have less than %1 characters.")
                 .arg(maxNameLength + 1));
        valid = false;
    }
    // Recipe::isDefault recognises the default recipe by its name alone, so a user's recipe must
    // not carry it.
    if (name == defaultRecipeName) {
        warn(QString("The name '%1' is reserved. Please, choose a different one")
                 .arg(defaultRecipeName));
        valid = false;
    }
    // The name becomes the file name inside the "Recipes" folder.
    if (!name.isEmpty() && !pathcheck::checkComponent(name, "RecipeForm")) {
        warn("The recipe name cannot be used as a file name (no \"/\", \"\\\", control characters, "
             "\".\" or \"..\"). Please, choose a different one");
        valid = false;
    }
    if (recipe.numberOfSteps() == 0) {
        warn("Recipe has no steps");
        valid = false;
    }
    return valid;
}

// ---------------------------------------------------------------------------
// Files

QString RecipeForm::recipesFolder() const
{
    // Creates the folder on first use. mkdir makes only the last level, so baseFolder has to
    // exist, and the path is returned whether or not the creation worked.
    const QString folder = QString("%1/%2").arg(baseFolder, recipeFolderName);
    if (!QDir(folder).exists())
        QDir(baseFolder).mkdir(recipeFolderName);
    return folder;
}

void RecipeForm::loadFile()
{
    const QString folder = recipesFolder();
    const QString path = openFile ? openFile(folder) : QString();

    // Read into a local recipe first, so a cancelled dialog or an unreadable file leaves the
    // current recipe, table and fields untouched.
    Recipe loaded;
    if (!loaded.loadFromFile(path))
        return;
    recipe = loaded;

    QTableWidget *table = ui->tw_stepTable;
    for (int row = 0; row < table->rowCount(); ++row)
        clearTableRow(row);
    table->setRowCount(0);
    table->setHorizontalHeaderLabels(stepTableHeaders);

    ui->le_recipeName->setText(recipe.name());
    for (int step = 0; step < recipe.numberOfSteps(); ++step) {
        table->insertRow(step);
        fillTableRow(step);
    }
    // Opens the first step for editing at once; a recipe without steps is ignored there.
    stepEdit(0);
}

// Writes the steps held in recipe. Field changes that have not gone through stepAdd or
// stepEditConfirm are not part of the file.
bool RecipeForm::saveFile()
{
    if (!validateRecipe())
        return false;
    // Must come before the path is built, because the file is named after the recipe's own name.
    recipe.setName(ui->le_recipeName->text());

    const QString folder = recipesFolder();
    const QString path = Recipe::recipeFilePath(folder, recipe.name());
    // An empty path means that recipeFilePath refused the name; it is reported like a failed
    // write.
    if (path.isEmpty() || !recipe.saveToFile(path)) {
        warn(QString("The recipe could not be written to %1").arg(path));
        return false;
    }
    showMessage(QMessageBox::Information, "Recipe saved successfully!",
                "Saved \"" + recipe.name() + "\" in directory " + folder + "/", QMessageBox::Ok);
    return true;
}

bool RecipeForm::closeWindow()
{
    close();
    return true;
}

// ---------------------------------------------------------------------------
// Steps

void RecipeForm::setEditing(bool editing)
{
    // Confirm and Edit are enabled in turn, never together. editRow is not touched here; callers
    // set it themselves.
    ui->b_stepEditConfirm->setEnabled(editing);
    ui->b_stepEdit->setEnabled(!editing);
}

void RecipeForm::stepAdd()
{
    if (validateStep(false)) {
        // The new row's index equals that of the new step because both lists have the same length.
        // The row is inserted and the step stored before fillTableRow, which needs both.
        const int row = ui->tw_stepTable->rowCount();
        qDebug().noquote() << QString("RecipeForm: adding step %1").arg(row + 1);
        ui->tw_stepTable->insertRow(row);
        appendStepFromForm();
        fillTableRow(row);
        // Only the name is cleared, so the next step needs one of its own; the other fields stay
        // as a starting point.
        ui->le_stepName->clear();
    }
    setEditing(false);
}

void RecipeForm::stepEdit()
{
    stepEdit(ui->tw_stepTable->currentRow());
}

void RecipeForm::stepEdit(int currentRow)
{
    // Also catches the -1 that the table reports when no row is current.
    if (recipe.numberOfSteps() == 0 || currentRow < 0 || currentRow >= recipe.numberOfSteps())
        return;
    qDebug() << "RecipeForm: editing step";
    stepToForm(currentRow);
    setEditing(true);
    // Kept apart from the table's current row, so the user can select another row during the edit
    // without changing which step gets stored.
    editRow = currentRow;
}

// Ends the edit in either case. When a check fails the stored step stays as it was, and pressing
// Edit again reloads the fields from it.
void RecipeForm::stepEditConfirm()
{
    if (validateStep(true) && editRow >= 0 && editRow < recipe.numberOfSteps()) {
        stepFromForm(editRow);
        fillTableRow(editRow);
        qDebug() << "RecipeForm: Step Editing finished";
    }
    setEditing(false);
    editRow = -1;
}

void RecipeForm::stepDelete()
{
    const int row = ui->tw_stepTable->currentRow();
    if (row < 0 || row >= recipe.numberOfSteps())
        return;
    const QMessageBox::StandardButton answer =
        showMessage(QMessageBox::Question, warningTitle,
                    QString("Are you sure you want to remove step at row nº%1?").arg(row + 1),
                    QMessageBox::Yes | QMessageBox::No);
    // Any answer but Yes keeps the step, including the NoButton given when no message function is
    // set.
    if (answer != QMessageBox::Yes)
        return;

    qDebug().noquote() << QString("RecipeForm: deleting step %1").arg(row + 1);
    // removeRow deletes the row's items itself. Table and recipe drop the same index, so later
    // rows still match their steps.
    ui->tw_stepTable->removeRow(row);
    recipe.removeStep(row);

    // The edit follows its step: it ends with the step, and moves up one row
    // when a step above it goes.
    if (editRow == row) {
        editRow = -1;
        setEditing(false);
    } else if (editRow > row) {
        --editRow;
    }
}

bool RecipeForm::stepMoveUp()
{
    QTableWidget *table = ui->tw_stepTable;
    const int row = table->currentRow();
    // Row 0 has nothing above it, and -1 means that no row is current.
    if (row <= 0 || row >= recipe.numberOfSteps())
        return false;
    qDebug() << "RecipeForm: moving step up";
    // The recipe is changed first; both affected rows are then redrawn from it.
    recipe.moveStep(row, row - 1);
    fillTableRow(row);
    fillTableRow(row - 1);
    // The selection moves with the step, so pressing the button again moves the same step further.
    table->setCurrentCell(row - 1, qMax(0, table->currentColumn()));

    // An edit in progress stays with its step. Moving row 3 up swaps it with row 2, so an editRow
    // of 3 becomes 2 and an editRow of 2 becomes 3; other values are unaffected.
    if (editRow == row)
        editRow = row - 1;
    else if (editRow == row - 1)
        editRow = row;
    return true;
}

bool RecipeForm::stepMoveDown()
{
    QTableWidget *table = ui->tw_stepTable;
    const int row = table->currentRow();
    // The last step cannot move down. With no steps the limit is -1, so every row is refused.
    if (row < 0 || row >= recipe.numberOfSteps() - 1)
        return false;
    qDebug() << "RecipeForm: moving step down";
    recipe.moveStep(row, row + 1);
    fillTableRow(row);
    fillTableRow(row + 1);
    table->setCurrentCell(row + 1, qMax(0, table->currentColumn()));

    // The mirror of stepMoveUp: moving row 2 down turns an editRow of 2 into 3 and an editRow of 3
    // into 2.
    if (editRow == row)
        editRow = row + 1;
    else if (editRow == row + 1)
        editRow = row;
    return true;
}

// ---------------------------------------------------------------------------
// Field reactions

void RecipeForm::pulsedChecked(bool checked)
{
    enablePulseWidgets(checked);
}

void RecipeForm::snapshotChecked(bool checked)
{
    enableSnapshotWidgets(checked);
}

// The argument is ignored because the sender may be any of five fields; everything is recomputed
// from the widgets. At 30000 Hz and 50 % the period is 33.33 µs and the on-time 16 µs, so the
// margin maxima become 31 and 14.
void RecipeForm::microSecondSpinBoxValueChange(int)
{
    const qint64 frequency = ui->sb_pulseFrequency->value();
    const double period = pulsePeriod();
    // Ton = duty × period / 100, truncated; in whole numbers to avoid rounding.
    const int tOn = frequency > 0
                        ? int(qint64(ui->sb_pulseDutyCycle->value()) * 1000000 / (100 * frequency))
                        : 0;

    // The margins follow the period and the on-time, but never below 1.
    ui->sb_pulsePeriodEM->setMaximum(qMax(1, int(period - 2)));
    // Lowering a maximum below the current value clamps it and emits valueChanged, which enters
    // this slot again. The nested call computes the same maxima, so the recursion ends there. At
    // 100000 Hz and 10 % the on-time is 1 µs and the maximum stays at 1.
    ui->sb_pulseDutyCycleEM->setMaximum(qMax(1, tOn - 2));

    // Read after the maxima may have clamped them.
    const int periodMargin = ui->sb_pulsePeriodEM->value();
    const int dutyCycleMargin = ui->sb_pulseDutyCycleEM->value();
    const int filterLength = ui->sb_pulseFilterLength->value();

    ui->lb_pulseFrequencyIndicator->setText("Hz (" + QString::number(period, 'g', 6) + "µs)");
    ui->lb_pulseDutyCycleIndicator->setText("% (Ton = " + QString::number(tOn) + "µs)");
    // Shows the accepted span around the period: 100 Hz with a margin of 3 reads 9997~10003.
    ui->lb_pulsePeriodEMindicator->setText("µs (" + QString::number(period - periodMargin, 'g', 6)
                                           + "~" + QString::number(period + periodMargin, 'g', 6)
                                           + "µs)");
    // Written only while the lower end stays above 0; an on-time of 5000 µs and a margin of 3 read
    // 4997~5003.
    if (dutyCycleMargin < tOn)
        ui->lb_pulseDutyCycleEMindicator->setText("µs (" + QString::number(tOn - dutyCycleMargin)
                                                  + "~" + QString::number(tOn + dutyCycleMargin)
                                                  + "µs)");

    // A hint by colour and tool tip only; validateStep decides by its own rule. A period of up to
    // 200 µs means 5000 Hz or more, one of 20000 µs or longer means 50 Hz or less, so the two
    // cases cannot overlap.
    if (filterLength > 2 && period <= 200) {
        ui->sb_pulseFilterLength->setStyleSheet(filterWarningStyle);
        ui->sb_pulseFilterLength->setToolTip("The filter length is too high for this pulse period");
    } else if (filterLength <= 4 && period >= 20000) {
        ui->sb_pulseFilterLength->setStyleSheet(filterWarningStyle);
        ui->sb_pulseFilterLength->setToolTip("The filter length is too low for this pulse period");
    } else {
        // Removes an earlier warning once the combination fits again.
        ui->sb_pulseFilterLength->setStyleSheet(QString());
        ui->sb_pulseFilterLength->setToolTip(QString());
    }
}

// A threshold of 0 stands for disabled. Only the label is greyed, so the field itself stays usable
// and the value can be raised again.
void RecipeForm::multilevelPulseThresholdChange(int value)
{
    const bool on = value != 0;
    ui->lb_HLthreshold->setEnabled(on);
    ui->lb_HLthresholdIndicator->setText(on ? "V" : "(Disabled)");
}
