#include "SessionForm.h"

#include "ColorManager.h"
#include "SensorDialog.h"
#include "arcDataSession.h"
#include "arcGlobalView.h"
#include "arcPlotDisplay.h"
#include "arcSensor.h"
#include "corvaneData.h"
#include "corvaneResources.h"
#include "dataObjectWidget.h"
#include "eventFilterControl.h"
#include "pathcheck.h"
#include "savingThread.h"
#include "ui_SessionForm.h"
#include "wrappingRowLayout.h"

#include <QDebug>
#include <QDesktopServices>
#include <QMessageBox>
#include <QMutexLocker>
#include <QScrollBar>
#include <QNetworkConfigurationManager>
#include <QSettings>
#include <QSignalBlocker>
#include <QSizePolicy>
#include <QTimer>
#include <QUrl>

namespace {

const QString connectionGroup = QStringLiteral("connectionSettings");
const QString currentSessionKey = QStringLiteral("Current_Session");
const QString sensorKeyPrefix = QStringLiteral("Sensor: ");
const QString removedAddress = QStringLiteral("0.0.0.0");
const QString summaryOnStyle = QStringLiteral("background-color: #848AE2; color: black;");
const int disconnectCheckMs = 500;

} // namespace

SessionForm::SessionForm(QWidget *parent)
    : QWidget(parent),
      ui(new Ui_SessionForm),
      disconnectCheckPending(false),
      networkManager(nullptr),
      sensorDialog(nullptr),
      dataSession(nullptr),
      plotDisplay(nullptr),
      globalView(nullptr),
      saveThread(nullptr),
      currentPage(0),
      summaryOn(false)
{
    corvaneResources::init();
    sensorDialog = new SensorDialog(this);
    dataSession = new arcDataSession();
    plotDisplay = new arcPlotDisplay(this);
    globalView = new arcGlobalView(this);

    ui->setupUi(this);
    ui->progressBar->hide();
    ui->label->hide();
    // The views take the room the tile column leaves; the column keeps its width
    // whatever view is shown.
    ui->gridLayout->setColumnStretch(2, 1);
    // The export and overlay buttons break into a second line where the window is narrower
    // than they want, instead of cutting their texts.
    wrappingRowLayout::replace(ui->horizontalLayout);
    ui->horizontalLayout = nullptr;
    ui->scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    ui->scrollAreaWidgetContents->installEventFilter(this);
    fitTileColumn();

    saveThread = new savingThread(nullptr, this);
    currentPage = 0;

    ui->stackedWidget->addWidget(globalView);
    ui->stackedWidget->addWidget(plotDisplay);

    connect(ui->addSensor, SIGNAL(clicked()), this, SLOT(addSensor()));
    connect(ui->filterControl, SIGNAL(newFilter(QVector<eventType>)), globalView,
            SLOT(setCurrentFilter(QVector<eventType>)));
    connect(ui->filterControl, SIGNAL(newFilter(QVector<eventType>)), plotDisplay,
            SLOT(setCurrentFilter(QVector<eventType>)));
    connect(globalView, SIGNAL(timeFrameSelected(qulonglong, qulonglong)), this,
            SLOT(plotWindowSelected(qulonglong, qulonglong)));
    connect(globalView, SIGNAL(setCurrentDisplayWindow(qulonglong, qulonglong)), this,
            SLOT(setCurrentDisplayWindow(qulonglong, qulonglong)));
    connect(plotDisplay, SIGNAL(yieldView()), this, SLOT(yieldPlotView()));
    connect(plotDisplay, SIGNAL(returnToNormalMode()), this, SLOT(returnToNormalView()));
    connect(plotDisplay, SIGNAL(setCurrentDisplayWindow(qulonglong, qulonglong)), this,
            SLOT(setCurrentDisplayWindow(qulonglong, qulonglong)));
    connect(plotDisplay, SIGNAL(overlayTableUpdated(int, int)), this,
            SIGNAL(overlayTableUpdated(int, int)));
    // Queued: names are added while a store holds its event lock, and the filter
    // rebuild may be reached from one of its own boxes.
    connect(eventTypeNames::instance(), SIGNAL(dictionaryUpdated()), this,
            SLOT(typeDictionaryUpdated()), Qt::QueuedConnection);

    // The bar chart keeps the view's width until the first resize.
    globalView->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    globalView->setFixedWidth(width());

    disconnectCheckPending = false;
    connect(ui->CSV_export, SIGNAL(released()), this, SLOT(exportDataAsCSV()));
    connect(ui->IMG_export, SIGNAL(released()), this, SLOT(exportDataAsImage()));
    connect(ui->b_snapshot, SIGNAL(released()), this, SLOT(triggerSnapshotEvent()));
    connect(ui->b_viewSummary, SIGNAL(released()), this, SLOT(viewSummaryButtonPressed()));
    connect(ui->b_addRunsToOverlay, SIGNAL(released()), plotDisplay,
            SLOT(addVisibleRunsToOverlayTable()));
    connect(ui->b_addEventsToOverlay, SIGNAL(released()), plotDisplay,
            SLOT(addVisibleEventsToOverlayTable()));
    connect(sensorDialog, SIGNAL(sensorReconnectSuccessful(QString)), this,
            SLOT(finishSensorReconnection(QString)));
    connect(sensorDialog, SIGNAL(sensorRemoved(QString)), this, SLOT(removeSensorWidget(QString)));
    ui->CSV_export->setEnabled(true);
    ui->IMG_export->setEnabled(true);

    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    networkManager = new QNetworkConfigurationManager(this);
    connect(networkManager, &QNetworkConfigurationManager::onlineStateChanged, this,
            &SessionForm::networkStateChanged);
    QT_WARNING_POP
}

