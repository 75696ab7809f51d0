// The tool's window over fake USB sensors: opening, showing the record, writing the
// network words, refusing unusable addresses, and sensors that vanish meanwhile.

#include "layouttestutil.h"
#include "mainwindow.h"
#include "sensor.h"
#include "stringlistdlg.h"
#include "tool_test_support.h"
#include "toolmessages.h"
#include "zelmor2_base.h"
#include "zelmor_platform.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QtTest>

#include <memory>

using tooltest::configure;
using tooltest::ipv4;
using tooltest::memory;
using tooltest::wholeMemory;
using zelmortest::le32;

namespace {

// One recorded call. The kind is "warning" or "error" according to the method the window called,
// so a test can tell a question shown beforehand from a failure reported afterwards.
struct shownBox
{
    QString kind;
    QString title;
    QString text;
};

// Answers every box at once and keeps what it showed.
class scriptedMessages : public ToolMessages
{
public:
    QList<shownBox> shown;

    // Returns at once instead of running a nested event loop, so a button's click() comes back
    // with the whole command done and the checks can follow on the next line.
    void warning(QWidget *, const QString &title, const QString &text) override
    {
        shown.append({"warning", title, text});
    }
    void error(const QString &title, const QString &text) override { shown.append({"error", title, text}); }

    // Gives the titles in the order shown. Tests compare the complete list, so a surplus box fails
    // them as surely as a missing one.
    QStringList titles() const
    {
        QStringList t;
        for (const shownBox &b : shown)
            t.append(b.title);
        return t;
    }
};

// A window with scripted boxes that frees its sensor when the test ends, pass or fail.
struct toolWindow
{
    // Members are destroyed in reverse order, so messages goes before window. The destructor body
    // runs ahead of both, which is why the sensor is closed there, while the scripted boxes still
    // exist.
    MainWindow window;
    scriptedMessages messages;

    toolWindow() { window.setMessages(&messages); }
    ~toolWindow() { window.closeSensor(); }

    // Searches the window's children, nested ones included, by object name and type. A miss ends
    // the test program through qFatal, so callers use the result without a null check; renaming a
    // widget in the form must be followed here.
    template <class T> T *find(const char *name) const
    {
        T *w = window.findChild<T *>(QLatin1String(name));
        if (!w)
            qFatal("no widget %s", name);
        return w;
    }
    QLineEdit *edit(const char *name) const { return find<QLineEdit>(name); }
    QCheckBox *check(const char *name) const { return find<QCheckBox>(name); }
    QPushButton *button(const char *name) const { return find<QPushButton>(name); }
    // Reads the temporary status bar message, which is empty when none is showing. The state of
    // the USB search is a separate label, reached through usbState().
    QString status() const { return window.statusBar()->currentMessage(); }
    QLabel *usbState() const { return find<QLabel>("usbState"); }

    // Calls the slot by name through the meta-object, so its access level does not matter. The
    // direct connection runs it to its end before tick() returns, which lets a test step the
    // window without waiting for its timer.
    void tick() { QMetaObject::invokeMethod(&window, "timer_func", Qt::DirectConnection); }
    // Ticks up to five times and stops as soon as the window is connected; an already open window
    // gets no tick. More than one may be needed, because dropping a sensor and opening the next
    // take separate ticks.
    bool open()
    {
        for (int i = 0; i < 5 && !window.isConnected(); ++i)
            tick();
        return window.isConnected();
    }

    // Needs an open sensor: the DHCP box is disabled without one, and click() does nothing on a
    // disabled button. DHCP is switched off by a click, as a user would do it, so the window's own
    // handler enables the edits before they are filled.
    void setStatic(const QString &ip, const QString &mask, const QString &gateway, const QString &dns)
    {
        if (check("useDHCP")->isChecked())
            check("useDHCP")->click();
        edit("ipEdit")->setText(ip);
        edit("nmEdit")->setText(mask);
        edit("gwEdit")->setText(gateway);
        edit("dnsEdit")->setText(dns);
    }
};

// Builds the 16 bytes expected from address 0x30 on: the address at 0x30, the mask at 0x34, the
// gateway at 0x38 and the DNS server at 0x3C.
QByteArray words(quint32 ip, quint32 mask, quint32 gateway, quint32 dns)
{
    return le32(ip) + le32(mask) + le32(gateway) + le32(dns);
}

} // namespace

