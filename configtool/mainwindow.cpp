/*
 * Keeps one USB sensor open and carries its stored settings into a form and back. A timer tick
 * looks for a device, opens it and wraps it in a Sensor record, which the newSensor signal hands
 * to the slot that fills the form; later ticks ping the sensor and drop it when it stops
 * answering. The send button goes the other way: the form is copied into the record, and the
 * record writes to the device. These paths share the sensor pointer and a generation count, so
 * code that lets the event loop run must check them again before it uses the sensor.
 */
#include "mainwindow.h"

#include "sensor.h"
#include "sensorfrequency.h"
#include "stringlistdlg.h"
#include "toolmessages.h"
#include "ui_mainwindow.h"
#include "zelmor2_base.h"
#include "zelmor_platform.h"

#include <QDebug>
#include <QEvent>
#include <QHostAddress>
#include <QIntValidator>
#include <QLabel>
#include <QRegularExpression>
#include <QShortcut>
#include <QStatusBar>
#include <QThread>
#include <QTimer>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

const char *const buildId = "49d8b81";
const quint32 unlockedBase = 13560000;

enum class addressCheck { usable, unparsed, notDottedIPv4, meansDhcp };

// Four decimal numbers from 0 to 255; the first is the most significant byte.
bool parseDottedIPv4(const QString &text, quint32 *value)
{
    // At most three digits per part keeps toInt far from overflow; 999 still gets through to the
    // range test below.
    static const QRegularExpression form(QStringLiteral("^(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})$"));
    const QRegularExpressionMatch m = form.match(text.trimmed());
    if (!m.hasMatch())
        return false;
    quint32 v = 0;
    for (int i = 1; i <= 4; ++i) {
        const int part = m.captured(i).toInt();
        if (part > 255)
            return false;
        v = (v << 8) | quint32(part);
    }
    // Written only after the four parts have passed, so a refused text leaves the caller's value
    // as it was.
    if (value)
        *value = v;
    return true;
}

// What an address edit holds. Only dotted decimal IPv4 is taken: shorthand, octal
// and IPv6 forms would reach the sensor as another address or as 0 (DHCP).
addressCheck checkAddress(const QString &text, bool isHostAddress)
{
    // The order decides the message: ::1 is an address to QHostAddress and is refused only as not
    // dotted, while plain words already end here.
    if (QHostAddress(text).isNull())
        return addressCheck::unparsed;
    quint32 v = 0;
    if (!parseDottedIPv4(text, &v))
        return addressCheck::notDottedIPv4;
    if (isHostAddress && (v == 0 || v == 0xFFFFFFFFu))
        return addressCheck::meansDhcp;
    return addressCheck::usable;
}

// Gives 0 for text that is not dotted decimal. When sending, either checkAddresses has passed the
// text, or DHCP is ticked and setNetwork puts 0 in its place anyway.
quint32 addressWord(const QString &text)
{
    quint32 v = 0;
    return parseDottedIPv4(text, &v) ? v : 0;
}

QString dotted(quint32 word)
{
    return QHostAddress(word).toString();
}

// Text that is no unsigned number, the empty text included, gives 0. A larger number keeps its low
// eight bits: 300 is 0x12C and becomes 0x2C, or 44.
quint8 lowByte(const QString &text)
{
    bool ok = false;
    const uint v = text.toUInt(&ok);
    return ok ? quint8(v & 0xFF) : 0;
}

// Gives 0 for an empty or unfinished entry, such as a lone minus sign, and for numbers outside
// -32768 to 32767, where toShort fails.
qint16 signed16(const QString &text)
{
    bool ok = false;
    const short v = text.toShort(&ok);
    return ok ? qint16(v) : 0;
}

// A frequency in Hz from a double, truncated toward zero and kept within 32 bits.
quint32 wholeHertz(double hz)
{
    // Written as a negation so that NaN, which fails every comparison, also ends here.
    if (!(hz > 0))
        return 0;
    // Tested before the cast, because converting a double that does not fit the integer type is
    // undefined.
    if (hz >= 4294967295.0)
        return 0xFFFFFFFFu;
    return quint32(std::trunc(hz));
}

} // namespace

