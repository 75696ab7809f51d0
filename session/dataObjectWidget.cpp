/*
 * Backs the panel for one sensor: an id label, a status lamp, a progress bar, a display button and
 * a right-click menu. Signals from the sensor connection arrive in slots here that change the
 * connection state, tooltip and labels, while a timer repaints the lamp from the stored state.
 * Menu actions travel the other way, sending configurations and recipes to the sensor and emitting
 * requests for the surrounding program to handle. The data store and the sensor are tested for
 * null before use, so the panel also works without a live connection. Applied configurations are
 * cached in QSettings by host address, so that they can be sent again after a failed connection
 * comes back.
 */
#include "dataObjectWidget.h"
#include "ui_dataObjectWidget.h"

#include "abstractCorvaneData.h"
#include "arcSensor.h"
#include "corvaneData.h"
#include "exportDialog.h"
#include "reconfigureSensordialog.h"
#include "sensorConfiguration.h"

#include <QAction>
#include <QActionGroup>
#include <QDebug>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QSettings>
#include <QShortcut>
#include <QVariant>

namespace {

const QString lampStyle = QStringLiteral("image: url(:/images/%1);");
const QString uncheckedStyle = QStringLiteral(
    "color: black; background-color: white; border-style: outset; border-width: 2px; border-color: grey;");
// The %1 takes a colour name such as "#ff0000", which displayToggled and setColor fill in from
// colorName.
const QString coloredStyle = QStringLiteral(
    "color: white; background-color: %1; border-style: outset; border-width: 2px; border-color: grey;");

// configureSensor writes the keys below and recoverSettings reads them, so renaming one strands
// the values that users have already stored under the old name.
const QString cacheGroup = QStringLiteral("configurationCache");
const QString refreshRateKey = QStringLiteral("Refresh Rate");
const QString thresholdKey = QStringLiteral("Signal Threshold");
const QString eventPointsKey = QStringLiteral("Event Points");
const QString voltageFactorKey = QStringLiteral("Voltage Factor");
const QString currentFactorKey = QStringLiteral("Current Factor");

const QString connectionGroup = QStringLiteral("connectionSettings");
const QString currentSessionKey = QStringLiteral("Current_Session");
const QString sensorKeyPrefix = QStringLiteral("Sensor: ");
const QString sessionIndexSuffix = QStringLiteral("/index.corvane_session");

const int maxRecentRecipes = 5;

} // namespace