class tst_toolwindow : public QObject
{
    Q_OBJECT

    zelmortest::environment env;
    // The test's own hold on the sensor plugged in as ZS0001. Poking its memory or unplugging it
    // through this pointer acts on the same device the window talks to.
    fakeusb::sensor_ptr fake;

private slots:
    void initTestCase() { QVERIFY(env.setUp()); }

    void init()
    {
        fakeusb::reset();
        fake = fakeusb::plug("ZS0001");
        configure(*fake);
    }

    // Runs after the test function has returned, when its toolWindow is gone and has closed its
    // sensor, so a handle still counted here was leaked. The comparison comes last because a
    // failing QCOMPARE returns, and the bus must be reset even then.
    void cleanup()
    {
        fakeusb::reset();
        fake.reset();
        QCOMPARE(fakeusb::openHandles(), 0);
    }

    void startsWithOnlyTheNetworkPage()
    {
        // init() has plugged in a sensor. It is taken off before the window exists, so that the
        // window's timer never gets to see it.
        fakeusb::reset();
        toolWindow t;
        QCOMPARE(t.window.windowTitle(), QString("Sensor Configuration Tool"));
        auto *tabs = t.find<QTabWidget>("tabWidget");
        QCOMPARE(tabs->count(), 1);
        QCOMPARE(tabs->tabText(0), QString("Network"));
        QCOMPARE(t.find<QLabel>("lbBuild")->text(), QString("Build 49d8b81"));
        QVERIFY(!t.button("pushButton")->isEnabled());
        QVERIFY(!t.button("b_resetBootMenu")->isEnabled());
        QVERIFY(!t.check("useDHCP")->isEnabled());
        QVERIFY(!t.check("useHTTPwatchdog")->isEnabled());
        // This window is never shown, so isVisible() would be false for all its widgets.
        // isHidden() reports an explicit hide and still tells the two cases apart.
        QVERIFY(t.button("bntDunel")->isHidden());

        // No sensor on the bus: the real timer keeps searching, nothing opens, and the
        // status bar says so and where the access rule is.
        QTRY_COMPARE(t.usbState()->text(), QString("No sensor on USB (access rule: see README)"));
        // Three more timer periods give the search time to run again, so the checks below cover a
        // lasting state and not just the first result.
        QTest::qWait(3 * MainWindow::tickMs);
        QVERIFY(!t.window.isConnected());
        QVERIFY(!t.button("pushButton")->isEnabled());
        QCOMPARE(t.usbState()->text(), QString("No sensor on USB (access rule: see README)"));
        QVERIFY(!t.usbState()->isHidden());
        QVERIFY(t.usbState()->toolTip().contains("udev rule"));
    }

    // A lock file the tool cannot use is named in the status bar, not taken for a
    // sensor that another program holds.
    void unusableLockFile()
    {
        const QString lockFile = zelmor_platform::lock_file_path(usb_comm_device::lockName("ZS0001"));
        // mkdir() fails on an existing path, so this also proves that no earlier test left a lock
        // file behind.
        QVERIFY(QDir().mkdir(lockFile)); // a folder where the file should be
        toolWindow t;
        t.tick();
        QVERIFY(!t.window.isConnected());
        QCOMPARE(t.usbState()->text(), QString("The sensor's lock file cannot be used"));
        // The tooltip is the path, a colon and then a reason. The reason is left uncompared and is
        // printed if the check fails.
        QVERIFY2(t.usbState()->toolTip().startsWith(lockFile + ": "), qPrintable(t.usbState()->toolTip()));
        // With the folder gone the same window opens the sensor on a later tick; the failed
        // attempt must not stop the search.
        QVERIFY(QDir().rmdir(lockFile));
        QVERIFY(t.open());
    }