SessionForm::~SessionForm()
{
    saveSession();
    delete saveThread;
    saveThread = nullptr;
    // Everything is saved: stop the sensors' request threads before the
    // widgets and the registry go.
    for (dataObjectWidget *tile : qAsConst(sensorWidgets))
        tile->disconnectSensor();
    ui->scrollAreaWidgetContents->removeEventFilter(this);
    delete ui;
}

// ---------------------------------------------------------------------------
// Session hand-over

void SessionForm::setDataSession(arcDataSession *session)
{
    for (dataObjectWidget *tile : qAsConst(sensorWidgets)) {
        tile->disconnectSensor();
        delete tile;
    }
    sensorWidgets.clear();
    sensorDialog->clearSensors();

    // No sensor writes into the old session any more: what it recorded since
    // its last save goes to disk before the caller deletes it.
    if (dataSession && dataSession != session && dataSession->hasUnsavedData())
        saveSession();

    dataSession = session;
    plotDisplay->setDataSession(session);
    globalView->setDataSession(session);
    ui->dataObjectBox->setTitle(session->getSessionName());

    {
        QSettings settings;
        settings.beginGroup(connectionGroup);
        const int count = session->sensorCount();
        for (int i = 0; i < count; ++i) {
            corvaneData *store = session->sensorAt(i);
            const QString serial = store->getSensorSerial();
            const QString stored = settings.value(sensorKeyPrefix + serial, QString()).toString();
            if (stored == removedAddress)
                continue;
            sensorDialog->registerSensor(serial, store->getAddress(), store->getPort());
            arcSensor *sensor = sensorDialog->currentSensor();
            auto *tile = new dataObjectWidget(store, session->isReanalysisModeActive(), sensor,
                                              nullptr);
            addSensorWidget(tile);
            ui->progressBar->setValue((i + 1) * 100 / count);
        }
    }

    applyTileDisplayStates();
    // The chart opens on the years of the new session; the time plot, when shown, draws
    // its window of it at once.
    globalView->currentLevel = yearsLevel;
    globalView->updateGraph();
    saveThread->setCurrentSession(session);
    if (plotDisplay->isVisible())
        plotDisplay->drawHandedOverSession();
}

void SessionForm::applyTileDisplayStates()
{
    // Each store is shown as its tile says; a store without a tile (removed) keeps the
    // views' default.
    const int count = dataSession ? dataSession->sensorCount() : 0;
    QVector<bool> shown(count, true);
    for (int i = 0; i < sensorWidgets.size(); ++i) {
        const int dataset = datasetIndexOf(i);
        if (dataset >= 0 && dataset < count)
            shown[dataset] = sensorWidgets.at(i)->isDisplayButtonChecked();
    }
    for (int dataset = 0; dataset < count; ++dataset)
        plotDisplay->enableDataObject(dataset, shown.at(dataset));
    globalView->setDatasetsEnabled(shown);
}

void SessionForm::showProgressBar()
{
    ui->progressBar->setRange(0, 100);
    ui->progressBar->setValue(0);
    ui->progressBar->show();
    ui->label->show();
}

void SessionForm::hideProgressBar()
{
    ui->progressBar->hide();
    ui->label->hide();
}

