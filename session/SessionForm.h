#ifndef SESSIONFORM_H
#define SESSIONFORM_H

#include "DataTransaction.h"
#include "eventType.h"
#include "exportFiles.h"
#include "runRecord.h"

#include <QMap>
#include <QSaveFile>
#include <QString>
#include <QStringList>
#include <QTextStream>
#include <QVector>
#include <QWidget>

class QNetworkConfigurationManager;
class QResizeEvent;
class SensorDialog;
class Ui_SessionForm;
class arcDataSession;
class arcEvent;
class exportDialog;
struct csvExportHeader;
class csvExportSource;
class arcGlobalView;
class arcPlotDisplay;
class dataObjectWidget;
class savingThread;

// The session view: the open session's sensor tiles, the bar chart and the
// time plot, the sensor registry and the thread that saves the session every
// 10 seconds. Sessions are swapped in with setDataSession; the view never
// deletes a session.
class SessionForm : public QWidget
{
    Q_OBJECT
public:
    explicit SessionForm(QWidget *parent = nullptr);
    ~SessionForm() override;

    arcDataSession *getDataSession() const { return dataSession; }
    // Shows the session: new tiles and sensors, both views, and the saving
    // thread, which holds the session when this returns. The caller owns it.
    void setDataSession(arcDataSession *session);
    void showProgressBar();
    void hideProgressBar();
    void addSensorWidget(dataObjectWidget *tile);
    // False (nothing changed) when the time plot refuses the mode.
    bool setDisplayMode(int mode);
    static QString getCurrentSessionPath();

    // Parts of the view, for the main window and tests.
    arcPlotDisplay *getPlotDisplay() const { return plotDisplay; }
    arcGlobalView *getGlobalView() const { return globalView; }
    SensorDialog *getSensorDialog() const { return sensorDialog; }
    savingThread *getSavingThread() const { return saveThread; }
    QVector<dataObjectWidget *> getSensorWidgets() const { return sensorWidgets; }
    bool isSummaryShown() const { return summaryOn; }
    bool isDisconnectCheckPending() const { return disconnectCheckPending; }
    int getCurrentPage() const { return currentPage; }

    // The store index a tile stands for in both views (its position when the
    // session does not know its serial).
    int datasetIndexOf(int tilePosition) const;

    void networkStateChanged(bool online);

signals:
    void overlayTableUpdated(int runs, int events);
    // A sensor's tile was added: the controls may need more room.
    void tileAdded();

public slots:
    void saveSession();
    void setUpdateTimer();
    void refreshDisplays(qulonglong time);
    void enableDisplays();

private slots:
    void yieldPlotView();
    void returnToNormalView();
    void addSensor();
    void plotWindowSelected(qulonglong start, qulonglong end);
    void setCurrentDisplayWindow(qulonglong start, qulonglong end);
    void resetCurrentDisplayWindow();
    void toggleDisplay();
    void typeDictionaryUpdated();
    void viewSummaryButtonPressed();
    void exportDataAsImage();
    void exportDataAsCSV();
    void triggerSnapshotEvent();
    void finishSensorReconnection(QString sensorSerial);
    void removeSensorWidget(QString sensorSerial);
    void on_connectAll_clicked();
    void on_disconnectAll_clicked();
    void checkDisconnects();
    void on_exportFolderButton_released();

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void recolourTiles();
    // Gives both views the display state of every tile (after a hand-over).
    void applyTileDisplayStates();
    void fitTileColumn();

    Ui_SessionForm *ui;
    bool disconnectCheckPending;
    QNetworkConfigurationManager *networkManager;
    SensorDialog *sensorDialog;
    arcDataSession *dataSession;
    arcPlotDisplay *plotDisplay;
    arcGlobalView *globalView;
    QVector<dataObjectWidget *> sensorWidgets;
    savingThread *saveThread;
    int currentPage;
    bool summaryOn;

    // CSV and image export (SessionFormExport.cpp).
    void startCsvExport();
    int runExportDialogs(const QStringList &labels);
    void fillExportDialog(exportDialog *dialog, const QStringList &labels);
    void selectSensorsForExport(int tileCount, const QStringList &list);
    void clearExportSelection(int tileCount);
    void markSensorsForExport(int tileCount, const QStringList &list);
    void fillExportWindows(int chosen);
    int chooseExportFileNames();
    void saveExportDialogSettings();
    void exportSensor();
    QString exportFileName(int index, const QString &suffix);
    bool openExportFile(const QString &name);
    bool closeExportFile();
    void dropExportDialogs(int tileCount);
    void groupExportEvents(const QVector<eventType> &filter);
    csvExportHeader exportHeader(int tile) const;
    void writeExportHeader(int tile, const QString &title);
    // Called while exportSource is set.
    void writeSamplesFile(int tile);
    void writeEventsFile(int tile);
    void writeRfOnFile(int tile);
    static QString formatMicroTimestamp(quint64 us);

    QString exportDelimiter;
    QStringList exportSelectedSensors;
    QVector<QString> exportTypeNames;
    QMap<QString, QVector<const arcEvent *>> exportEventsByType;
    int exportCursor = 0;
    QMap<int, exportWindow> exportWindows;
    unsigned int exportSampleCount = 0;
    unsigned int exportEventCount = 0;
    QStringList exportFileNames;
    QSaveFile exportFile;
    QTextStream exportStream;
    csvExportSource *exportSource = nullptr; // samples and runs of the sensor being written
    QVector<const arcEvent *> exportEvents;   // pointers into exportSource
    int exportRunCount = 0;
    int exportFilterSize = 0;
    int exportChosenSensor = -1;
    QStringList exportFailures; // files of the last run that could not be written
};

#endif