    // The rows pin how odd bytes are shown. An address word of 0 and one of all ones both count as
    // DHCP. The watchdog box is ticked for byte 1 but not for 0 or 2. An empty product appears as
    // "KX507", and a product filling its 8 bytes, "ABCDEFGH", is cut to "ABCDE".
    void showsRecordOfOpenedSensor_data()
    {
        QTest::addColumn<QByteArray>("product");
        QTest::addColumn<quint32>("ip");
        QTest::addColumn<quint8>("watchdog");
        QTest::addColumn<QString>("shownProduct");
        QTest::addColumn<bool>("dhcp");
        QTest::addColumn<bool>("watchdogChecked");
        QTest::newRow("static") << QByteArray("ZX9") << ipv4(192, 168, 1, 10) << quint8(1) << "ZX9" << false << true;
        QTest::newRow("dhcp as 0") << QByteArray("ZX9") << 0u << quint8(1) << "ZX9" << true << true;
        QTest::newRow("dhcp as all ones") << QByteArray("ZX9") << 0xFFFFFFFFu << quint8(0) << "ZX9" << true << false;
        QTest::newRow("watchdog byte 2") << QByteArray("ZX9") << ipv4(10, 1, 2, 3) << quint8(2) << "ZX9" << false << false;
        QTest::newRow("empty product") << QByteArray() << ipv4(10, 1, 2, 3) << quint8(1) << "KX507" << false << true;
        QTest::newRow("8-character product") << QByteArray("ABCDEFGH") << ipv4(10, 1, 2, 3) << quint8(1) << "ABCDE"
                                             << false << true;
    }

    void showsRecordOfOpenedSensor()
    {
        QFETCH(QByteArray, product);
        QFETCH(quint32, ip);
        QFETCH(quint8, watchdog);
        QFETCH(QString, shownProduct);
        QFETCH(bool, dhcp);
        QFETCH(bool, watchdogChecked);
        // The row's values go in before the window is made, because the form shows the record as
        // it was read when the sensor was opened. The product lies at 0x00, the watchdog byte at
        // 0x2C and the address word at 0x30.
        tooltest::pokeText(*fake, 0x00, product, 8);
        tooltest::poke(*fake, 0x30, le32(ip));
        tooltest::poke(*fake, 0x2C, QByteArray(1, char(watchdog)));

        toolWindow t;
        tooltest::logCapture log;
        QTRY_VERIFY_WITH_TIMEOUT(t.window.isConnected(), 5000); // through the window's own timer
        QVERIFY(log.lines.contains("Opening first available Sensor"));
        QVERIFY(log.lines.contains("Sensor opened."));
        QVERIFY(t.window.currentSensor());

        // Apart from the product, the values in this block do not depend on the row, so they must
        // come out the same whatever was poked above.
        QCOMPARE(t.edit("productEdit")->text(), shownProduct);
        QCOMPARE(t.edit("serialEdit")->text(), QString("0042"));
        QCOMPARE(t.edit("temperatureCoeffX")->text(), QString("-5000"));
        QCOMPARE(t.find<QComboBox>("zelmorType")->currentIndex(), 1);
        QCOMPARE(t.find<QDoubleSpinBox>("chanASpin")->value(), 1.5);
        QCOMPARE(t.find<QComboBox>("cb_freq")->currentIndex(), 3);
        QCOMPARE(t.find<QLabel>("lb_freqLowValue")->text(), QString("800 KHz"));
        QVERIFY(t.button("pushButton")->isEnabled());
        QVERIFY(t.button("b_resetBootMenu")->isEnabled());
        QVERIFY(t.check("useDHCP")->isEnabled());

        QCOMPARE(t.check("useDHCP")->isChecked(), dhcp);
        QCOMPARE(t.check("useHTTPwatchdog")->isChecked(), watchdogChecked);
        // The watchdog box stays disabled with a sensor open too: it displays the byte and cannot
        // be used to change it.
        QVERIFY(!t.check("useHTTPwatchdog")->isEnabled());
        for (const char *name : {"ipEdit", "nmEdit", "gwEdit", "dnsEdit"})
            QCOMPARE(t.edit(name)->isEnabled(), !dhcp);
        // The edits are compared in the static rows alone; with DHCP it is enough that they are
        // disabled.
        if (!dhcp) {
            QCOMPARE(t.edit("ipEdit")->text(), QHostAddress(ip).toString());
            QCOMPARE(t.edit("nmEdit")->text(), QString("255.255.255.0"));
            QCOMPARE(t.edit("gwEdit")->text(), QString("192.168.1.1"));
            QCOMPARE(t.edit("dnsEdit")->text(), QString("8.8.8.8"));
        }
    }