// The order counts: setupUi creates the widgets that the rest uses, and the timer starts last,
// when the form, the frequency list and the status label are ready for timer_func.
MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent), ui(new Ui::MainWindow), timer(nullptr), connected(false), sensor(nullptr),
      reselect(false), messages(nullptr), sensorGeneration(0)
{
    ui->setupUi(this);

    ui->lbBuild->setText(tr("Build %1").arg(QString::fromLatin1(buildId), 0));

    timer = new QTimer();
    connect(timer, &QTimer::timeout, this, &MainWindow::timer_func);

    connect(this, &MainWindow::newSensor, this, &MainWindow::sensorConnected);
    connect(ui->pushButton, &QPushButton::clicked, this, &MainWindow::sendSensorData);
    // setChecked does not emit clicked, so sensorConnected has to enable or disable the address
    // edits itself.
    connect(ui->useDHCP, &QCheckBox::clicked, this, &MainWindow::dhcpCheck);
    connect(ui->bntDunel, &QPushButton::clicked, this, &MainWindow::setDunel);
    connect(ui->b_resetBootMenu, &QPushButton::released, this, &MainWindow::resetBootMenu);

    auto *open = new QShortcut(QKeySequence(Qt::CTRL + Qt::Key_O), this);
    open->setContext(Qt::WindowShortcut);
    connect(open, &QShortcut::activated, this, &MainWindow::chooseZelmor);

    // Tabs go from the highest index down, so that no removal shifts the index of a later one; of
    // the first five, only the one at index 2 stays. removeTab does not delete the page, so its
    // widgets can still be filled and read.
    ui->tabWidget->removeTab(4);
    ui->tabWidget->removeTab(3);
    ui->tabWidget->setCurrentIndex(0);
    ui->tabWidget->removeTab(1);
    ui->tabWidget->removeTab(0);

    setWindowTitle(tr("Sensor Configuration Tool"));

    ui->bntDunel->hide();
    fillFrequencyCombo();
    ui->bntDunel->setEnabled(false);

    ui->temperatureCoeffX->setValidator(new QIntValidator(-5000, 5000, this));
    ui->temperatureCoeffY->setValidator(new QIntValidator(-5000, 5000, this));

    usbState = new QLabel(this);
    usbState->setObjectName(QStringLiteral("usbState"));
    statusBar()->addWidget(usbState, 1);

    timer->start(tickMs);
}

// The open sensor is left as it is: the end of the process releases it.
MainWindow::~MainWindow()
{
    delete timer;
    delete ui;
}

void MainWindow::setMessages(ToolMessages *replacement)
{
    messages = replacement;
}

ToolMessages *MainWindow::boxes() const
{
    static ToolMessages messageBoxes;
    return messages ? messages : &messageBoxes;
}

void MainWindow::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        ui->retranslateUi(this);
}

// Takes the open sensor out of use and frees it. sensorDisconnected clears the member, so a local
// keeps the pointer; the delete comes last, when the window no longer refers to the record.
void MainWindow::dropSensor()
{
    Sensor *old = sensor;
    // A failed ping has already closed the device, hence the test for an open one.
    if (old && old->getDevice() && old->getDevice()->isOpen())
        old->getDevice()->close();
    sensorDisconnected();
    qDebug().noquote() << QStringLiteral("Disconnected Sensor");
    delete old;
}

void MainWindow::closeSensor()
{
    if (connected || sensor)
        dropSensor();
}