// Wires the panel to its sensor and store. Either pointer may be null: without a store the two id
// labels keep the text from the form, and without a sensor none of the sensor signals are
// connected.
dataObjectWidget::dataObjectWidget(abstractCorvaneData *store, bool showReanalysis, arcSensor *sensorConnection,
                                   QWidget *parent)
    : QWidget(parent)
{
    data = store;
    ui = new Ui::dataObjectWidget;
    // Starts in the idle state, so the first timer tick shows the unlit lamp.
    connectionState = 3;

    // The actions are created without a parent because they outlive the menus that show them; the
    // destructor has to delete them one by one.
    reconnectAction = new QAction(QStringLiteral("Reconnect Sensor..."), nullptr);
    configureAction = new QAction(QStringLiteral("Configure..."), nullptr);
    disconnectAction = new QAction(QStringLiteral("Disconnect from sensor"), nullptr);
    importExtDataAction = new QAction(QStringLiteral("Import Ext Data..."), nullptr);
    reanalyseAction = new QAction(QStringLiteral("Reanalyse Event Data"), nullptr);
    reanalysisDisplayAction = new QAction(QStringLiteral("Reanalysis Display"), nullptr);
    recordedDisplayAction = new QAction(QStringLiteral("Original Data Display"), nullptr);
    loadRecipeAction = new QAction(QStringLiteral("Load"), nullptr);
    clearDataAction = new QAction(QStringLiteral("Clear Incoming Data"), nullptr);
    removeSensorAction = new QAction(QStringLiteral("Remove sensor"), nullptr);

    lampImages[0] = QStringLiteral("Images/light_off.png");
    lampImages[1] = QStringLiteral("Images/light_on.png");
    lampImages[2] = QStringLiteral("Images/light_error.png");
    sensor = sensorConnection;

    importShortcut = new QShortcut(QKeySequence(QStringLiteral("I, T")), this);

    reanalysisDisplayAction->setCheckable(true);
    recordedDisplayAction->setCheckable(true);
    exportSelected = true;
    // setChecked does not emit triggered, so choosing the initial mark does not ask for a display
    // switch.
    if (showReanalysis)
        reanalysisDisplayAction->setChecked(true);
    else
        recordedDisplayAction->setChecked(true);

    ui->setupUi(this);
    if (data) {
        ui->sensorId->setText(data->getSensorSerial());
        ui->chamberId->setText(data->getChamberSerial());
    }
    // Application scope lets the key sequence work when another window of the program has the
    // focus.
    importShortcut->setContext(Qt::ApplicationShortcut);

    setLamp(lampImages[0]);
    ui->progressBar->setValue(0);

    if (sensor) {
        // These string-based connections are matched at run time. Renaming a slot or changing its
        // parameter types still compiles, but the connection is then dropped with just a warning
        // on the console.
        connect(sensor, SIGNAL(stateChange(int)), this, SLOT(setConnectionState(int)));
        connect(sensor, SIGNAL(downloadStatus(int, int, int, int)), this, SLOT(updateProgressBar(int, int, int, int)));
        // Forwards one signal straight to another, so listeners of this widget hear about new data
        // without knowing the sensor.
        connect(sensor, SIGNAL(dataUpdated(qulonglong)), this, SIGNAL(updateDisplay(qulonglong)));
        connect(sensor, SIGNAL(configUpdated()), this, SLOT(updateConfig()));
        connect(sensor, SIGNAL(recipeUpdated()), this, SLOT(updateRecipe()));
        connect(sensor, SIGNAL(itemsSkipped(int, int)), this, SLOT(showSkipped(int, int)));
        connect(sensor, SIGNAL(retryingItem(QString)), this, SLOT(showRetrying(QString)));
        connect(sensor, SIGNAL(connectionRefused(QString)), this, SLOT(connectionRefused(QString)));
    }
    connect(disconnectAction, SIGNAL(triggered()), this, SLOT(disconnectSensor()));
    connect(reanalyseAction, SIGNAL(triggered()), this, SLOT(reanalyseData()));
    connect(reconnectAction, SIGNAL(triggered()), this, SLOT(reconnectSensor()));
    connect(configureAction, SIGNAL(triggered()), this, SLOT(configureSensor()));
    connect(reanalysisDisplayAction, SIGNAL(triggered()), this, SLOT(connectReanalysisFile()));
    connect(recordedDisplayAction, SIGNAL(triggered()), this, SLOT(disconnectReanalysisFile()));
    connect(clearDataAction, SIGNAL(triggered()), this, SLOT(triggerSensorDataClear()));
    connect(removeSensorAction, SIGNAL(triggered()), this, SLOT(removeSensor()));
    connect(loadRecipeAction, SIGNAL(triggered()), this, SLOT(loadRecipe()));
    connect(importShortcut, SIGNAL(activated()), this, SLOT(makeImportExtDataVisible()));
    connect(&statusTimer, SIGNAL(timeout()), this, SLOT(lazyLoadConnectionStatus()));
    // Qt emits this signal only while the widget's context menu policy is Qt::CustomContextMenu,
    // so the right-click menu depends on that property.
    connect(this, SIGNAL(customContextMenuRequested(QPoint)), this, SLOT(contextMenu(QPoint)));
    connect(ui->enableDisplay, SIGNAL(clicked()), this, SLOT(displayToggled()));

    importExtDataAction->setVisible(false);
    // The interval in milliseconds also sets the blink rate: in state 2 the lamp changes at each
    // tick, giving a full on-off cycle of about 400 ms.
    statusTimer.start(200);
}

dataObjectWidget::~dataObjectWidget()
{
    // The timeout slot uses ui->status, so the timer is stopped before ui is deleted.
    statusTimer.stop();
    delete reconnectAction;
    delete configureAction;
    delete disconnectAction;
    delete importExtDataAction;
    delete reanalyseAction;
    delete reanalysisDisplayAction;
    delete recordedDisplayAction;
    delete loadRecipeAction;
    delete clearDataAction;
    delete removeSensorAction;
    // The shortcut is also a child of this widget. Deleting it here takes it out of the child
    // list, so QWidget's destructor does not delete it a second time.
    delete importShortcut;
    delete ui;
    // The export dialog has no parent.
    if (exportDialogPtr)
        exportDialogPtr->deleteLater();
}