    void writesNetworkWords_data()
    {
        QTest::addColumn<bool>("dhcp");
        QTest::addColumn<QStringList>("typed");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("static") << false << QStringList{"10.20.30.40", "255.255.0.0", "10.20.0.1", "1.1.1.1"}
                                << words(ipv4(10, 20, 30, 40), ipv4(255, 255, 0, 0), ipv4(10, 20, 0, 1), ipv4(1, 1, 1, 1));
        // A leading zero must not turn a part into octal: "010" is ten, not eight. Blanks around
        // an address are dropped as well.
        QTest::newRow("zero-padded parts are decimal")
            << false << QStringList{"192.168.001.010", "255.255.255.000", " 192.168.1.1 ", "010.000.000.001"}
            << words(ipv4(192, 168, 1, 10), ipv4(255, 255, 255, 0), ipv4(192, 168, 1, 1), ipv4(10, 0, 0, 1));
        // With DHCP on, four zero words are written and the edits are not checked, so even "junk"
        // and an empty text raise no box.
        QTest::newRow("dhcp ignores the edits") << true << QStringList{"junk", "", "::1", "0.0.0.0"}
                                                << QByteArray(16, '\0');
    }

    void writesNetworkWords()
    {
        QFETCH(bool, dhcp);
        QFETCH(QStringList, typed);
        QFETCH(QByteArray, expected);
        toolWindow t;
        QVERIFY(t.open());
        // Taken after opening and before the write. Comparing the whole memory with this copy
        // later proves that nothing outside the 16 network bytes changed.
        const QByteArray before = wholeMemory(*fake);

        t.setStatic(typed[0], typed[1], typed[2], typed[3]);
        // setStatic() has left DHCP off, so this one click turns it on. Coming after the typing,
        // it leaves the unusable texts in the disabled edits.
        if (dhcp)
            t.check("useDHCP")->click();
        QCOMPARE(t.edit("ipEdit")->isEnabled(), !dhcp);
        t.button("pushButton")->click();

        QCOMPARE(t.messages.titles(), QStringList{"Sending Configuration"});
        QCOMPARE(t.status(), QString("Memory successfully written"));
        QByteArray image = before;
        // The expected bytes are 16 long as well, so the replacement keeps the image's size and
        // shifts nothing behind it.
        image.replace(0x30, 16, expected);
        QCOMPARE(wholeMemory(*fake), image);

        // Read back: the sensor is opened afresh and shows what was written.
        t.window.closeSensor();
        // The window is no longer connected, so open() ticks until the sensor has been read again.
        // The checks below therefore see the stored bytes and not leftovers in the edits.
        QVERIFY(t.open());
        QCOMPARE(t.check("useDHCP")->isChecked(), dhcp);
        if (!dhcp) {
            Sensor *record = t.window.currentSensor();
            QCOMPARE(words(record->getIp(), record->getNetMask(), record->getGateway(), record->getDns()), expected);
            QCOMPARE(t.edit("ipEdit")->text(), QHostAddress(record->getIp()).toString());
        }
    }

