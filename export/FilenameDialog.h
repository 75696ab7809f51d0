#ifndef FILENAMEDIALOG_H
#define FILENAMEDIALOG_H

#include <QDialog>
#include <QString>
#include <QStringList>
#include <map>

class QListWidgetItem;
namespace Ui {
class FilenameDialog;
}

// The parts of one exported sensor's file name.
struct fileNameComponents
{
    QString serial;
    QString startDate;
    QString startTime;
    QString endDate;
    QString endTime;
};

// Lets the user compose the export file names from plain text and the tokens
// "<serial>", "<startDate>", "<startTime>", "<endDate>" and "<endTime>", with a
// preview of the first sensor's name.
class FilenameDialog : public QDialog
{
    Q_OBJECT

public:
    static const QString defaultPattern;

    explicit FilenameDialog(QWidget *parent = nullptr);
    ~FilenameDialog() override;

    void setSerials(const QStringList &serials);
    // Texts "dd/MMM/yyyy hh:mm:ss": the date part gets "-" for "/".
    void setStartDateTimes(const QStringList &dateTimes);
    void setEndDateTimes(const QStringList &dateTimes);
    void buildComponents();

    // The input box's pattern, made safe for a file name (tokens kept).
    QString getPattern() const;
    // One file name per path pattern "<folder>/<pattern>": the tokens of the sensor at
    // the same position are put into the file-name part only, and ".csv" appended.
    QStringList getFileNames(const QStringList &pathPatterns);

    static QString sanitiseFileName(const QString &text);
    static QString formatTimeComponent(const QString &text);
    static QString sanitisePattern(const QString &text);
    QString applyPattern(const QString &pattern, int position);

private slots:
    void on_inputBox_textChanged(const QString &text);
    void on_clearButton_released();
    void on_defaultButton_released();
    void on_contentListWidget_itemDoubleClicked(QListWidgetItem *item);

private:
    static void splitDateTimes(const QStringList &dateTimes, QStringList &dates, QStringList &times);

    QStringList serials;
    QStringList startDates;
    QStringList startTimes;
    QStringList endDates;
    QStringList endTimes;
    Ui::FilenameDialog *ui;
    std::map<int, fileNameComponents> components;
};

#endif