// ---------------------------------------------------------------- state for others

QString dataObjectWidget::getSensorId() const
{
    return ui->sensorId->text();
}

arcSensor *dataObjectWidget::getSensor() const
{
    return sensor.data();
}

QString dataObjectWidget::getIP() const
{
    return sensor ? sensor->getHost() : QString();
}

void dataObjectWidget::setIP(QString x)
{
    if (sensor)
        sensor->setHost(x);
}

bool dataObjectWidget::triggerSnapshot()
{
    return sensor ? sensor->sendEventTrigger() : false;
}

bool dataObjectWidget::isDisplayButtonChecked() const
{
    return ui->enableDisplay->isChecked();
}

// Despite its name this stores a filter and returns nothing. The stored filter is used when the
// export dialog is next created.
void dataObjectWidget::getFilter(QVector<eventType> filter)
{
    exportFilter = filter;
}

// Creates the dialog on first use and hands back the same one afterwards. The filter is passed in
// at creation, so a filter set later does not reach an open dialog through this method;
// forgetExportDialog makes the next call build a new one.
exportDialog *dataObjectWidget::getExportDialog()
{
    if (!exportDialogPtr)
        exportDialogPtr = new exportDialog(data, exportFilter);
    return exportDialogPtr;
}

void dataObjectWidget::forgetExportDialog()
{
    // deleteLater defers the destruction to the event loop, so this may be called while the dialog
    // is still handling an event of its own.
    if (exportDialogPtr)
        exportDialogPtr->deleteLater();
    exportDialogPtr = nullptr;
}

// Runs a modal dialog, or passes it to runModal when that callable is set, which allows a caller
// to supply the answer without a window. The result has the meaning of QDialog::exec for the given
// dialog: Accepted for the configuration dialog, a button value for a message box.
int dataObjectWidget::exec(QDialog &dialog)
{
    return runModal ? runModal(dialog) : dialog.exec();
}

// ---------------------------------------------------------------- connection state and lamp

void dataObjectWidget::setConnectedFlag(bool on)
{
    // The connected flag belongs to corvaneData, so for another kind of store, or a null one, the
    // cast yields null and nothing happens.
    if (auto *store = dynamic_cast<corvaneData *>(data))
        store->setConnected(on);
}

// Records the state and applies its side effects; the lamp follows at the next timer tick. State 0
// clears the connected flag and shows the error lamp, 1 is connected, 2 blinks and 3 is idle.
// States 2 and 3 leave the flag alone, so a caller that needs it cleared must do that itself.
void dataObjectWidget::setConnectionState(int state)
{
    connectionState = state;
    switch (state) {
    case 0:
        setConnectedFlag(false);
        // A resend is due only if the user has accepted a configuration in this widget. For
        // example, the states 1, 0, 2, 1 after such a change send the cached settings once, on
        // reaching the final 1; 1, 3, 1 sends nothing.
        if (configuredByUser)
            settingsRecoveryPending = true;
        break;
    case 1:
        setConnectedFlag(true);
        if (settingsRecoveryPending) {
            // Cleared before the resend, so that a state change raised during sending cannot start
            // a second recovery.
            settingsRecoveryPending = false;
            recoverSettings();
        }
        break;
    case 2:
    case 3:
        break;
    default:
        qDebug() << state << "::CALLING BAD STATE";
        // An unknown value is replaced at once: disconnectSensor calls back into this method with
        // 3, so connectionState does not keep the bad number.
        disconnectSensor();
        break;
    }
}

void dataObjectWidget::disconnectSensor()
{
    setConnectionState(3);
    // Needed in addition to the line above because state 3 does not touch the connected flag.
    setConnectedFlag(false);
    ui->progressBar->setValue(0);
    if (sensor)
        sensor->closeConnection();
}

// The timer calls this about five times a second, mostly with an unchanged image, which is why the
// comparison matters.
void dataObjectWidget::setLamp(const QString &image)
{
    // Setting a style sheet polishes the label again even when it is the same.
    const QString style = lampStyle.arg(image);
    if (ui->status->styleSheet() != style)
        ui->status->setStyleSheet(style);
}