// With a sensor open, a tick pings or drops it; otherwise it tries to open one. It returns after a
// drop, so the next sensor is opened on a later tick and not in the same call.
void MainWindow::timer_func()
{
    if (connected) {
        // A new choice in the dialog skips the ping and drops the sensor even if it still answers.
        if (!reselect && sensor && sensor->ping())
            return;
        reselect = false;
        dropSensor();
        return;
    }

    std::vector<usb_device_entry> list;
    zelmor2_base::listDevices(list);
    if (list.empty()) {
        // Without access to the device, libusb lists nothing either.
        showUsbState(tr("No sensor on USB (access rule: see README)"),
                     tr("No sensor was found on USB. On Linux the user needs read and write access to the "
                        "sensor's USB device (1cbe:0168): the README's section \"ZelmorSerial\" gives a udev "
                        "rule for it."));
        return;
    }

    zelmor2_base *device = nullptr;
    // A chosen serial is the only one tried: if it cannot be opened, no other sensor takes its
    // place.
    if (!chosenSerial.isEmpty()) {
        qDebug().noquote() << QStringLiteral("Opening selected Sensor");
        device = zelmor2_base::openDevice(chosenSerial.toUtf8().constData());
    } else {
        qDebug().noquote() << QStringLiteral("Opening first available Sensor");
        for (const usb_device_entry &entry : list) {
            if (!entry.available)
                continue;
            device = zelmor2_base::openDevice(entry.serial);
            if (device)
                break;
        }
    }
    if (!device) {
        qDebug().noquote() << QStringLiteral("Failed to open Sensor");
        // Looks for a reason to show. Only entries that this tick was meant to open count, so a
        // lock error on another sensor is not reported for the chosen one.
        const usb_device_entry *blocked = nullptr;
        for (const usb_device_entry &entry : list) {
            const bool wanted = chosenSerial.isEmpty() || chosenSerial == QString::fromUtf8(entry.serial);
            if (wanted && entry.lockError != 0) {
                blocked = &entry;
                break;
            }
        }
        if (blocked) {
            const QString path = zelmor_platform::lock_file_path(usb_comm_device::lockName(blocked->serial));
            showUsbState(tr("The sensor's lock file cannot be used"),
                         tr("%1: %2. Every user must be able to open it; once it is removed, the tool makes "
                            "a new one.")
                             .arg(path, QString::fromLocal8Bit(std::strerror(blocked->lockError))));
        } else {
            showUsbState(tr("The sensor on USB could not be opened"),
                         tr("Another program may hold it, or the chosen sensor is not plugged in."));
        }
        return;
    }

    // Both steps come before the Sensor constructor, which reads the device's memory at once. The
    // pause blocks the window's thread for 10 ms.
    device->sendGuardC();
    QThread::msleep(10);
    // From here the record owns the device: its destructor deletes it, so the failure branch below
    // frees both by deleting the record.
    auto *record = new Sensor(device);
    if (record->ok) {
        qDebug().noquote() << QStringLiteral("Sensor opened.");
        showUsbState(QString());
        // Sender and receiver share a thread, so the signal is a direct call: sensorConnected has
        // filled the form and stored the record when emit returns. Until then connected is true
        // while sensor is still null.
        connected = true;
        emit newSensor(record);
    } else {
        qDebug().noquote() << QStringLiteral("Sensor not valid");
        showUsbState(tr("The sensor on USB could not be opened"), tr("It did not give its record."));
        delete record;
    }
}

void MainWindow::showUsbState(const QString &text, const QString &tip)
{
    usbState->setText(text);
    usbState->setToolTip(tip);
}