int SessionForm::datasetIndexOf(int tilePosition) const
{
    if (tilePosition < 0 || tilePosition >= sensorWidgets.size())
        return -1;
    const int index = dataSession ? dataSession->indexOfSensor(
                                        sensorWidgets.at(tilePosition)->getSensorId())
                                  : -1;
    return index >= 0 ? index : tilePosition;
}

void SessionForm::recolourTiles()
{
    ColorManager colors;
    for (int i = 0; i < sensorWidgets.size(); ++i)
        sensorWidgets.at(i)->setColor(colors.primaryColor(datasetIndexOf(i)));
}

void SessionForm::addSensorWidget(dataObjectWidget *tile)
{
    // Tiles stand above the layout's closing spacer.
    ui->dataLayout->insertWidget(qMax(0, ui->dataLayout->count() - 1), tile);

    connect(tile, SIGNAL(enableDisplay(bool)), this, SLOT(enableDisplays()));
    connect(tile, SIGNAL(sensorReconnectionRequest(QString)), sensorDialog,
            SLOT(reconnectSensor(QString)));
    connect(tile, SIGNAL(sensorRemoveRequest(QString)), sensorDialog, SLOT(removeSensor(QString)));
    connect(tile, SIGNAL(updateDisplay(qulonglong)), this, SLOT(refreshDisplays(qulonglong)));
    connect(tile, SIGNAL(setReanalysisFile(QString)), dataSession,
            SLOT(switchSavedDataViewMode(QString)));
    connect(ui->filterControl, SIGNAL(newFilter(QVector<eventType>)), tile,
            SLOT(getFilter(QVector<eventType>)));

    ui->filterControl->refreshDisplay();
    sensorWidgets.append(tile);
    recolourTiles();
    plotDisplay->fillSensorComboBox(plotDisplay->getDisplayMode());
    emit tileAdded();
}

void SessionForm::addSensor()
{
    if (dataSession->getBaseFolder().isEmpty()) {
        // Nothing recorded into a session without a folder would ever be saved.
        QMessageBox::warning(this, QStringLiteral("Connect To Sensor"),
                             QStringLiteral("Create or load a session before connecting to a "
                                            "sensor."),
                             QMessageBox::Ok);
        return;
    }

    if (sensorDialog->exec() == QDialog::Accepted) {
        if (arcSensor *sensor = sensorDialog->currentSensor()) {
            const QString serial = sensor->getSerialNumber();
            {
                QSettings settings;
                settings.beginGroup(connectionGroup);
                const QString current = settings.value(currentSessionKey, QString()).toString();
                settings.beginGroup(current);
                settings.setValue(sensorKeyPrefix + serial, sensor->getHost());
            }

            const QString chamber = sensorDialog->getChamberId();
            const QString port = QString::number(sensor->getPort());
            QString folder = dataSession->sessionSubfolder(serial, chamber);
            while (folder.startsWith(QLatin1Char('/')))
                folder.remove(0, 1);
            while (folder.endsWith(QLatin1Char('/')))
                folder.chop(1);
            corvaneData *store = nullptr;
            if (pathcheck::isSafeComponent(serial)
                && (folder.isEmpty() || pathcheck::isSafeComponent(folder))) {
                // The saving thread walks the session's stores while it saves.
                QMutexLocker locker(saveThread->sessionMutex());
                store = dataSession->addSensor(serial, chamber, sensor->getHost(), port);
            } else {
                // Refused with a message to the user; the stores are not touched.
                store = dataSession->addSensor(serial, chamber, sensor->getHost(), port);
            }

            if (store) {
                sensor->setDataStore(store);
                auto *tile = new dataObjectWidget(store, dataSession->isReanalysisModeActive(),
                                                  sensor, nullptr);
                addSensorWidget(tile);
                QSettings settings;
                settings.beginGroup(connectionGroup);
                settings.setValue(sensorKeyPrefix + tile->getSensorId(), tile->getIP());
            } else {
                // Not recorded, so not kept: the user may connect to it again. The
                // removal is no removal of a recorded sensor, which would mark its
                // serial removed in every session.
                qDebug() << "SessionForm::addSensor: no store for sensor" << serial;
                const QSignalBlocker quiet(sensorDialog);
                sensorDialog->removeSensor(serial);
            }
        }
    }
    saveSession();
    plotDisplay->fillSensorComboBox(plotDisplay->getDisplayMode());
    // Data the sensor sent before its tile was listening are drawn too.
    refreshDisplays(0);
}