void dataObjectWidget::lazyLoadConnectionStatus()
{
    switch (connectionState) {
    case 0:
        setLamp(lampImages[2]);
        break;
    case 1:
        setLamp(lampImages[1]);
        break;
    case 2:
        // The label's own style sheet serves as the memory of the blink: if it names the unlit
        // image the lit one is next, otherwise the unlit one.
        setLamp(ui->status->styleSheet().contains(lampImages[0]) ? lampImages[1] : lampImages[0]);
        break;
    case 3:
        setLamp(lampImages[0]);
        break;
    default:
        break;
    }
}

// Shows download progress from one of two counters. Samples are used when some are done and their
// total exceeds that of the events; otherwise events are used once some are done. With 50 of 200
// samples and 3 of 10 events the bar shows 25; with 0 of 200 samples and 3 of 10 events it shows
// 30.
void dataObjectWidget::updateProgressBar(int samplesDone, int samplesTotal, int eventsDone, int eventsTotal)
{
    progressTip = QStringLiteral("%1/%2 Samples\n%3/%4 Events")
                      .arg(samplesDone)
                      .arg(samplesTotal)
                      .arg(eventsDone)
                      .arg(eventsTotal);
    // Progress proves that the sensor is answering again, so an earlier refusal no longer belongs
    // in the tooltip.
    refusedTip.clear();
    refreshToolTip();
    // A share over a total of 0 (or less) is no share: the bar stays as it is.
    double share = 0;
    bool valid = true;
    if (samplesDone != 0 && samplesTotal > eventsTotal) {
        valid = samplesTotal > 0;
        if (valid)
            share = double(samplesDone) / double(samplesTotal) * 100.0;
    } else if (eventsDone != 0) {
        valid = eventsTotal > 0;
        if (valid)
            share = double(eventsDone) / double(eventsTotal) * 100.0;
    }
    // When both counters have reached their totals the bar returns to 0 instead of resting at 100.
    // This also covers 0 of 0 for both, where no share could be computed.
    if (samplesDone == samplesTotal && eventsDone == eventsTotal) {
        share = 0;
        valid = true;
    }
    // A share outside 0 to 100, such as one from 12 done out of 10, leaves the previous bar value
    // in place. The tooltip has already been updated with the raw counts by then.
    if (!valid || share < 0.0 || share > 100.0)
        return;
    ui->progressBar->setValue(int(share));
}

void dataObjectWidget::showSkipped(int samples, int events)
{
    skippedTip = QStringLiteral("Skipped as unreadable: %1 samples, %2 events").arg(samples).arg(events);
    refreshToolTip();
}

void dataObjectWidget::showRetrying(QString text)
{
    retryingTip = text;
    refreshToolTip();
}

void dataObjectWidget::connectionRefused(QString reason)
{
    // Enters the error state first, which also arms the settings recovery if the user has
    // configured the sensor. The reason stays in the tooltip until the next progress report.
    setConnectionState(0);
    refusedTip = reason;
    refreshToolTip();
}

// Rebuilds the tooltip from the four stored texts in a fixed order, one below the other. Empty
// texts are left out, so clearing a text and calling this removes its line.
void dataObjectWidget::refreshToolTip()
{
    QStringList parts;
    for (const QString &p : {progressTip, retryingTip, skippedTip, refusedTip}) {
        if (!p.isEmpty())
            parts << p;
    }
    setToolTip(parts.join(QLatin1Char('\n')));
}

// ---------------------------------------------------------------- colour and display button

void dataObjectWidget::setColor(QColor color)
{
    // Kept so that displayToggled can restore the colour after the button has been shown
    // unchecked.
    colorName = color.name();
    ui->enableDisplay->setStyleSheet(coloredStyle.arg(colorName));
}

// Reads the button's check state rather than changing it, then matches the style to it and tells
// the listeners.
void dataObjectWidget::displayToggled()
{
    const bool on = ui->enableDisplay->isChecked();
    ui->enableDisplay->setStyleSheet(on ? coloredStyle.arg(colorName) : uncheckedStyle);
    emit enableDisplay(on);
}

void dataObjectWidget::mouseDoubleClickEvent(QMouseEvent *event)
{
    // A double click on the panel does not flip the button; it repeats the style and the signal
    // for the present check state.
    if (event->button() == Qt::LeftButton)
        displayToggled();
    QWidget::mouseDoubleClickEvent(event);
}

// ---------------------------------------------------------------- labels

