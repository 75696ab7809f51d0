#ifndef SUMMARYVIEW_H
#define SUMMARYVIEW_H

#include "DataTransaction.h"
#include "runRecord.h"

#include <QDateTime>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class QCheckBox;
class QHBoxLayout;
class QLabel;
class QMessageBox;
class QPushButton;
class QSpacerItem;
class QTableWidget;
class QVBoxLayout;

// Per-step statistics of one RF-on run as a table, with its CSV export into
// the session's "summaries" folder.
class SummaryView : public QWidget
{
    Q_OBJECT

public:
    explicit SummaryView(QWidget *parent = nullptr);
    ~SummaryView() override;

    // The 29 column texts, in order.
    static QStringList columnHeaders();
    static const QString tableStyleSheet;

    // Appends one row: the recipe's step values and the step's averaged sample.
    void addStepRow(QString stepName, int duration, int frequency, const DataTransaction &stats);
    // Shows the run stored under the key, its rows and its header values; an unknown key
    // leaves the table empty.
    void displayRunInfo(const QString &key);
    // Stores a copy of the run and the serial of its sensor; an entry under the same key
    // is replaced.
    void addRun(const QString &key, const runRecord &run, const QString &sensor);
    // Drops the run stored under the key, then empties the table.
    void clearRuns(const QString &key);
    bool hasRun(const QString &key) const { return runMap.contains(key); }
    int runCount() const { return runMap.size(); }

    void clearTable();
    void removeLastRow();
    bool isAutoExportEnabled() const;

    // Values of the CSV's header lines: those of the run whose rows the table shows. The
    // live update sets them when its run ends; showing a stored run sets its own; emptying
    // the table sets those of no run ("...").
    void setSensorName(const QString &name);
    void setRecipeName(const QString &name);
    void setRunStart(const qint64 &msSinceEpoch);
    void setRunEnd(const qint64 &msSinceEpoch);
    // The sensor's sample period in ms (kept in seconds).
    void setRefreshPeriod(const double &periodMs);
    double getRefreshPeriod() const { return refreshPeriod; }

    // Path of the last file written by exportTable; empty before the first.
    QString lastExportPath() const { return lastExportFile; }

    // Test seam: the clock that stamps the file name (local time).
    void setClock(std::function<QDateTime()> clock);

    QVBoxLayout *verticalLayout;
    QHBoxLayout *horizontalLayout;
    QPushButton *exportButton;
    QCheckBox *rb_autoExport;
    QLabel *lb_summaryStatus;
    QSpacerItem *horizontalSpacer;
    QTableWidget *summaryTable;

public slots:
    // Writes the table as CSV into "<session folder>/summaries"; false when the
    // file could not be written (the user gets a warning).
    bool exportTable();

private:
    void setupUi();
    void setupTable();
    int columnOf(const QString &header) const;
    void setCell(int row, const QString &header, const QString &text);
    void reportExportFailure(const QString &reason);
    void clearHeader();

    // A run shown in the overlay and the serial of its sensor.
    struct storedRun
    {
        runRecord run;
        QString sensor;
    };
    QMap<QString, storedRun> runMap;
    QStringList headerLabels;
    QString sensorName;
    QString runStartText;
    QString runEndText;
    QString recipeName;
    double refreshPeriod = 1.0; // s
    QString lastExportFile;
    std::function<QDateTime()> now;
    QPointer<QMessageBox> failureBox;
};

#endif // SUMMARYVIEW_H