void SessionForm::removeSensorWidget(QString sensorSerial)
{
    {
        QSettings settings;
        settings.beginGroup(connectionGroup);
        settings.setValue(sensorKeyPrefix + sensorSerial, removedAddress);
    }

    for (int i = 0; i < sensorWidgets.size(); ++i) {
        dataObjectWidget *tile = sensorWidgets.at(i);
        if (tile->getSensorId() != sensorSerial)
            continue;
        sensorWidgets.remove(i);
        tile->deleteLater();
        plotDisplay->fillSensorComboBox(plotDisplay->getDisplayMode());
        saveSession();
        return;
    }
    qDebug().noquote() << "Sessionform::removeSensor Error = Serial: " + sensorSerial
                              + " not found.";
}

QString SessionForm::getCurrentSessionPath()
{
    QSettings settings;
    settings.beginGroup(QStringLiteral("Corvane"));
    return settings.value(QStringLiteral("currentSessionPath"), QString()).toString();
}

void SessionForm::on_exportFolderButton_released()
{
    const QString path = getCurrentSessionPath();
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    const QString folder = slash >= 0 ? path.left(slash) : path;
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder + QStringLiteral("/Exports")))) {
        qDebug() << "Failed to open export folder";
        if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
            qDebug() << "Failed to open session folder";
    }
}

void SessionForm::resizeEvent(QResizeEvent *)
{
    const QSizePolicy policy = globalView->sizePolicy();
    if (policy.horizontalPolicy() == QSizePolicy::Fixed
        && policy.verticalPolicy() == QSizePolicy::Preferred) {
        globalView->setMaximumWidth(QWIDGETSIZE_MAX);
        globalView->setMinimumWidth(0);
        globalView->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    }
}

bool SessionForm::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ui->scrollAreaWidgetContents && event->type() == QEvent::LayoutRequest)
        fitTileColumn();
    return QWidget::eventFilter(watched, event);
}

// The tile column is as wide as its widest tile, up to a bound past which it scrolls.
void SessionForm::fitTileColumn()
{
    const int widest = 400;
    const int tiles = ui->scrollAreaWidgetContents->minimumSizeHint().width();
    const int bar = ui->scrollArea->verticalScrollBar()->sizeHint().width();
    ui->scrollArea->setMinimumWidth(qMin(tiles, widest) + bar + 2 * ui->scrollArea->frameWidth());
}

// ---------------------------------------------------------------------------
// Commands and display switching

void SessionForm::saveSession()
{
    qDebug() << "Save session";
    if (!dataSession)
        return;
    QMutexLocker locker(saveThread->sessionMutex());
    if (!dataSession->save())
        qDebug() << "SessionForm::saveSession: the session was not saved completely";
}

void SessionForm::setUpdateTimer()
{
}

void SessionForm::refreshDisplays(qulonglong time)
{
    if (plotDisplay->isVisible()) {
        qDebug() << "Refreshdisplays refresh";
        // New data relayed by a tile are that sensor's alone.
        const int tile = sensorWidgets.indexOf(qobject_cast<dataObjectWidget *>(sender()));
        if (tile >= 0)
            plotDisplay->refreshSensor(datasetIndexOf(tile), time);
        else
            plotDisplay->refreshDisplay(time);
    }
    if (globalView->isVisible())
        globalView->updateGraph();
}

void SessionForm::enableDisplays()
{
    for (int i = 0; i < sensorWidgets.size(); ++i) {
        const bool on = sensorWidgets.at(i)->isDisplayButtonChecked();
        const int dataset = datasetIndexOf(i);
        plotDisplay->enableDataObject(dataset, on);
        globalView->enableDataset(dataset, on);
    }
    qDebug() << "Enable displays refresh";
    plotDisplay->refreshDisplay(0);
    globalView->updateGraph();
}

void SessionForm::yieldPlotView()
{
    resetCurrentDisplayWindow();
    toggleDisplay();
}

void SessionForm::returnToNormalView()
{
    ui->stackedWidget->setCurrentIndex(currentPage);
}

void SessionForm::plotWindowSelected(qulonglong start, qulonglong end)
{
    qDebug() << "plot window selected";
    plotDisplay->setWindow(start, end, true);
    ui->stackedWidget->setCurrentIndex(1);
}

void SessionForm::setCurrentDisplayWindow(qulonglong start, qulonglong end)
{
    // The bar chart's range stands for the plot's window only in the views the chart serves:
    // the live view and the overlays keep their own, whenever the chart redraws.
    if (sender() == globalView) {
        const int mode = plotDisplay->getDisplayMode();
        if (mode != runsView && mode != eventsView)
            return;
    }
    plotDisplay->setCurrentZoom(start, end);
}