// Fills the form from the record and, at the very end, makes it the current sensor, which
// dropSensor later deletes.
void MainWindow::sensorConnected(Sensor *record)
{
    if (!record)
        return;
    ++sensorGeneration;

    const QString product = record->getProduct();
    ui->productEdit->setText(product.isEmpty() ? QStringLiteral("KX507") : product);
    ui->productEdit->setEnabled(true);

    ui->revEdit->setText(record->getRevision());
    ui->revEdit->setEnabled(true);
    ui->dateEdit->setText(record->getDate());
    ui->dateEdit->setEnabled(true);
    ui->serialEdit->setText(record->getSerial());
    ui->serialEdit->setEnabled(true);
    ui->pushButton->setEnabled(true);

    ui->chanASpin->setValue(record->getAdcGainA());
    ui->chanASpin->setEnabled(true);
    ui->chanBSpin->setValue(record->getAdcGainB());
    ui->chanBSpin->setEnabled(true);
    ui->variantEdit->setText(record->getVariant());
    ui->variantEdit->setEnabled(true);

    ui->cbLVDS->setChecked(record->isLvds());
    ui->cbLVDS->setEnabled(true);
    ui->cbdisableOutput->setChecked(record->isOutputDisabled());
    ui->cbdisableOutput->setEnabled(true);

    const quint8 type = record->getSensorType();
    // 0xFF is what erased memory holds; it is shown as the first entry, not as index 255.
    ui->zelmorType->setCurrentIndex(type == 0xFF ? 0 : int(type));
    ui->zelmorType->setEnabled(true);

    ui->gainChan1->setValue(record->getPgaGainA());
    ui->gainChan1->setEnabled(true);
    ui->gainChan2->setValue(record->getPgaGainB());
    ui->gainChan2->setEnabled(true);

    ui->cb_freq->setEnabled(true);
    ui->cb_freq->setCurrentIndex(frequencyIndex(record->frequencies.base));
    // Must follow setCurrentIndex: a changed index runs updateFrequencyTab, which fills both
    // labels from the preset, and here the record's own values replace them.
    ui->lb_freqLowValue->setText(frequencyToText(record->frequencies.low));
    ui->lb_freqHighValue->setText(frequencyToText(record->frequencies.high));

    ui->cbDebugInfo->setChecked(record->isDebugInfo());
    ui->cbDebugInfo->setEnabled(true);
    ui->cbPulseMonitor->setChecked(record->isPulseOnBoot());
    ui->cbPulseMonitor->setEnabled(true);
    ui->cbPulseMode->setChecked(record->isPulseMode());
    ui->cbPulseMode->setEnabled(true);
    ui->cbIntermodulations->setChecked(record->isIntermodulation());
    ui->cbIntermodulations->setEnabled(true);
    ui->cbIndividualGains->setChecked(record->isIndividualGains());
    ui->cbIndividualGains->setEnabled(true);

    // The button sets type 0, so it has no use on a sensor that already has that type.
    if (type != 0)
        ui->bntDunel->setEnabled(true);

    ui->temperatureCoeffY->setText(QString::number(record->getTempCoeffY()));
    ui->temperatureCoeffY->setEnabled(true);
    ui->temperatureCoeffX->setText(QString::number(record->getTempCoeffX()));
    ui->temperatureCoeffX->setEnabled(true);

    ui->defaultFreq->setText(QString::number(record->getDefaultFrequency()));
    ui->defaultFreq->setEnabled(true);
    ui->defaultHarms->setText(QString::number(record->getDefaultHarmonics()));
    ui->defaultHarms->setEnabled(true);

    ui->useDHCP->setEnabled(true);
    ui->b_resetBootMenu->setEnabled(true);
    // Shown only: the watchdog byte is not among the words this tool writes.
    ui->useHTTPwatchdog->setChecked(record->isHttpWatchdog());

    const quint32 ip = record->getIp();
    // All ones is erased memory; like zero, it counts as no fixed address.
    const bool dhcp = ip == 0 || ip == 0xFFFFFFFFu;
    ui->useDHCP->setChecked(dhcp);
    if (!dhcp) {
        ui->ipEdit->setText(dotted(ip));
        ui->gwEdit->setText(dotted(record->getGateway()));
        ui->nmEdit->setText(dotted(record->getNetMask()));
        ui->dnsEdit->setText(dotted(record->getDns()));
    }
    ui->ipEdit->setEnabled(!dhcp);
    ui->gwEdit->setEnabled(!dhcp);
    ui->nmEdit->setEnabled(!dhcp);
    ui->dnsEdit->setEnabled(!dhcp);

    sensor = record;
}

void MainWindow::sensorDisconnected()
{
    for (QWidget *w : std::initializer_list<QWidget *>{
             ui->productEdit, ui->dateEdit, ui->revEdit, ui->serialEdit, ui->pushButton, ui->chanASpin,
             ui->chanBSpin, ui->cbLVDS, ui->gainChan1, ui->gainChan2, ui->cbdisableOutput, ui->zelmorType,
             ui->bntDunel, ui->temperatureCoeffY, ui->temperatureCoeffX, ui->cb_freq, ui->cbDebugInfo,
             ui->cbPulseMonitor, ui->cbPulseMode, ui->cbIntermodulations, ui->cbIndividualGains,
             ui->b_resetBootMenu})
        w->setEnabled(false);
    connected = false;
    sensor = nullptr;
    // Counting here as well as in sensorConnected shows a waiting command that its sensor is gone
    // even before a new one arrives.
    ++sensorGeneration;
}

void MainWindow::dhcpCheck(bool checked)
{
    ui->nmEdit->setEnabled(!checked);
    ui->ipEdit->setEnabled(!checked);
    ui->gwEdit->setEnabled(!checked);
    ui->dnsEdit->setEnabled(!checked);
}

void MainWindow::setDunel(bool)
{
    ui->zelmorType->setCurrentIndex(0);
    ui->bntDunel->setEnabled(false);
}

// Only notes the user's wish: timer_func drops the open sensor and opens the chosen one. Sensors
// that are not available are listed too.
void MainWindow::chooseZelmor()
{
    std::vector<usb_device_entry> list;
    zelmor2_base::listDevices(list);
    QStringList serials;
    for (const usb_device_entry &entry : list)
        serials.append(QString::fromUtf8(entry.serial));

    StringListDlg dialog;
    dialog.setStrings(serials);
    dialog.setWindowTitle(tr("Select Zelmor"));
    if (dialog.exec() != QDialog::Accepted)
        return;
    chosenSerial = dialog.selectedString();
    reselect = true;
    ui->selectedSerial->setText(chosenSerial);
}

