#ifndef EXPORTDIALOG_H
#define EXPORTDIALOG_H

#include "abstractCorvaneData.h"
#include "eventType.h"
#include "runRecord.h"

#include <QDialog>
#include <QList>
#include <QRectF>
#include <QStringList>
#include <QVector>

class arcEvent;
class rangePicker;
class QwtPlotCurve;
class QwtPlotMarker;
class QwtPlotZoneItem;
class QwtPlot;
class QLabel;
class QLineEdit;
class QCheckBox;
class QComboBox;
class QListWidget;
class QDateTimeEdit;
namespace Ui {
class exportDialog;
}

// Per-sensor options of the CSV export: the time window (picked on a preview plot
// or typed), the counts of that window, the delimiter, which files are written and
// which sensors take part. Owns the settings group "exportDialog".
class exportDialog : public QDialog
{
    Q_OBJECT

public:
    // Spreadsheet limits of the size check.
    static constexpr qint64 rowsPerEvent = 5400;
    static constexpr qint64 maxRows = 1048454;
    static constexpr qint64 columnsPerType = 6;
    static constexpr qint64 maxColumns = 16383;
    static constexpr qint64 headerRows = 21;

    exportDialog(abstractCorvaneData *store, const QVector<eventType> &filter);
    ~exportDialog() override;

    // First character of the delimiter field; "," when the field is empty.
    QChar delimiter() const;
    void setSensorIndex(int index);
    void setSensorCount(int n);
    void addSensors(int n, const QStringList &labels);
    QStringList selectedSensors() const;
    int selectedSensor() const { return selectedSensorIndex; }
    QString startTimeText() const;
    QString endTimeText() const;
    quint64 dataStartTime() const;
    quint64 dataEndTime() const;
    quint64 selectionStart() const { return selStart; }
    quint64 selectionEnd() const { return selEnd; }

    bool exportSizeOk(quint64 start, quint64 end);
    bool selectionSizeOk();
    bool checkExportSize(int position, quint64 start, quint64 end);
    int maxEventsPerType() const;

    void loadSettings();
    void saveSettings();

    // Form access for the session view and tests.
    QwtPlot *plot() const;
    QComboBox *sensorComboBox() const;
    QListWidget *sensorList() const;
    QDateTimeEdit *startTimeEdit() const;
    QDateTimeEdit *endTimeEdit() const;
    QLineEdit *delimiterEdit() const;
    QCheckBox *exportEventsBox() const;
    QCheckBox *exportRfOnBox() const;
    QCheckBox *selectAllBox() const;
    QLabel *eventCountLabel() const;
    QLabel *rfOnCountLabel() const;
    QLabel *contextPointsLabel() const;
    rangePicker *picker() const { return selectionPicker; }
    QwtPlotCurve *curve() const { return previewCurve; }
    QwtPlotZoneItem *zone() const { return selectionZone; }
    const QList<QwtPlotMarker *> &markers() const { return eventMarkers; }

public slots:
    void accept() override;
    void updateSelection(QRectF rect);

private slots:
    void on_sensorComboBox_currentIndexChanged(int index);
    void on_selectAllSensorsButton_toggled(bool checked);
    void on_exportRFON_clicked();
    void on_exportEventsBlock_clicked();
    void on_buttonBox_accepted();

private:
    // What a marker needs of an event, taken before the marker loop lets other work run.
    struct markerSource
    {
        quint64 start;
        int typeIndex;
        double voltage;
    };

    void updateCounts();
    void doDisplay();
    void drawEventMarkers(const QVector<markerSource> &events);
    void showWindowDates(quint64 start, quint64 end);
    QVector<runRecord> runsIn(quint64 start, quint64 end) const;

    int selectedSensorIndex = 0;
    Ui::exportDialog *ui;
    abstractCorvaneData *store;
    QwtPlotCurve *previewCurve;
    rangePicker *selectionPicker;
    QVector<arcEvent *> events;
    QVector<double> curveX;
    QVector<double> curveY;
    QwtPlotZoneItem *selectionZone;
    QList<QwtPlotMarker *> eventMarkers;
    quint64 windowStart = 0;
    quint64 windowEnd = 0;
    quint64 selStart = 0;
    quint64 selEnd = 0;
    double largestMarkerVoltage = 0.0;
    QVector<eventType> filter;
};

#endif