    void refusesUnusableAddresses_data()
    {
        QTest::addColumn<int>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("explained");
        const QString ip = "Ip provided is invalid";
        QTest::newRow("empty address") << 0 << "" << ip << false;
        QTest::newRow("text") << 0 << "sensor" << ip << false;
        QTest::newRow("out of range") << 0 << "192.168.1.256" << ip << false;
        QTest::newRow("IPv6") << 0 << "::1" << ip << true;
        QTest::newRow("IPv4-mapped IPv6") << 0 << "::ffff:192.168.1.10" << ip << true;
        QTest::newRow("0.0.0.0") << 0 << "0.0.0.0" << ip << true;
        QTest::newRow("255.255.255.255") << 0 << "255.255.255.255" << ip << true;
        QTest::newRow("shorthand") << 0 << "192.168.1" << ip << true;
        QTest::newRow("hexadecimal") << 0 << "0xC0.168.1.10" << ip << true;
        QTest::newRow("net mask IPv6") << 1 << "fe80::1" << "Net Mask provided is invalid" << true;
        QTest::newRow("gateway text") << 2 << "gateway" << "Gateway address provided is invalid" << false;
        QTest::newRow("dns empty") << 3 << "" << "Dns address provided is invalid" << false;
        QTest::newRow("dns shorthand") << 3 << "8.8.8" << "Dns address provided is invalid" << true;
    }

    void refusesUnusableAddresses()
    {
        QFETCH(int, field);
        QFETCH(QString, text);
        QFETCH(QString, message);
        QFETCH(bool, explained);
        toolWindow t;
        QVERIFY(t.open());
        const QByteArray before = wholeMemory(*fake);
        // Commands beginning with 'u' are the memory writes. Counting them as well as comparing
        // memory catches a write that happens to store the same bytes.
        const int writesBefore = fake->commandsStartingWith('u').size();

        QStringList typed{"10.20.30.40", "255.255.0.0", "10.20.0.1", "1.1.1.1"};
        // The other three texts stay valid, so the message can only come from the chosen field.
        typed[field] = text;
        t.setStatic(typed[0], typed[1], typed[2], typed[3]);
        t.button("pushButton")->click();

        // The order matters: the warning about sending comes first, and the addresses are judged
        // after it has been answered.
        QCOMPARE(t.messages.titles(), (QStringList{"Sending Configuration", "invalid IP"}));
        const QString shown = t.messages.shown.last().text;
        // An explained refusal is the message, a line break and a reason. The size must exceed the
        // message by more than 10, so with the break counted the reason has at least ten
        // characters. The other rows must show the bare message.
        if (explained)
            QVERIFY2(shown.startsWith(message + "\n") && shown.size() > message.size() + 10, qPrintable(shown));
        else
            QCOMPARE(shown, message);
        QCOMPARE(fake->commandsStartingWith('u').size(), writesBefore);
        QCOMPARE(wholeMemory(*fake), before);
        QCOMPARE(t.window.currentSensor()->getIp(), ipv4(192, 168, 1, 10)); // nothing copied either
        QVERIFY(t.status().isEmpty());
    }

    // The timer drops (and maybe reopens) the sensor while the first box waits for
    // the user: the command must then write nothing, through no record.
    void sensorLostWhileWarningIsOpen_data()
    {
        QTest::addColumn<bool>("replug");
        QTest::newRow("unplugged") << false;
        QTest::newRow("unplugged and plugged in again") << true;
    }

    // The button's click() blocks inside the real box. Meanwhile a driver timer, running in the
    // box's event loop, unplugs the sensor, waits until the window's own timer has noticed, plugs
    // it in again if the row says so, and then presses OK. The command resumes with its sensor
    // gone or replaced.
    void sensorLostWhileWarningIsOpen()
    {
        QFETCH(bool, replug);
        toolWindow t;
        QVERIFY(t.open());
        t.window.setMessages(nullptr); // real message boxes, real nested event loop
        t.setStatic("10.20.30.40", "255.255.0.0", "10.20.0.1", "1.1.1.1");
        const QByteArray before = wholeMemory(*fake);
        tooltest::logCapture log;

        QStringList boxes;
        // qWaitFor() below runs the event loop, so the driver fires again while its handler is
        // still waiting. Without this flag the same box would be recorded and answered a second
        // time.
        bool busy = false;
        bool lost = false;
        bool back = false;
        QTimer driver;
        driver.setInterval(10);
        connect(&driver, &QTimer::timeout, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (busy || !box)
                return;
            busy = true;
            boxes.append(box->windowTitle());
            // The sensor is lost at the first box only. A later one would merely be recorded and
            // answered, so a wrong second box fails the comparison below instead of hanging the
            // test.
            if (boxes.size() == 1) {
                fake->unplug();
                lost = QTest::qWaitFor([&] { return !t.window.isConnected(); }, 5000);
                if (replug) {
                    // The same fake returns with its memory intact, and the window's timer opens
                    // it again. A command that merely asked whether a sensor is connected would
                    // now go on and write.
                    fake->plugged = true;
                    back = QTest::qWaitFor([&] { return t.window.isConnected(); }, 5000);
                }
            }
            // Closing the box ends the nested event loop and lets the blocked click() further down
            // return.
            box->button(QMessageBox::Ok)->click();
            busy = false;
        });
        driver.start();
        t.button("pushButton")->click();
        driver.stop();