// Stops at the first refused edit, so the user sees one box at a time, in the order of the table
// below.
bool MainWindow::checkAddresses()
{
    struct field
    {
        QLineEdit *edit;
        QString message;
        bool isHostAddress;
    };
    const field fields[] = {
        {ui->ipEdit, tr("Ip provided is invalid"), true},
        {ui->nmEdit, tr("Net Mask provided is invalid"), false},
        {ui->gwEdit, tr("Gateway address provided is invalid"), false},
        {ui->dnsEdit, tr("Dns address provided is invalid"), false},
    };
    for (const field &f : fields) {
        QString text;
        switch (checkAddress(f.edit->text(), f.isHostAddress)) {
        case addressCheck::usable:
            continue;
        case addressCheck::unparsed:
            text = f.message;
            break;
        case addressCheck::notDottedIPv4:
            text = f.message + QLatin1Char('\n')
                   + tr("Enter an IPv4 address as four numbers from 0 to 255, such as 192.168.1.10.");
            break;
        case addressCheck::meansDhcp:
            text = f.message + QLatin1Char('\n')
                   + tr("0.0.0.0 and 255.255.255.255 make the sensor use DHCP; tick \"Use DHCP\" for that.");
            break;
        }
        boxes()->warning(this, tr("invalid IP"), text);
        return false;
    }
    return true;
}

// Needs a current sensor, which sendSensorData has checked. It changes only the record's buffers;
// the device sees nothing before writeConfiguration.
void MainWindow::copyFormToRecord()
{
    sensor->setDate(ui->dateEdit->text());
    sensor->setProduct(ui->productEdit->text());
    sensor->setRevision(ui->revEdit->text());
    sensor->setSerial(ui->serialEdit->text());
    sensor->setAdcGains(ui->chanASpin->value(), ui->chanBSpin->value());
    sensor->setVariant(ui->variantEdit->text());
    sensor->setLvds(ui->cbLVDS->isChecked());
    sensor->setOutputDisabled(ui->cbdisableOutput->isChecked());
    sensor->setSensorType(quint8(ui->zelmorType->currentIndex() & 0xFF));
    sensor->setPgaGains(quint8(ui->gainChan1->value() & 0xFF), quint8(ui->gainChan2->value() & 0xFF));
    sensor->setDebugInfo(ui->cbDebugInfo->isChecked());
    sensor->setPulseOnBoot(ui->cbPulseMonitor->isChecked());
    sensor->setPulseMode(ui->cbPulseMode->isChecked());
    sensor->setIntermodulation(ui->cbIntermodulations->isChecked());
    sensor->setIndividualGains(ui->cbIndividualGains->isChecked());
    sensor->setNetwork(ui->useDHCP->isChecked(), ui->useHTTPwatchdog->isChecked(), addressWord(ui->ipEdit->text()),
                       addressWord(ui->nmEdit->text()), addressWord(ui->gwEdit->text()),
                       addressWord(ui->dnsEdit->text()));
    sensor->setStartupDefaults(lowByte(ui->defaultFreq->text()), lowByte(ui->defaultHarms->text()));
    sensor->setTempCoeffs(signed16(ui->temperatureCoeffX->text()), signed16(ui->temperatureCoeffY->text()));
}

void MainWindow::reportWrite(bool written)
{
    if (written) {
        statusBar()->showMessage(tr("Memory successfully written"), statusMs);
        return;
    }
    statusBar()->showMessage(tr("Failed to write memory"), statusMs);
    boxes()->error(tr("Error"), tr("Writing calibration data to device failed."));
}

// Runs in a fixed order: notice, test for the same sensor, address check, copy, write. A return
// before the copy leaves the record as it was.
void MainWindow::sendSensorData()
{
    // The box runs its own event loop, in which the timer may drop or replace the sensor.
    const quint64 shown = sensorGeneration;
    boxes()->warning(this, tr("Sending Configuration"),
                     tr("In order to correctly write the config to the sensor, you must power cycle it once the "
                        "software has finished writing the config. When finished, close the software, otherwise "
                        "the Zelmor will stay in calibration mode!"));
    // The count is compared because the pointer is not enough: a new Sensor may get the freed
    // one's address. If the box opened at count 1, a drop makes it 2 and a new sensor 3, so the
    // write is given up in both cases.
    if (!connected || !sensor || sensorGeneration != shown) {
        qDebug().noquote() << QStringLiteral("Sensor changed while sending; nothing written");
        statusBar()->showMessage(tr("The sensor was disconnected; nothing was written"), statusMs);
        return;
    }

    if (!ui->useDHCP->isChecked() && !checkAddresses())
        return;

    copyFormToRecord();

    const int index = ui->cb_freq->currentIndex();
    // Index 0, and -1 for no selection, leave the record's frequencies as they were. Otherwise the
    // base comes from the list and the other two from the labels shown beside it.
    if (index >= 1 && index < frequencyTexts.size()) {
        const quint32 low = textToFrequency(ui->lb_freqLowValue->text());
        const quint32 base = textToFrequency(frequencyTexts.at(index));
        const quint32 high = textToFrequency(ui->lb_freqHighValue->text());
        qDebug().noquote() << QStringLiteral("Frequencies sent: Low: %1, Base: %2, High: %3").arg(low).arg(base).arg(high);
        sensor->setFrequencies(low, base, high);
    }

    reportWrite(sensor->writeConfiguration());
}

