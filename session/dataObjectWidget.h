#ifndef DATAOBJECTWIDGET_H
#define DATAOBJECTWIDGET_H

#include "Recipe.h"
#include "eventType.h"

#include <QColor>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVector>
#include <QWidget>

#include <functional>

class QAction;
class QDialog;
class QMenu;
class QMouseEvent;
class QShortcut;
class abstractCorvaneData;
class arcSensor;
class exportDialog;
namespace Ui {
class dataObjectWidget;
}

// The tile of one sensor in the session view: connection lamp, serial,
// operating frequency, chamber, active recipe, the "Data display on/off"
// button in the sensor's colour and a thin download progress bar. It follows
// its sensor's state, relays new data to the view, and offers the sensor's
// commands in its context menu.
//
// The store belongs to the session and the sensor to the registry; the tile
// owns neither. The sensor may be null, and it may be deleted before the tile.
class dataObjectWidget : public QWidget
{
    Q_OBJECT

public:
    dataObjectWidget(abstractCorvaneData *store, bool showReanalysis, arcSensor *sensor,
                     QWidget *parent = nullptr);
    ~dataObjectWidget() override;

    QString getSensorId() const;
    abstractCorvaneData *getData() const { return data; }
    QString getIP() const;
    int getConnectionState() const { return connectionState; }
    bool isSensorConnected() const { return connectionState == 1 || connectionState == 2; }
    bool triggerSnapshot();
    QColor getColor() const { return QColor(colorName); }
    bool isDisplayButtonChecked() const;
    QVector<eventType> getExportFilter() const { return exportFilter; }
    void selectForExport() { exportSelected = true; }
    void deselectForExport() { exportSelected = false; }
    bool isSelectedForExport() const { return exportSelected; }
    // The tile's export dialog, built on first use from the store and the
    // export filter; forgetting it lets the next call build a new one.
    exportDialog *getExportDialog();
    void forgetExportDialog();

    // Inspection.
    QVector<QString> getRecentRecipes() const { return recentRecipes; }
    QString getLastRecipeFolder() const { return lastRecipeFolder; }
    bool isConfiguredByUser() const { return configuredByUser; }
    bool isSettingsRecoveryPending() const { return settingsRecoveryPending; }
    arcSensor *getSensor() const;

    // Seams. Modal dialogs and boxes are built complete and handed to the
    // runner, which returns their result (default: exec()). The menu runner
    // shows the context menu (default: exec() at the global point).
    using modalRunner = std::function<int(QDialog &dialog)>;
    using menuRunner = std::function<void(QMenu &menu, const QPoint &globalPoint)>;
    void setModalRunner(modalRunner runner) { runModal = std::move(runner); }
    void setMenuRunner(menuRunner runner) { runMenu = std::move(runner); }

signals:
    void enableDisplay(bool on);
    void doingUpdate(bool updating);
    void updateDisplay(qulonglong time);
    void switchToRFON();
    void setReanalysisFile(QString reanalysisFile);
    bool checkDataDisplayMode();
    void sensorReconnectionRequest(QString sensorSerial);
    void sensorRemoveRequest(QString sensorSerial);

public slots:
    void setConnectionState(int state);
    void setColor(QColor color);
    void toggleConnectionIndicator();
    void contextMenu(QPoint point);
    void updateProgressBar(int samplesDone, int samplesTotal, int eventsDone, int eventsTotal);
    // The sensor skipped unreadable samples and events (counts so far).
    void showSkipped(int samples, int events);
    // The sensor asks again for an item it cannot read (empty: no longer).
    void showRetrying(QString text);
    // The sensor was not connected, for the reason given.
    void connectionRefused(QString reason);
    void resetWindow();
    void getFilter(QVector<eventType> filter);
    void disconnectSensor();
    void updateConfig();
    void updateRecipe();
    void updateUiFreq(int freq_hz);
    void setIP(QString x);

private slots:
    void lazyLoadConnectionStatus();
    void reconnectSensor();
    void setCurrentFilter(QVector<eventType> filter);
    void configureSensor();
    void displayToggled();
    void reanalyseData();
    void setRFONThreshold();
    void makeImportExtDataVisible();
    void connectReanalysisFile();
    void disconnectReanalysisFile();
    void triggerSensorDataClear();
    void removeSensor();
    void unloadData();
    void loadRecipe();
    void loadRecentlyUsedRecipe();
    void postRecipe(Recipe recipe);

protected:
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    void recoverSettings();
    void setConnectedFlag(bool on);
    void setRecipeLabel(const QString &name);
    void setLamp(const QString &image);
    void rememberRecipe(const QString &name);
    // Download progress, then what the sensor skipped or why it was refused.
    void refreshToolTip();
    int exec(QDialog &dialog);
    static QString sessionFolderFromSettings();

    bool settingsRecoveryPending = false;
    bool configuredByUser = false;
    QPointer<exportDialog> exportDialogPtr;
    bool exportSelected = true;
    QVector<eventType> exportFilter;
    abstractCorvaneData *data = nullptr;
    Ui::dataObjectWidget *ui = nullptr;
    QTimer statusTimer;
    int connectionState = 3;
    QAction *reconnectAction = nullptr;
    QAction *configureAction = nullptr;
    QAction *disconnectAction = nullptr;
    QAction *importExtDataAction = nullptr;
    QAction *reanalyseAction = nullptr;
    QAction *reanalysisDisplayAction = nullptr;
    QAction *recordedDisplayAction = nullptr;
    QAction *loadRecipeAction = nullptr;
    QAction *clearDataAction = nullptr;
    QAction *removeSensorAction = nullptr;
    QString lampImages[3];
    QString colorName;
    QVector<QString> recentRecipes;
    QString lastRecipeFolder;
    QPointer<arcSensor> sensor;
    QShortcut *importShortcut = nullptr;
    QString progressTip;
    QString skippedTip;
    QString retryingTip;
    QString refusedTip;

    modalRunner runModal;
    menuRunner runMenu;
};

#endif
