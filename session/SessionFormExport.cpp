// The session view's CSV and image export.

#include "SessionForm.h"

#include "FilenameDialog.h"
#include "arcDataSession.h"
#include "arcEvent.h"
#include "arcGlobalView.h"
#include "arcPlotDisplay.h"
#include "corvaneData.h"
#include "csvExportWriter.h"
#include "dataObjectWidget.h"
#include "exportDialog.h"
#include "storeExportSource.h"

#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QSettings>
#include <memory>
#include <new>

namespace {

const QString exportFolderName = QStringLiteral("Exports");
const QString notFound = QStringLiteral("404");

// Set while a CSV export runs: its progress box lets other events through, and a
// second press of the button must not start another run on the same export state.
bool csvExportRunning = false;

// "<folder of the current session's index file>/Exports".
QString csvExportFolder()
{
    const QDir folder = QFileInfo(SessionForm::getCurrentSessionPath()).dir();
    return QStringLiteral("%1/%2").arg(folder.path(), exportFolderName);
}

QVariant exportOption(const char *key, const QVariant &fallback)
{
    QSettings settings;
    settings.beginGroup(QStringLiteral("exportDialog"));
    return settings.value(QLatin1String(key), fallback);
}

// The files of one export run, the last sensor's first; empty when every one of them
// may be created. A name the file system cannot take refuses the whole run before
// anything is written, so that no sensor's export is left partial.
QStringList refusedExportRun(const QStringList &csvNames)
{
    QStringList suffixes{QStringLiteral("_samples")};
    if (exportOption("ExportEvents", true).toBool())
        suffixes << QStringLiteral("_events");
    if (exportOption("ExportRFON", true).toBool())
        suffixes << QStringLiteral("_RFON");
    QStringList run;
    bool refused = false;
    for (int j = csvNames.size() - 1; j >= 0; --j) {
        if (!isCsvFileName(csvNames.at(j)))
            continue; // reported when the run opens it
        for (const QString &suffix : qAsConst(suffixes)) {
            run << insertExportSuffix(csvNames.at(j), suffix);
            if (!isSafeExportPath(run.last(), csvExportFolder()))
                refused = true;
        }
    }
    return refused ? run : QStringList();
}

} // namespace

// ---------------------------------------------------------------------------
// CSV export run

void SessionForm::exportDataAsCSV()
{
    if (sensorWidgets.isEmpty()) {
        QMessageBox::information(this, QStringLiteral("Warning"),
                                 QStringLiteral("No sensor is currently being displayed"),
                                 QMessageBox::Ok);
        return;
    }
    if (csvExportRunning)
        return;
    csvExportRunning = true;
    startCsvExport();
    dropExportDialogs(sensorWidgets.size());
    csvExportRunning = false;
}

void SessionForm::startCsvExport()
{
    QStringList labels;
    for (dataObjectWidget *tile : qAsConst(sensorWidgets))
        labels << tile->getSensorId();
    exportCursor = 0;
    exportChosenSensor = -1;
    if (runExportDialogs(labels) == QDialog::Accepted)
        chooseExportFileNames();
}

int SessionForm::runExportDialogs(const QStringList &labels)
{
    const int tiles = sensorWidgets.size();
    for (;;) {
        exportDialog *dialog = sensorWidgets.at(exportCursor)->getExportDialog();
        fillExportDialog(dialog, labels);
        const int result = dialog->exec();
        const int selected = dialog->selectedSensor();
        if (selected == exportCursor || selected < 0 || selected >= tiles) {
            if (result != QDialog::Accepted)
                return result;
        } else {
            exportCursor = selected;
            if (result != QDialog::Accepted)
                continue;
        }

        exportChosenSensor = exportCursor;
        exportSelectedSensors = dialog->selectedSensors();
        if (exportSelectedSensors.isEmpty()) {
            QMessageBox box(QMessageBox::Warning, QStringLiteral("No Sensors to be Exported!"),
                            QStringLiteral("None of the Sensor checkboxes have been checked."),
                            QMessageBox::Ok, this);
            box.exec();
            continue;
        }
        selectSensorsForExport(tiles, exportSelectedSensors);
        fillExportWindows(exportChosenSensor);

        const exportWindow window = exportWindows.value(exportChosenSensor);
        bool allOk = true;
        for (int i = 0; i < tiles; ++i) {
            dataObjectWidget *tile = sensorWidgets.at(i);
            if (!tile->isSelectedForExport())
                continue;
            if (!tile->getExportDialog()->checkExportSize(i, window.selectionStart,
                                                          window.selectionEnd))
                allOk = false;
        }
        if (allOk)
            return QDialog::Accepted;
    }
}