void SessionForm::resetCurrentDisplayWindow()
{
    for (dataObjectWidget *tile : qAsConst(sensorWidgets))
        tile->resetWindow();
}

void SessionForm::toggleDisplay()
{
    const int pages = ui->stackedWidget->count();
    if (pages == 0)
        return;
    const int next = (ui->stackedWidget->currentIndex() + 1) % pages;
    ui->stackedWidget->setCurrentIndex(next);
    currentPage = next;
}

void SessionForm::typeDictionaryUpdated()
{
    ui->filterControl->refreshDisplay();
    plotDisplay->refreshLegendItems();
}

void SessionForm::viewSummaryButtonPressed()
{
    summaryOn = !summaryOn;
    ui->b_viewSummary->setStyleSheet(summaryOn ? summaryOnStyle : QString());
    plotDisplay->enableSummaryView(summaryOn);
}

void SessionForm::triggerSnapshotEvent()
{
    for (dataObjectWidget *tile : qAsConst(sensorWidgets)) {
        if (tile->isSensorConnected())
            tile->triggerSnapshot();
    }
}

void SessionForm::finishSensorReconnection(QString sensorSerial)
{
    arcSensor *sensor = sensorDialog->currentSensor();
    if (!sensor)
        return;
    corvaneData *store = dataSession->sensorBySerial(sensorSerial);
    if (!store) {
        // Another sensor's store must never receive this sensor's data.
        qDebug() << "SessionForm::finishSensorReconnection: the session has no store for"
                 << sensorSerial;
        return;
    }
    sensor->setDataStore(store);
}

bool SessionForm::setDisplayMode(int mode)
{
    if (!plotDisplay->switchDisplayMode(mode))
        return false;

    ui->b_snapshot->setEnabled(false);
    ui->b_viewSummary->setStyleSheet(QString());
    ui->b_viewSummary->setEnabled(false);
    plotDisplay->enableSummaryView(false);
    summaryOn = false;
    ui->b_addRunsToOverlay->setEnabled(false);
    ui->b_addEventsToOverlay->setEnabled(false);

    switch (mode) {
    case liveView:
        ui->b_snapshot->setEnabled(true);
        ui->b_viewSummary->setEnabled(true);
        ui->b_addRunsToOverlay->setEnabled(true);
        ui->b_addEventsToOverlay->setEnabled(true);
        ui->stackedWidget->setCurrentIndex(1);
        break;
    case runsView:
        ui->b_addRunsToOverlay->setEnabled(true);
        globalView->switchToEventsView(false);
        break;
    case eventsView:
        ui->b_addEventsToOverlay->setEnabled(true);
        globalView->switchToEventsView(true);
        break;
    case runsOverlay:
        ui->b_viewSummary->setEnabled(true);
        ui->b_addEventsToOverlay->setEnabled(true);
        ui->stackedWidget->setCurrentIndex(1);
        break;
    case eventsOverlay:
        ui->stackedWidget->setCurrentIndex(1);
        break;
    default:
        break;
    }
    return true;
}

void SessionForm::on_connectAll_clicked()
{
    disconnectCheckPending = false;
    sensorDialog->autoConnectSensors(QVector<dataObjectWidget *>(sensorWidgets));
    plotDisplay->setAutoScrolling(true);
}

void SessionForm::on_disconnectAll_clicked()
{
    plotDisplay->setAutoScrolling(false);
    for (dataObjectWidget *tile : qAsConst(sensorWidgets))
        tile->disconnectSensor();
    disconnectCheckPending = true;
    QTimer::singleShot(disconnectCheckMs, this, SLOT(checkDisconnects()));
}

void SessionForm::checkDisconnects()
{
    if (disconnectCheckPending) {
        for (dataObjectWidget *tile : qAsConst(sensorWidgets)) {
            const int state = tile->getConnectionState();
            if (state == 1 || state == 2) {
                on_disconnectAll_clicked();
                qDebug().noquote() << "Sensor [" + tile->getIP() + "] not disconnected disconnecting";
                return;
            }
        }
    }
    disconnectCheckPending = false;
}

void SessionForm::networkStateChanged(bool online)
{
    qDebug() << "SessionForm: network state changed, online:" << online
             << "- disconnecting every sensor";
    for (dataObjectWidget *tile : qAsConst(sensorWidgets))
        tile->disconnectSensor();
}
