/*
 * Turns a typed pattern into export file names. The serials and date-time texts are stored first,
 * then buildComponents joins them by position into one record per sensor, so it must run after the
 * three setters and before names are made. applyPattern puts one record's values in place of the
 * tokens; both the live preview, which takes position 0, and getFileNames go through it. Values
 * and patterns pass through one character filter, which differs only in whether angle brackets
 * survive.
 */
#include "FilenameDialog.h"
#include "ui_FilenameDialog.h"

#include <QIcon>

const QString FilenameDialog::defaultPattern =
    QStringLiteral("<serial>_Start_<startDate>_<startTime>_End_<endDate>_<endTime>");

namespace {

// Replaces the given characters, and every control character, by '-'.
QString replaceUnsafe(QString text, const QString &characters)
{
    // Spaces are dropped, not turned into '-', so "AB 12" becomes "AB12".
    text.remove(QLatin1Char(' '));
    for (QChar &c : text) {
        if (characters.contains(c) || c.category() == QChar::Other_Control)
            c = QLatin1Char('-');
    }
    return text;
}

} // namespace

FilenameDialog::FilenameDialog(QWidget *parent) : QDialog(parent), ui(new Ui::FilenameDialog)
{
    ui->setupUi(this);
    setWindowTitle(QStringLiteral("Select Filename"));
    setWindowIcon(QIcon(QStringLiteral(":/images/Images/talvoren.ico")));
}

FilenameDialog::~FilenameDialog()
{
    delete ui;
}

void FilenameDialog::setSerials(const QStringList &list)
{
    serials = list;
}

void FilenameDialog::splitDateTimes(const QStringList &dateTimes, QStringList &dates,
                                    QStringList &times)
{
    // The text "29/Nov/2023 12:30:05" gives "29-Nov-2023" and "12:30:05"; a text without a space
    // gives an empty time, which keeps both lists in step.
    for (QString text : dateTimes) {
        text.replace(QLatin1Char('/'), QLatin1Char('-'));
        const QStringList parts = text.split(QLatin1Char(' '));
        dates.append(parts.value(0));
        times.append(parts.value(1));
    }
}

void FilenameDialog::setStartDateTimes(const QStringList &dateTimes)
{
    splitDateTimes(dateTimes, startDates, startTimes);
}

void FilenameDialog::setEndDateTimes(const QStringList &dateTimes)
{
    splitDateTimes(dateTimes, endDates, endTimes);
}

void FilenameDialog::buildComponents()
{
    for (int i = 0; i < serials.size(); ++i) {
        // value(i) yields an empty string where a date list is shorter than serials.
        components[i] = {serials.at(i), startDates.value(i), startTimes.value(i),
                         endDates.value(i), endTimes.value(i)};
        if (i == 0) {
            for (const char *name : {"serial", "startTime", "startDate", "endTime", "endDate"}) {
                ui->contentListWidget->addItem(
                    QStringLiteral("%1: <%1>").arg(QLatin1String(name)));
            }
        }
    }
}

QString FilenameDialog::getPattern() const
{
    return sanitisePattern(ui->inputBox->text());
}

QStringList FilenameDialog::getFileNames(const QStringList &pathPatterns)
{
    QStringList out;
    for (int i = 0; i < pathPatterns.size(); ++i) {
        const QString &path = pathPatterns.at(i);
        // The folder is ours; the sensor's tokens go into the file name only.
        const int slash = path.lastIndexOf(QLatin1Char('/'));
        // Without a slash lastIndexOf gives -1, so the folder is empty and the whole path is the
        // name.
        const QString folder = path.left(slash + 1);
        const QString name = applyPattern(path.mid(slash + 1), i);
        out.append(folder + name + QStringLiteral(".csv"));
    }
    return out;
}

QString FilenameDialog::sanitiseFileName(const QString &text)
{
    return replaceUnsafe(text, QStringLiteral("/:\"*?<>|\\"));
}

QString FilenameDialog::formatTimeComponent(const QString &text)
{
    QString t = text;
    // The test for ':' must come before the filter replaces it: "12:30:05" becomes "12-30-05S",
    // while a date gets no S.
    if (t.contains(QLatin1Char(':')))
        t.append(QLatin1Char('S'));
    return sanitiseFileName(t);
}

QString FilenameDialog::sanitisePattern(const QString &text)
{
    return replaceUnsafe(text, QStringLiteral("/:\"*?|\\"));
}

QString FilenameDialog::applyPattern(const QString &pattern, int position)
{
    // operator[] adds an empty record for an unknown position, so its tokens become empty text.
    const fileNameComponents &c = components[position];
    QString out = pattern;
    // Inserted values have lost their angle brackets, so a value cannot form a new token.
    out.replace(QStringLiteral("<serial>"), sanitiseFileName(c.serial));
    out.replace(QStringLiteral("<startTime>"), formatTimeComponent(c.startTime));
    out.replace(QStringLiteral("<startDate>"), formatTimeComponent(c.startDate));
    out.replace(QStringLiteral("<endDate>"), formatTimeComponent(c.endDate));
    out.replace(QStringLiteral("<endTime>"), formatTimeComponent(c.endTime));
    return out;
}

void FilenameDialog::on_inputBox_textChanged(const QString &text)
{
    ui->fileNameTest->setText(sanitisePattern(applyPattern(text, 0)) + QStringLiteral(".csv"));
}

void FilenameDialog::on_clearButton_released()
{
    ui->inputBox->setText(QString());
}

void FilenameDialog::on_defaultButton_released()
{
    ui->inputBox->setText(defaultPattern);
}

void FilenameDialog::on_contentListWidget_itemDoubleClicked(QListWidgetItem *item)
{
    if (!item)
        return;
    const QString text = item->text();
    const int colon = text.indexOf(QLatin1Char(':'));
    // In "serial: <serial>" the colon is at 6, so mid(8) yields "<serial>"; setText then refreshes
    // the preview.
    ui->inputBox->setText(ui->inputBox->text() + text.mid(colon + 2));
}