        QVERIFY(lost);
        QVERIFY(log.lines.contains("Disconnected Sensor"));
        QCOMPARE(back, replug);
        QCOMPARE(t.window.isConnected(), replug);
        QCOMPARE(boxes, QStringList{"Sending Configuration"});
        QCOMPARE(t.status(), QString("The sensor was disconnected; nothing was written"));
        // No count from before is needed, as opening a sensor sends no write command, neither the
        // first time nor after replugging.
        QVERIFY(fake->commandsStartingWith('u').isEmpty());
        QCOMPARE(wholeMemory(*fake), before);
    }

    void writeOutcome_data()
    {
        QTest::addColumn<bool>("bootMenu");
        QTest::addColumn<bool>("fails");
        QTest::newRow("send configuration") << false << false;
        QTest::newRow("send configuration fails") << false << true;
        QTest::newRow("reset boot menu") << true << false;
        QTest::newRow("reset boot menu fails") << true << true;
    }

    void writeOutcome()
    {
        QFETCH(bool, bootMenu);
        QFETCH(bool, fails);
        toolWindow t;
        QVERIFY(t.open());
        t.setStatic("10.20.30.40", "255.255.0.0", "10.20.0.1", "1.1.1.1");
        QByteArray expected = wholeMemory(*fake);
        // Resetting the boot menu fills 64 bytes from 0x3000 with 0xFF. In the failing rows
        // neither replacement is made, so memory must stay exactly as it was.
        if (!fails && bootMenu)
            expected.replace(0x3000, 64, QByteArray(64, '\xFF'));
        if (!fails && !bootMenu)
            expected.replace(0x30, 16, words(ipv4(10, 20, 30, 40), ipv4(255, 255, 0, 0), ipv4(10, 20, 0, 1), ipv4(1, 1, 1, 1)));
        // Set after the sensor was opened, so the forced result meets the button's write and not
        // the opening.
        if (fails)
            fake->writeResultOverride = -32;

        t.button(bootMenu ? "b_resetBootMenu" : "pushButton")->click();

        QCOMPARE(wholeMemory(*fake), expected);
        QCOMPARE(t.status(), fails ? QString("Failed to write memory") : QString("Memory successfully written"));
        // The boot menu reset writes without a box beforehand; sending the configuration shows its
        // warning first. A failure adds the error box at the end in both cases.
        QStringList titles = bootMenu ? QStringList() : QStringList{"Sending Configuration"};
        if (fails)
            titles.append("Error");
        QCOMPARE(t.messages.titles(), titles);
        if (fails) {
            QCOMPARE(t.messages.shown.last().kind, QString("error"));
            QCOMPARE(t.messages.shown.last().text, QString("Writing calibration data to device failed."));
        }
    }

    void unplugAndReplug()
    {
        toolWindow t;
        QVERIFY(t.open());
        tooltest::logCapture log;
        fake->unplug();
        // This tick drops the sensor and blanks the label. The next one searches the bus, finds
        // nothing and says so; the two states are checked one after the other.
        t.tick();
        QVERIFY(!t.window.isConnected());
        QVERIFY(!t.window.currentSensor());
        QVERIFY(log.lines.contains("Disconnected Sensor"));
        QCOMPARE(fakeusb::openHandles(), 0);
        for (const char *name : {"pushButton", "b_resetBootMenu"})
            QVERIFY(!t.button(name)->isEnabled());
        QVERIFY(!t.edit("productEdit")->isEnabled());
        QCOMPARE(t.usbState()->text(), QString());
        t.tick();
        QVERIFY(!t.window.isConnected());
        QVERIFY(t.usbState()->text().startsWith("No sensor on USB"));

        // Back with DHCP in its memory: the form follows.
        tooltest::poke(*fake, 0x30, le32(0));
        fake->plugged = true;
        QVERIFY(t.open());
        QCOMPARE(t.usbState()->text(), QString());
        QVERIFY(t.check("useDHCP")->isChecked());
        QVERIFY(!t.edit("ipEdit")->isEnabled());
        QVERIFY(t.button("pushButton")->isEnabled());
    }

    void chooserSwitchesSensor()
    {
        // Both sensors get the same configuration, so the second is given serial 0043 at 0x10 to
        // tell from the opened record which one is in use.
        auto second = fakeusb::plug("ZS0002");
        configure(*second);
        tooltest::pokeText(*second, 0x10, "0043", 8);
        toolWindow t;
        QVERIFY(t.open());
        QCOMPARE(t.window.currentSensor()->getSerial(), QString("0042"));

        QStringList listed;
        // Queued before the chooser is called, because that call blocks in a modal dialog; the
        // shot then fires in the dialog's event loop. If another window is active it returns
        // early, and the empty list fails the comparison below.
        QTimer::singleShot(0, [&] {
            auto *dialog = qobject_cast<StringListDlg *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            auto *list = dialog->findChild<QListWidget *>("zelmorList");
            for (int i = 0; i < list->count(); ++i)
                listed.append(list->item(i)->text());
            // Row 1 is ZS0002. Accepting the dialog also lets the blocked call return.
            list->setCurrentRow(1);
            dialog->accept();
        });
        QMetaObject::invokeMethod(&t.window, "chooseZelmor", Qt::DirectConnection);
        QCOMPARE(listed, (QStringList{"ZS0001", "ZS0002"}));
        QCOMPARE(t.find<QLabel>("selectedSerial")->text(), QString("ZS0002"));

        // One tick drops the first sensor, the next opens the chosen one.
        tooltest::logCapture log;
        QTRY_VERIFY_WITH_TIMEOUT(t.window.isConnected() && t.window.currentSensor()->getSerial() == "0043", 5000);
        QVERIFY(log.lines.contains("Disconnected Sensor"));
        QVERIFY(log.lines.contains("Opening selected Sensor"));
        std::vector<usb_device_entry> entries;
        zelmor2_base::listDevices(entries);
        QCOMPARE(int(entries.size()), 2);
        // The first sensor is free again, so the switch released it, while the second is held by
        // this window.
        QVERIFY(entries[0].available);
        QVERIFY(!entries[1].available);
    }

    // Texts carry six significant digits, so a round trip may lose some: 123456789 Hz becomes
    // "123.457 MHz" and comes back as 123457000, 211 Hz more. "Unlocked" stands for 0 Hz but is
    // read back as 13560000, and 999 Hz gives an empty text, which reads as 0.
    void frequencyTexts_data()
    {
        QTest::addColumn<quint32>("hz");
        QTest::addColumn<QString>("text");
        QTest::addColumn<quint32>("back");
        QTest::newRow("MHz") << 13560000u << "13.56 MHz" << 13560000u;
        QTest::newRow("KHz") << 1000u << "1 KHz" << 1000u;
        QTest::newRow("unlocked") << 0u << "Unlocked" << 13560000u;
        QTest::newRow("below 1 KHz") << 999u << "" << 0u;
        QTest::newRow("six digits") << 123456789u << "123.457 MHz" << 123457000u;
    }

    void frequencyTexts()
    {
        QFETCH(quint32, hz);
        QFETCH(QString, text);
        QFETCH(quint32, back);
        QCOMPARE(MainWindow::frequencyToText(hz), text);
        QCOMPARE(MainWindow::textToFrequency(text), back);
        // Text without a number and negative values give 0 too. They do not depend on the row and
        // are simply repeated with it.
        QCOMPARE(MainWindow::textToFrequency("x Hz"), 0u);
        QCOMPARE(MainWindow::textToFrequency("-5 MHz"), 0u);
    }

    // Every text has its room on a desktop, with no sensor (the status bar says why)
    // and with one open.
    void layoutFitsItsTexts_data()
    {
        QTest::addColumn<bool>("withSensor");
        QTest::newRow("no sensor") << false;
        QTest::newRow("sensor open") << true;
    }
    void layoutFitsItsTexts()
    {
        QFETCH(bool, withSensor);
        if (!withSensor)
            fakeusb::reset();
        // Made before the window and destroyed after it, so the font setting covers the window's
        // whole life.
        layouttest::desktopFont font;
        toolWindow t;
        t.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&t.window));
        // Without a sensor one tick is enough to put the reason into the status bar, so that text
        // is measured along with the others.
        if (withSensor)
            QVERIFY(t.open());
        else
            t.tick();
        QCoreApplication::processEvents();
        QVERIFY(t.window.width() <= layouttest::desktopWidth && t.window.height() <= layouttest::desktopHeight);
        // isVisible() is meaningful here because the window is on screen, unlike in the tests that
        // never show it.
        if (!withSensor)
            QVERIFY(t.usbState()->isVisible());
        // Once the layouts have settled.
        QTRY_VERIFY2(layouttest::narrowerThanTheirText(&t.window).isEmpty(),
                     qPrintable(layouttest::narrowerThanTheirText(&t.window).join(QStringLiteral("; "))));
    }

    void frequencyPage()
    {
        toolWindow t;
        auto *combo = t.find<QComboBox>("cb_freq");
        QCOMPARE(combo->count(), 13);
        QCOMPARE(combo->itemText(0), QString("350 KHz"));
        QCOMPARE(combo->itemText(12), QString("Unlocked"));
        QCOMPARE(combo->currentIndex(), 7);
        QCOMPARE(combo->currentText(), QString("13.56 MHz"));

        // Entry 12, "Unlocked", has a base frequency its text does not tell, so the tooltip gives
        // it. Choosing another entry must clear that tooltip again.
        combo->setCurrentIndex(12);
        QCOMPARE(combo->toolTip(), QString("Unlocked mode base frequency = 13.56 MHz"));
        QCOMPARE(t.find<QLabel>("lb_freqLowValue")->text(), QString("100 KHz"));
        QCOMPARE(t.find<QLabel>("lb_freqHighValue")->text(), QString("150 MHz"));
        combo->setCurrentIndex(11);
        QVERIFY(combo->toolTip().isEmpty());

        // Entry 0 sends no frequencies; any later entry puts its range into the record.
        QVERIFY(t.open());
        Sensor *record = t.window.currentSensor();
        // A copy, not a reference: the record itself is what the clicks below may change.
        const sensorfrequency read = record->frequencies;
        const QByteArray stored = memory(*fake, 0x2000, 12);
        tooltest::logCapture log;
        combo->setCurrentIndex(0);
        t.button("pushButton")->click();
        QCOMPARE(record->frequencies, read);
        for (const QString &line : log.lines)
            QVERIFY(!line.startsWith("Frequencies sent"));

        // Entry 10 has a base of 60 MHz and a range of 2 MHz to either side, hence 58000000 and
        // 62000000 in the log line.
        combo->setCurrentIndex(10);
        t.button("pushButton")->click();
        QVERIFY(log.lines.contains("Frequencies sent: Low: 58000000, Base: 60000000, High: 62000000"));
        QCOMPARE(record->frequencies.base, 60000000u);
        QCOMPARE(memory(*fake, 0x2000, 12), stored); // the record only
    }
};

QTEST_MAIN(tst_toolwindow)
#include "tst_toolwindow.moc"