void dataObjectWidget::updateUiFreq(int freq_hz)
{
    // Converts hertz to megahertz with six significant digits and no trailing zeros: 13560000
    // becomes "13.56 MHz" and 1234567 becomes "1.23457 MHz".
    ui->opFreqLbl->setText(QString::number(freq_hz / 1000000.0, 'g', 6) + QStringLiteral(" MHz"));
}

void dataObjectWidget::updateConfig()
{
    if (!data)
        return;
    sensorConfiguration configuration;
    data->getConfiguration(configuration, 0);
    updateUiFreq(configuration.frequencyLimit[0]);
}

// Refreshes the recipe name and frequency from the store. If the store has no usable recipe, a
// default is written back to it, so that the labels and the store describe the same recipe.
void dataObjectWidget::updateRecipe()
{
    if (!data)
        return;
    Recipe recipe;
    if (!data->getRecipe(recipe) || recipe.isEmpty()) {
        recipe.setDefault(1);
        data->setRecipe(recipe, false);
    }
    setRecipeLabel(recipe.name());
    updateUiFreq(recipe.frequency(0));
}

void dataObjectWidget::setRecipeLabel(const QString &name)
{
    ui->lb_currentRecipe->setText(name.size() <= 19 ? name : name.left(20) + QStringLiteral("..."));
}

// ---------------------------------------------------------------- context menu

void dataObjectWidget::contextMenu(QPoint point)
{
    // The menu is built anew for each request, so it reflects the current state. Adding a member
    // action to it does not transfer ownership, and the actions survive when the menu goes out of
    // scope.
    QMenu menu;
    menu.setToolTipsVisible(true);

    if (sensor && sensor->isConnected()) {
        menu.addAction(disconnectAction);
        // An open connection is not enough for configuring or loading: in states 0 and 3 both
        // entries stay disabled.
        const bool live = connectionState == 1 || connectionState == 2;
        configureAction->setEnabled(live);
        loadRecipeAction->setEnabled(live);
    } else {
        menu.addAction(reconnectAction);
        configureAction->setEnabled(false);
        loadRecipeAction->setEnabled(false);
    }

    // Action groups are exclusive by default, so checking one display mode unchecks the other. The
    // group must exist before the setChecked calls below for that to work.
    auto *displayGroup = new QActionGroup(nullptr);
    displayGroup->addAction(reanalysisDisplayAction);
    displayGroup->addAction(recordedDisplayAction);

    menu.addSeparator();
    menu.addAction(configureAction);

    QMenu *recipes = menu.addMenu(QStringLiteral("Select Active Recipe"));
    for (const QString &name : qAsConst(recentRecipes)) {
        // These entries belong to the submenu and disappear with it, unlike the member actions.
        QAction *entry = recipes->addAction(name);
        connect(entry, SIGNAL(triggered()), this, SLOT(loadRecentlyUsedRecipe()));
    }
    recipes->addSeparator();
    recipes->addAction(loadRecipeAction);

    menu.addSeparator();
    reanalyseAction->setEnabled(false);
    menu.addAction(reanalyseAction);
    menu.addSeparator();
    // The display can switch when the store holds reanalysis results or has a
    // reanalysis file to read; the check mark follows what the store shows.
    auto *store = dynamic_cast<corvaneData *>(data);
    const bool results = store && store->hasReanalysisResults();
    const bool switchable =
        results
        || (store && !store->getFolder().isEmpty()
            && QFileInfo::exists(store->getFolder() + QLatin1Char('/') + corvaneData::reanalysisFileName()));
    if (results) {
        // Only the mark is brought into line here; setChecked does not emit triggered, so opening
        // the menu does not switch the display.
        if (store->isShowingReanalysis())
            reanalysisDisplayAction->setChecked(true);
        else
            recordedDisplayAction->setChecked(true);
    }
    reanalysisDisplayAction->setEnabled(switchable);
    recordedDisplayAction->setEnabled(switchable);
    menu.addAction(reanalysisDisplayAction);
    menu.addAction(recordedDisplayAction);
    menu.addSeparator();
    menu.addAction(clearDataAction);
    menu.addSeparator();
    menu.addAction(importExtDataAction);
    menu.addSeparator();
    // A connected sensor has to be disconnected before it can be removed.
    removeSensorAction->setEnabled(!(sensor && sensor->isConnected()));
    menu.addAction(removeSensorAction);

    // The requested position is relative to this widget, while a popup menu is placed in screen
    // coordinates.
    const QPoint global = mapToGlobal(point);
    if (runMenu)
        runMenu(menu, global);
    else
        menu.exec(global);

    // Deleting the group leaves its two actions alive, because a group does not own the actions
    // added to it.
    delete displayGroup;
}