void SessionForm::fillExportDialog(exportDialog *dialog, const QStringList &labels)
{
    const int tiles = sensorWidgets.size();
    dialog->setSensorCount(tiles);
    dialog->setSensorIndex(exportCursor);
    dialog->addSensors(tiles, labels);
}

void SessionForm::selectSensorsForExport(int tileCount, const QStringList &list)
{
    clearExportSelection(tileCount);
    markSensorsForExport(tileCount, list);
}

void SessionForm::clearExportSelection(int tileCount)
{
    for (int i = 0; i < tileCount && i < sensorWidgets.size(); ++i)
        sensorWidgets.at(i)->deselectForExport();
}

void SessionForm::markSensorsForExport(int tileCount, const QStringList &list)
{
    for (int i = 0; i < tileCount && i < sensorWidgets.size(); ++i) {
        if (list.contains(sensorWidgets.at(i)->getSensorId()))
            sensorWidgets.at(i)->selectForExport();
    }
}

void SessionForm::fillExportWindows(int chosen)
{
    exportDialog *chosenDialog = sensorWidgets.at(chosen)->getExportDialog();
    const quint64 start = chosenDialog->selectionStart();
    const quint64 end = chosenDialog->selectionEnd();
    for (int i = 0; i < sensorWidgets.size(); ++i) {
        exportDialog *dialog = sensorWidgets.at(i)->getExportDialog();
        exportWindow w;
        w.dataStart = dialog->dataStartTime();
        w.selectionStart = start;
        w.selectionEnd = end;
        w.dataEnd = dialog->dataEndTime();
        exportWindows[i] = w;
    }
}

int SessionForm::chooseExportFileNames()
{
    const QDir sessionFolder = QFileInfo(getCurrentSessionPath()).dir();
    sessionFolder.mkdir(exportFolderName);
    const QString folder = csvExportFolder();

    // Every sensor is written over the accepted dialog's window, and named with it; the
    // other dialogs still show the window they opened with.
    const exportDialog *accepted = sensorWidgets.at(exportChosenSensor)->getExportDialog();
    QStringList serials;
    QStringList starts;
    QStringList ends;
    for (dataObjectWidget *tile : qAsConst(sensorWidgets)) {
        if (!tile->isSelectedForExport())
            continue;
        serials << tile->getSensorId();
        starts << accepted->startTimeText();
        ends << accepted->endTimeText();
    }

    FilenameDialog names(nullptr);
    names.setSerials(serials);
    names.setStartDateTimes(starts);
    names.setEndDateTimes(ends);
    names.buildComponents();
    const int result = names.exec();
    if (result != QDialog::Accepted)
        return result;

    saveExportDialogSettings();
    QStringList patterns;
    for (int i = 0; i < serials.size(); ++i)
        patterns << folder + QLatin1Char('/') + names.getPattern();
    // Two sensors never share a file within one run.
    exportFileNames = uniqueExportPaths(names.getFileNames(patterns));
    exportSensor();
    return result;
}

void SessionForm::saveExportDialogSettings()
{
    for (int i = sensorWidgets.size() - 1; i >= 0; --i)
        sensorWidgets.at(i)->getExportDialog()->saveSettings();
}