// No box opens between the test and the write, so the generation count is not needed here.
void MainWindow::resetBootMenu()
{
    qDebug().noquote() << QStringLiteral("Sending reset boot menu");
    statusBar()->showMessage(tr("Sending.."), 1000);
    if (!connected || !sensor) {
        statusBar()->showMessage(tr("The sensor was disconnected; nothing was written"), statusMs);
        return;
    }
    reportWrite(sensor->clearBootMenu());
}

// Keeps six significant digits. Below 1 MHz that is exact, as 999999 Hz gives 999.999 KHz; above
// it digits can be lost, as 13567890 Hz gives 13.5679 MHz. Values from 1 to 999 Hz give an empty
// text.
QString MainWindow::frequencyToText(quint32 hz)
{
    if (hz >= 1000000)
        return QString::number(hz / 1000000.0, 'g', 6) + QStringLiteral(" MHz");
    if (hz >= 1000)
        return QString::number(hz / 1000.0, 'g', 6) + QStringLiteral(" KHz");
    if (hz == 0)
        return QStringLiteral("Unlocked");
    return QString();
}

// Not a strict inverse of frequencyToText: 0 Hz becomes "Unlocked", which comes back as 13560000.
// Other text without a leading number gives 0.
quint32 MainWindow::textToFrequency(const QString &text)
{
    bool ok = false;
    double x = text.split(QLatin1Char(' ')).first().toDouble(&ok);
    if (!ok)
        x = 0;
    if (text.contains(QLatin1String("MHz")))
        return wholeHertz(x * 1000000);
    if (text.contains(QLatin1String("KHz")))
        return wholeHertz(x * 1000);
    if (text == QLatin1String("Unlocked"))
        return unlockedBase;
    return wholeHertz(x);
}

// Compares the shown texts, not hertz, so a base that differs from a preset only beyond the sixth
// digit still finds it. No match gives -1.
int MainWindow::frequencyIndex(quint32 hz) const
{
    return frequencyTexts.indexOf(frequencyToText(hz));
}

// The list's rows and frequencyTexts keep the same order; sendSensorData relies on it when it
// looks up the base by row.
void MainWindow::fillFrequencyCombo()
{
    const sensorfrequency defaults;
    QStringList texts;
    for (int i = 0; i < 12; ++i) {
        sensorfrequency preset;
        preset.loadPreset(i);
        texts.append(frequencyToText(preset.base));
    }
    // Lands at index 12, after presets 0 to 11, which is the index updateFrequencyTab tests for
    // its tooltip.
    texts.append(QStringLiteral("Unlocked"));
    frequencyTexts = texts;
    ui->cb_freq->addItems(frequencyTexts);

    ui->cb_freq->setCurrentIndex(frequencyIndex(defaults.base));
    ui->lb_freqLowValue->setText(frequencyToText(defaults.low));
    ui->lb_freqHighValue->setText(frequencyToText(defaults.high));

    // Connected last, so filling the list does not run the slot; the labels are therefore set by
    // hand above.
    connect(ui->cb_freq, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &MainWindow::updateFrequencyTab);
}

void MainWindow::updateFrequencyTab(int index)
{
    // An index outside the presets, such as -1 for no selection, leaves f at its default values,
    // and those are shown.
    sensorfrequency f;
    if (index >= 0 && index < sensorfrequency::presetCount)
        f.loadPreset(index);
    ui->cb_freq->setToolTip(index == 12 ? tr("Unlocked mode base frequency = 13.56 MHz") : QString());
    ui->lb_freqLowValue->setText(frequencyToText(f.low));
    ui->lb_freqHighValue->setText(frequencyToText(f.high));
}