void dataObjectWidget::reconnectSensor()
{
    if (data)
        emit sensorReconnectionRequest(data->getSensorSerial());
}

void dataObjectWidget::triggerSensorDataClear()
{
    qDebug() << "data clear";
    if (sensor)
        sensor->clearData();
}

void dataObjectWidget::makeImportExtDataVisible()
{
    importExtDataAction->setVisible(true);
}

void dataObjectWidget::removeSensor()
{
    if (!data)
        return;
    const QString serial = data->getSensorSerial();
    {
        QSettings settings;
        settings.beginGroup(connectionGroup);
        const QString session = settings.value(currentSessionKey).toString();
        settings.beginGroup(session);
        settings.setValue(sensorKeyPrefix + serial, QStringLiteral("0.0.0.0"));
    }
    emit sensorRemoveRequest(serial);
}

// ---------------------------------------------------------------- configuration

void dataObjectWidget::configureSensor()
{
    if (!sensor || !data)
        return;
    auto *dialog = new reconfigureSensordialog(this);
    sensorConfiguration configuration;
    data->getConfiguration(configuration, 0);
    dialog->setWindowTitle(QStringLiteral("Configure Sensor"));
    dialog->setConfiguration(configuration);
    const int result = exec(*dialog);
    if (result != QDialog::Accepted) {
        delete dialog;
        return;
    }
    dialog->getConfiguration(configuration);
    // From now on a passage through state 0 makes setConnectionState schedule a resend.
    configuredByUser = true;

    QString address = sensor ? sensor->getHost() : QString();
    {
        QSettings settings;
        settings.beginGroup(cacheGroup);
        settings.beginGroup(address);
        settings.setValue(refreshRateKey, configuration.refreshRate);
        settings.setValue(thresholdKey, configuration.signalBaseThreshold);
        settings.setValue(eventPointsKey, configuration.eventPoints);
        settings.setValue(voltageFactorKey, configuration.voltageFactor);
        settings.setValue(currentFactorKey, configuration.currentFactor);
    }
    // The sensor may have gone while the dialog was open.
    if (sensor && !sensor->sendConfig(configuration))
        qDebug() << "dataObjectWidget::configureSensor: the configuration could not be sent to" << address;
    delete dialog;
}

// Sends the user's last accepted settings again once the connection is back. The configuration
// starts from the store and the five cached fields are laid over it, so fields outside the cache
// keep the store's values.
void dataObjectWidget::recoverSettings()
{
    qDebug() << " === Settings Recovered ===========================";
    if (!sensor || !data)
        return;
    sensorConfiguration configuration;
    data->getConfiguration(configuration, 0);
    QSettings settings;
    settings.beginGroup(cacheGroup);
    settings.beginGroup(sensor->getHost());
    // A key that is missing (the address changed since) keeps the store's value.
    if (settings.contains(refreshRateKey))
        configuration.refreshRate = qRound(settings.value(refreshRateKey).toDouble());
    if (settings.contains(thresholdKey))
        configuration.signalBaseThreshold = settings.value(thresholdKey).toDouble();
    if (settings.contains(eventPointsKey))
        configuration.eventPoints = quint32(settings.value(eventPointsKey).toInt());
    if (settings.contains(voltageFactorKey))
        configuration.voltageFactor = settings.value(voltageFactorKey).toDouble();
    if (settings.contains(currentFactorKey))
        configuration.currentFactor = settings.value(currentFactorKey).toDouble();
    sensor->sendConfig(configuration);
}

// ---------------------------------------------------------------- recipes

QString dataObjectWidget::sessionFolderFromSettings()
{
    QSettings settings;
    settings.beginGroup(QStringLiteral("Corvane"));
    QString path = settings.value(QStringLiteral("currentSessionPath")).toString();
    path.remove(sessionIndexSuffix);
    return path;
}