void SessionForm::exportSensor()
{
    exportFailures.clear();
    // Guarded pointers: a tile deleted meanwhile reads as null even when a new
    // tile has taken its address.
    QVector<QPointer<dataObjectWidget>> tilesAtStart;
    for (dataObjectWidget *tile : qAsConst(sensorWidgets))
        tilesAtStart.append(tile);
    const auto tilesUnchanged = [&]() {
        if (tilesAtStart.size() != sensorWidgets.size())
            return false;
        for (int k = 0; k < tilesAtStart.size(); ++k) {
            if (tilesAtStart.at(k) != sensorWidgets.at(k))
                return false;
        }
        return true;
    };
    QVector<int> flagged;
    QStringList flaggedSerials;
    for (int i = 0; i < sensorWidgets.size(); ++i) {
        if (sensorWidgets.at(i)->isSelectedForExport()) {
            flagged << i;
            flaggedSerials << sensorWidgets.at(i)->getSensorId();
        }
    }
    const QStringList refused = refusedExportRun(exportFileNames.mid(0, flagged.size()));
    if (!refused.isEmpty()) {
        exportFailures = refused;
        flagged.clear();
    }

    for (int j = flagged.size() - 1; j >= 0; --j) {
        const int i = flagged.at(j);
        // Writing events lets other work run; a tile removed meanwhile ends the run.
        if (!tilesUnchanged()) {
            for (int k = j; k >= 0; --k)
                exportFailures << flaggedSerials.at(k);
            qDebug() << "SessionForm::exportSensor: the sensors changed during the export";
            break;
        }
        dataObjectWidget *tile = sensorWidgets.at(i);
        const exportWindow w = exportWindows.value(i);
        exportDelimiter = QString(tile->getExportDialog()->delimiter());

        auto *live = dynamic_cast<corvaneData *>(tile->getData());
        if (!live) {
            qDebug() << "SessionForm::exportSensor: no data store for" << tile->getSensorId();
            exportFailures << tile->getSensorId();
            continue;
        }
        const QVector<eventType> filter = tile->getExportFilter();
        try {
            // The files are written a block at a time from what the source took of the
            // store; the saving thread may save the store meanwhile.
            storeExportSource source(live, w.selectionStart, w.selectionEnd, w.dataStart,
                                     w.dataEnd, filter);
            exportSource = &source;
            exportEvents = source.events();
            exportRunCount = source.runCount();
            exportSampleCount = source.sampleCount();
            exportEventCount = unsigned(exportEvents.size());
            exportFilterSize = filter.size();
            groupExportEvents(filter);

            if (openExportFile(exportFileName(j, QStringLiteral("_samples")))) {
                writeSamplesFile(i);
                closeExportFile();
            }
            if (exportOption("ExportEvents", true).toBool()
                && openExportFile(exportFileName(j, QStringLiteral("_events")))) {
                writeEventsFile(i);
                closeExportFile();
            }
            const bool runsWanted = exportOption("ExportRFON", true).toBool();
            if (runsWanted && !tilesUnchanged()) {
                // The header would name another session's sensor.
                exportFailures << exportFileName(j, QStringLiteral("_RFON"));
            } else if (runsWanted && openExportFile(exportFileName(j, QStringLiteral("_RFON")))) {
                writeRfOnFile(i);
                closeExportFile();
            }
        } catch (const std::bad_alloc &) {
            qDebug() << "SessionForm::exportSensor -> bad allocation detected for"
                     << flaggedSerials.at(j);
            if (exportStream.device()) {
                exportStream.setDevice(nullptr);
                exportFile.cancelWriting();
                exportFile.commit();
            }
            exportFailures << flaggedSerials.at(j);
        }
        // The events belonged to the source, which is gone.
        exportSource = nullptr;
        exportEvents.clear();
        exportEventsByType.clear();
    }

    if (!exportFailures.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("Warning"),
                             QStringLiteral("The export could not write:\n%1")
                                 .arg(exportFailures.join(QLatin1Char('\n'))),
                             QMessageBox::Ok);
    }
}

QString SessionForm::exportFileName(int index, const QString &suffix)
{
    if (index < 0 || index >= exportFileNames.size())
        return notFound;
    const QString name = exportFileNames.at(index);
    if (isCsvFileName(name))
        return insertExportSuffix(name, suffix);
    qDebug().noquote() << QStringLiteral("Unsucessful Rename: ") + suffix;
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Bad Format"),
                    QStringLiteral("Error: There was an issue with the file name"), QMessageBox::Ok,
                    this);
    box.exec();
    return name;
}

bool SessionForm::openExportFile(const QString &name)
{
    if (name == notFound)
        return false;
    // The name holds the sensor's serial: it must stay a plain file of the export folder.
    if (!isSafeExportPath(name, csvExportFolder())) {
        qDebug().noquote() << QStringLiteral("Failure: No device opened at ") + name;
        exportFailures << name;
        return false;
    }
    exportFile.setFileName(name);
    if (!exportFile.open(QIODevice::WriteOnly)) {
        qDebug().noquote() << QStringLiteral("Failure: No device opened at ") + name;
        exportFailures << name;
        return false;
    }
    exportStream.setDevice(&exportFile);
    exportStream.setCodec("UTF-8");
    qDebug().noquote() << QStringLiteral("Sucessfully Opened Device: ") + name;
    return true;
}