// Keeps the list free of duplicates with the newest name first. Remembering B in the list A, B, C
// gives B, A, C; a sixth distinct name pushes out the last one.
void dataObjectWidget::rememberRecipe(const QString &name)
{
    recentRecipes.removeAll(name);
    recentRecipes.prepend(name);
    while (recentRecipes.size() > maxRecentRecipes)
        recentRecipes.removeLast();
}

// Lets the user pick a recipe file, starting in the folder of the last successful load or else in
// the recipe folder of the current session. A file that fails to load or holds no recipe leaves
// the folder and the recent list as they were.
void dataObjectWidget::loadRecipe()
{
    const QString folder = !lastRecipeFolder.isEmpty()
        ? lastRecipeFolder
        : sessionFolderFromSettings() + QLatin1Char('/') + recipeFolderName;
    const QString file = Recipe::getOpenFileName(folder);
    Recipe recipe;
    if (!recipe.loadFromFile(file))
        return;
    if (recipe.isEmpty()) {
        qDebug() << "dataObjectWidget::loadRecipe: no recipe in" << file;
        return;
    }
    lastRecipeFolder = QFileInfo(file).absolutePath();
    // The name is remembered before posting, so it stays in the recent list even if the user then
    // declines the upload or the sensor does not take it.
    rememberRecipe(recipe.name());
    postRecipe(recipe);
}

void dataObjectWidget::loadRecentlyUsedRecipe()
{
    // The menu entry that was clicked carries the recipe name, so this slot works only when
    // triggered by a QAction; a direct call has no sender and returns.
    const auto *entry = qobject_cast<const QAction *>(sender());
    if (!entry)
        return;
    const QString name = entry->text();
    const QString folder = sessionFolderFromSettings() + QLatin1Char('/') + recipeFolderName;
    const int i = qMax(0, recentRecipes.indexOf(name));
    // The name came from a recipe file: it must stay a file name inside the folder.
    const QString file = Recipe::recipeFilePath(folder, name);
    Recipe recipe;
    const bool loaded = !file.isEmpty() && recipe.loadFromFile(file) && !recipe.isEmpty();
    if (loaded) {
        // The old entry is removed by position because the recipe inside the file may have a
        // different name from the one listed; rememberRecipe alone would then leave both.
        if (i < recentRecipes.size())
            recentRecipes.removeAt(i);
        rememberRecipe(recipe.name());
        postRecipe(recipe);
        return;
    }
    if (i != 0 && i < recentRecipes.size())
        recentRecipes.prepend(recentRecipes.takeAt(i));
}

// Uploads a recipe and adopts it locally only after the sensor has accepted it, so the store and
// the label do not run ahead of the sensor.
void dataObjectWidget::postRecipe(Recipe recipe)
{
    if (!sensor || !data)
        return;
    // With RF on, the upload needs an explicit Yes; any other result of the box abandons it.
    if (sensor->getRfOnState()) {
        QMessageBox box(QMessageBox::Question, QStringLiteral("Warning"),
                        QStringLiteral("Do you wish to upload recipe during the current run?"),
                        QMessageBox::Yes | QMessageBox::No, this);
        if (exec(box) != QMessageBox::Yes)
            return;
    }
    // The sensor is tested again because the question box runs its own event loop, during which
    // the connection object may have gone.
    if (!sensor || !sensor->sendRecipe(recipe))
        return;
    data->setRecipe(recipe, false);
    setRecipeLabel(recipe.name());
}

// ---------------------------------------------------------------- display mode

void dataObjectWidget::connectReanalysisFile()
{
    // The file request goes out before the redraw request below; in the opposite order the views
    // would draw before the switch had been asked for.
    emit setReanalysisFile(QLatin1Char(';') + corvaneData::reanalysisFileName());
    // The views draw again from the lists now shown.
    emit enableDisplay(isDisplayButtonChecked());
}

void dataObjectWidget::disconnectReanalysisFile()
{
    emit setReanalysisFile(QString());
    emit enableDisplay(isDisplayButtonChecked());
}

// ---------------------------------------------------------------- not reached in this program

void dataObjectWidget::toggleConnectionIndicator() {}

void dataObjectWidget::resetWindow() {}

void dataObjectWidget::setCurrentFilter(QVector<eventType> filter)
{
    exportFilter = filter;
}

void dataObjectWidget::reanalyseData() {}

void dataObjectWidget::setRFONThreshold() {}

void dataObjectWidget::unloadData() {}