bool SessionForm::closeExportFile()
{
    exportStream.flush();
    const bool written = exportStream.status() == QTextStream::Ok;
    exportStream.setDevice(nullptr);
    if (!written)
        exportFile.cancelWriting();
    // The old file is replaced only by a complete new one.
    const bool ok = exportFile.commit() && written;
    if (!ok) {
        qDebug().noquote() << "SessionForm::closeExportFile: could not write" << exportFile.fileName();
        exportFailures << exportFile.fileName();
    }
    return ok;
}

void SessionForm::dropExportDialogs(int tileCount)
{
    for (int i = qMin(tileCount, sensorWidgets.size()) - 1; i >= 0; --i)
        sensorWidgets.at(i)->forgetExportDialog();
}

// ---------------------------------------------------------------------------
// CSV files

void SessionForm::groupExportEvents(const QVector<eventType> &filter)
{
    const csvEventGrouping g = csvExportWriter::groupExportEvents(exportEvents, filter);
    exportTypeNames = g.typeNames;
    exportEventsByType = g.eventsByType;
}

csvExportHeader SessionForm::exportHeader(int tile) const
{
    csvExportHeader h;
    const dataObjectWidget *widget = sensorWidgets.value(tile, nullptr);
    if (const abstractCorvaneData *store = widget ? widget->getData() : nullptr) {
        h.chamber = store->getChamberSerial();
        h.sensor = store->getSensorSerial();
    }
    h.session = QFileInfo(getCurrentSessionPath()).dir().dirName();
    h.exportDate = QDate::currentDate();
    h.startCrop = exportOption("startCrop", QVariant()).toDateTime();
    h.endCrop = exportOption("endCrop", QVariant()).toDateTime();
    h.runCount = exportRunCount;
    h.sampleCount = exportSampleCount;
    h.eventCount = exportEventCount;
    return h;
}

QString SessionForm::formatMicroTimestamp(quint64 us)
{
    return csvExportWriter::formatMicroTimestamp(us);
}

namespace {
QChar delimiterOf(const QString &d)
{
    return d.isEmpty() ? QLatin1Char(',') : d.at(0);
}
} // namespace

void SessionForm::writeExportHeader(int tile, const QString &title)
{
    csvExportWriter(exportStream, delimiterOf(exportDelimiter)).writeExportHeader(exportHeader(tile), title);
}

void SessionForm::writeSamplesFile(int tile)
{
    csvExportWriter(exportStream, delimiterOf(exportDelimiter))
        .writeSamplesFile(exportHeader(tile), *exportSource);
}

void SessionForm::writeEventsFile(int tile)
{
    csvEventGrouping g;
    g.typeNames = exportTypeNames;
    g.eventsByType = exportEventsByType;
    csvExportWriter(exportStream, delimiterOf(exportDelimiter)).writeEventsFile(exportHeader(tile), g, this);
}

void SessionForm::writeRfOnFile(int tile)
{
    csvExportWriter(exportStream, delimiterOf(exportDelimiter))
        .writeRfOnFile(exportHeader(tile), *exportSource, exportEvents, exportTypeNames);
}

// ---------------------------------------------------------------------------
// Image export

void SessionForm::exportDataAsImage()
{
    QString folder = dataSession ? dataSession->getBaseFolder() : QString();
    if (folder.isEmpty()) {
        // A session without a recorded folder: the folder of the current session's index.
        const QString path = getCurrentSessionPath();
        folder = path.isEmpty() ? QDir::homePath() : QFileInfo(path).absolutePath();
    }
    const QString defaultName = imageExport::defaultName(folder, QDateTime::currentDateTime());

    QPixmap picture;
    if (plotDisplay && plotDisplay->isVisible())
        picture = plotDisplay->capturePlot();
    else if (globalView && globalView->isVisible())
        picture = globalView->exportBarchartAsImage();
    else
        return;

    QString selectedFilter;
    const QString name = QFileDialog::getSaveFileName(nullptr, tr("Save Image"), defaultName,
                                                      imageExport::fileFilter, &selectedFilter);
    if (name.isEmpty())
        return;
    const imageExport::target target = imageExport::targetFor(name, selectedFilter);
    if (target.path.isEmpty())
        return;
    if (!imageExport::save(picture, target)) {
        QMessageBox::warning(this, QStringLiteral("Warning"),
                             QStringLiteral("The image could not be saved as %1").arg(target.path),
                             QMessageBox::Ok);
    }
}
