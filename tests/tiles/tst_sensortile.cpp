// The sensor tile: labels, lamp and progress following its sensor, and its
// context-menu commands against the fake sensor on loopback.
#include "SensorDialog.h"
#include "dataObjectWidget.h"
#include "reconfigureSensordialog.h"
#include "tilestestutil.h"

#include <QDoubleSpinBox>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QRegularExpression>
#include <QtTest>

using namespace tilestest;

namespace {

// The serial also names the sensor's folder below the session's base folder, so construction() and
// displayModeSwitch() build paths from it, and the remove test builds its settings key from it.
const QString serial = QStringLiteral("KX507-0001-T-001");

// A menu that nobody answers.
void noMenu(QMenu &, const QPoint &) {}

// A session store, the sensor's client and the tile on both.
struct tileFixture
{
    // Members are destroyed in reverse order, so the session folder outlives the other members.
    // The store comes from its session and is not deleted by the fixture.
    sessionFolder folder;
    corvaneData *store = nullptr;
    FakeSensor fake;
    // Deleted by the fixture's destructor. A test that deletes the sensor itself has to set this
    // pointer to null, as relaysAndNoSensor() does, or it would be deleted twice.
    arcSensor *sensor = nullptr;
    std::unique_ptr<dataObjectWidget> tile;
    boxScript boxes;
    QStringList menuSeen;

    // With false the sensor stays null and the tile is built without a client. The fake is started
    // first, because its host and port go into both the store's entry and the client.
    explicit tileFixture(bool withSensor = true)
    {
        fake.setLive(false);
        fake.start();
        store = folder.session->addSensor(serial, QStringLiteral("Chamber A"), fake.host(),
                                          QString::number(fake.port()));
        if (withSensor) {
            sensor = new arcSensor(fake.host(), fake.port());
            shortenWaits(sensor);
            // No test here waits for a time-out; a loaded machine gives none either.
            sensor->setReplyTimeoutMs(10000);
        }
        tile = std::make_unique<dataObjectWidget>(store, false, sensor);
        tile->setMenuRunner(noMenu);
        // Message boxes take their answers from the script in boxes, and other dialogs count as
        // rejected, so no test hangs in a modal dialog. Tests that want a dialog accepted install
        // their own runner. The int casts give the lambda a single return type.
        tile->setModalRunner([this](QDialog &d) {
            if (auto *box = qobject_cast<QMessageBox *>(&d))
                return boxes.run(*box);
            return int(QDialog::Rejected);
        });
    }
    ~tileFixture()
    {
        // The tile goes first because it works on the sensor, and because its modal runner refers
        // to this fixture. For a fixture without a sensor the delete that follows does nothing.
        tile.reset();
        delete sensor;
    }
    // Finds a widget by its object name in the form. The result is null when the name or type does
    // not match, and callers dereference it unchecked, so a renamed widget crashes the test
    // instead of failing a comparison.
    template <typename T>
    T *child(const char *name) { return tile->findChild<T *>(QLatin1String(name)); }
    QString lamp() { return child<QLabel>("status")->styleSheet(); }
    // Runs the slot that refreshes the lamp at once and by name, so a test need not wait for the
    // tile's timer. Tile and test share a thread, so the call has finished when tick() returns.
    void tick() { QMetaObject::invokeMethod(tile.get(), "lazyLoadConnectionStatus"); }
    // Needs a fixture built with a sensor. The wait keeps the event loop running, which the client
    // and the fake on loopback both need, and gives up after 5 seconds with false.
    bool connectSensor()
    {
        sensor->connectToSensor();
        return QTest::qWaitFor([this]() { return sensor->isConnected(); }, 5000);
    }
    // Opens the context menu and triggers the entry with that text (in the
    // menu or its submenu); returns false when there is none or it is disabled.
    bool choose(const QString &text)
    {
        bool done = false;
        // The runner takes the place of showing the menu, so the entry is triggered while
        // contextMenu() is still running. Anything the entry opens, such as a dialog, also runs
        // before choose() returns.
        tile->setMenuRunner([&](QMenu &menu, const QPoint &) {
            QList<QAction *> all = menu.actions();
            // One level of submenus is searched. Their entries are appended after the top-level
            // ones, so a top-level entry wins over a submenu entry with the same text.
            for (QAction *a : menu.actions()) {
                if (a->menu())
                    all << a->menu()->actions();
            }
            for (QAction *a : all) {
                if (a->text() == text && a->isEnabled() && a->isVisible()) {
                    a->trigger();
                    done = true;
                    return;
                }
            }
        });
        tile->contextMenu(QPoint(1, 1));
        // The runner above refers to locals of this call. Putting noMenu back keeps a later menu
        // from using them after they are gone.
        tile->setMenuRunner(noMenu);
        return done;
    }
    // Counts what the fake has received so far. Requests arrive through the event loop, so callers
    // poll for an expected count, or wait a while before checking that nothing more came.
    int posts(const QString &path) { return requestsTo(fake, "POST", path).size(); }
};

// Counts the style changes of a widget while it lives.
struct styleChanges : QObject
{
    explicit styleChanges(QWidget *w) : watched(w) { w->installEventFilter(this); }
    ~styleChanges() override
    {
        // The pointer turns null if the widget is deleted first, so the filter is removed only
        // from a widget that still exists.
        if (watched)
            watched->removeEventFilter(this);
    }
    bool eventFilter(QObject *, QEvent *e) override
    {
        count += e->type() == QEvent::StyleChange ? 1 : 0;
        // Returning false passes the event on, so the watched widget behaves as it would without
        // the counter.
        return false;
    }
    QPointer<QWidget> watched;
    int count = 0;
};

// Gives the complete style sheet, as the tests compare it literally: light_on.png becomes "image:
// url(:/images/Images/light_on.png);".
QString lampOf(const char *image)
{
    return QStringLiteral("image: url(:/images/Images/%1);").arg(QLatin1String(image));
}

// The frequency is in hertz, 13560000 being 13.56 MHz. The defaults are filled in first, so that
// the name and frequency set afterwards stand.
Recipe oneStepRecipe(const QString &name, int frequency = 13560000)
{
    Recipe r;
    r.setDefault(1);
    r.setName(name);
    r.setFrequency(0, frequency);
    return r;
}

// The state of the context menu's entries, by text.
struct menuEntry
{
    bool enabled = false;
    bool visible = false;
    bool checked = false;
};

// Reads the menu without triggering anything. Of the submenus only "Load" goes into the map; their
// other entries, separators aside, are taken as recent recipes and appended to recent in menu
// order. Looking up a missing text with value() gives an entry with all flags false, so a check
// that something is disabled also passes when it is absent; use contains() where that matters.
QMap<QString, menuEntry> menuOf(dataObjectWidget &tile, QStringList *recent = nullptr)
{
    QMap<QString, menuEntry> out;
    tile.setMenuRunner([&](QMenu &menu, const QPoint &) {
        for (QAction *a : menu.actions()) {
            if (a->isSeparator())
                continue;
            out.insert(a->text(), {a->isEnabled(), a->isVisible(), a->isChecked()});
            if (!a->menu())
                continue;
            for (QAction *s : a->menu()->actions()) {
                if (s->text() == QLatin1String("Load"))
                    out.insert(s->text(), {s->isEnabled(), s->isVisible(), s->isChecked()});
                else if (!s->isSeparator() && recent)
                    *recent << s->text();
            }
        }
    });
    tile.contextMenu(QPoint(0, 0));
    tile.setMenuRunner(noMenu);
    return out;
}

} // namespace

// Qt Test runs the private slots in the order declared. initTestCase() runs once, init() before
// each test and each data row, and a slot ending in _data supplies the rows for the test of the
// same name.
class tst_sensortile : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void construction();
    void frequencyLabel_data();
    void frequencyLabel();
    void recipeLabel_data();
    void recipeLabel();
    void progress_data();
    void progress();
    void skippedItemsShown();
    void lampFollowsState();
    void colourAndDisplayButton();
    void relaysAndNoSensor();
    void menuStates_data();
    void menuStates();
    void displayModeSwitch();
    void configureSendsAndCaches();
    void configureCancelled();
    void settingsRecoveredAfterLoss();
    void loadRecipesAndRecentList();
    void recentEntries();
    void uploadDuringRunAsks();
    void removeSensorDeferred();

private:
    // Shared by all tests of the run and removed from disk together with the test object. What one
    // test writes to the settings would reach the next, hence the clearing in init().
    QTemporaryDir settingsDir;
};

void tst_sensortile::initTestCase()
{
    isolateSettings(settingsDir.path(), "tst_sensortile");
}

// Resetting the file dialog matters as much as the settings: the functions that tests install
// refer to their local lists, which no longer exist once the test has returned.
void tst_sensortile::init()
{
    clearSettings();
    Recipe::setOpenFileDialog(nullptr);
}

void tst_sensortile::construction()
{
    tileFixture f;
    QCOMPARE(f.tile->getSensorId(), serial);
    QCOMPARE(f.child<QLabel>("chamberId")->text(), QStringLiteral("Chamber A"));
    // Before any configuration or recipe is reported the label reads "13MHz", without a space. The
    // texts set later have one, so the two cases can be told apart.
    QCOMPARE(f.child<QLabel>("opFreqLbl")->text(), QStringLiteral("13MHz"));
    QCOMPARE(f.child<QLabel>("lb_currentRecipe")->text(), QStringLiteral("Current Active Recipe"));
    QCOMPARE(f.lamp(), lampOf("light_off.png"));
    QCOMPARE(f.child<QProgressBar>("progressBar")->value(), 0);
    QVERIFY(f.tile->isDisplayButtonChecked());
    // State 3 is the disconnected state. The tests use 0 for a lost connection, 1 for connected
    // and 2 for downloading.
    QCOMPARE(f.tile->getConnectionState(), 3);
    QVERIFY(!f.tile->isSensorConnected());
    QVERIFY(f.tile->isSelectedForExport());
    QCOMPARE(f.tile->getIP(), f.fake.host());
    QCOMPARE(f.tile->getData(), static_cast<abstractCorvaneData *>(f.store));
    // The store records into a real sensor folder of the session.
    QVERIFY(QFileInfo(f.store->getFolder()).isDir());
    // Canonical paths resolve symbolic links, so a temporary folder reached through a link still
    // compares equal. Both would be empty for folders that do not exist, which is why the isDir()
    // check comes first.
    QCOMPARE(QDir(f.store->getFolder()).canonicalPath(),
             QDir(f.folder.base + QLatin1Char('/') + serial).canonicalPath());
    QCOMPARE(f.tile->contextMenuPolicy(), Qt::CustomContextMenu);

    // A tile made while the session shows reanalysis results marks that display.
    dataObjectWidget reanalysis(f.store, true, nullptr);
    reanalysis.setMenuRunner(noMenu);
    QVERIFY(menuOf(reanalysis).value(QStringLiteral("Reanalysis Display")).checked);
    QVERIFY(!menuOf(reanalysis).value(QStringLiteral("Original Data Display")).checked);
}

// The label shows megahertz with six significant digits and no trailing zeros: 13561234 Hz is
// 13.561234 MHz and is shown as 13.5612, while 2000000 Hz is shown as plain 2.
void tst_sensortile::frequencyLabel_data()
{
    QTest::addColumn<int>("hz");
    QTest::addColumn<QString>("text");
    QTest::newRow("13.56 MHz") << 13560000 << "13.56 MHz";
    QTest::newRow("2 MHz") << 2000000 << "2 MHz";
    QTest::newRow("six digits") << 13561234 << "13.5612 MHz";
}

void tst_sensortile::frequencyLabel()
{
    QFETCH(int, hz);
    QFETCH(QString, text);
    tileFixture f;
    // Through the configuration the sensor reported: its lower frequency limit.
    sensorConfiguration c;
    // The store's configuration is read first so that the remaining fields keep their values when
    // it is written back.
    f.store->getConfiguration(c, 0);
    c.frequencyLimit[0] = hz;
    // The upper limit lies 1 MHz above the lower one, so a label taken from the wrong limit would
    // read 14.56 MHz instead of 13.56 MHz in the first row.
    c.frequencyLimit[1] = hz + 1000000;
    f.store->setConfiguration(c, 0);
    // The signal is emitted by hand, without a connection. The slots run within the emit, so the
    // label can be checked on the next line.
    emit f.sensor->configUpdated();
    QCOMPARE(f.child<QLabel>("opFreqLbl")->text(), text);
}

// Names of 20 characters or more are cut to 20 and get three dots. Exactly 20 characters get the
// dots too, although nothing is cut off; 19 are shown as they are.
void tst_sensortile::recipeLabel_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shown");
    QTest::newRow("19 characters") << QString(19, 'a') << QString(19, 'a');
    QTest::newRow("20 characters") << QString(20, 'b') << QString(20, 'b') + "...";
    QTest::newRow("25 characters") << QString(20, 'c') + "ddddd" << QString(20, 'c') + "...";
    QTest::newRow("empty store recipe") << QString() << "DefaultRecipe";
}

void tst_sensortile::recipeLabel()
{
    QFETCH(QString, name);
    QFETCH(QString, shown);
    tileFixture f;
    // An empty name leaves the store untouched, so the row sees the recipe a new store starts
    // with, DefaultRecipe.
    if (!name.isEmpty())
        f.store->setRecipe(oneStepRecipe(name, 13000000), false);
    emit f.sensor->recipeUpdated();
    QCOMPARE(f.child<QLabel>("lb_currentRecipe")->text(), shown);
    Recipe inStore;
    QVERIFY(f.store->getRecipe(inStore));
    QCOMPARE(inStore.name(), name.isEmpty() ? QStringLiteral("DefaultRecipe") : name);
    // The recipe update also sets the frequency label from the first step. For the 13000000 Hz
    // used here that is "13 MHz", which differs from the initial "13MHz" by the space.
    QCOMPARE(f.child<QLabel>("opFreqLbl")->text(),
             QString::number(inStore.frequency(0) / 1e6, 'g', 6) + QStringLiteral(" MHz"));
}

// The numbers are samples fetched, samples in total, events fetched, events in total. Once events
// have been fetched the bar follows them: 2 of 8 gives 25, whatever the samples say. Otherwise it
// follows the samples, and 2 of 3 is cut to 66. A finished download puts the bar back to 0.
void tst_sensortile::progress_data()
{
    QTest::addColumn<QVector<int>>("status");
    QTest::addColumn<int>("value");
    QTest::newRow("sample share") << QVector<int>{10, 100, 0, 5} << 10;
    QTest::newRow("event share") << QVector<int>{10, 4, 2, 8} << 25;
    QTest::newRow("all fetched") << QVector<int>{100, 100, 5, 5} << 0;
    QTest::newRow("nothing fetched") << QVector<int>{0, 50, 0, 0} << 0;
    QTest::newRow("truncated") << QVector<int>{2, 3, 0, 0} << 66;
    // No share over a total of 0: the bar keeps its value.
    QTest::newRow("events over zero") << QVector<int>{3, 0, 2, 0} << 42;
    QTest::newRow("events only over zero") << QVector<int>{0, 0, 5, 0} << 42;
    QTest::newRow("negative totals") << QVector<int>{5, -1, 0, -3} << 42;
}

void tst_sensortile::progress()
{
    QFETCH(QVector<int>, status);
    QFETCH(int, value);
    tileFixture f;
    // No share in the rows comes to 42, so a bar still at 42 was left alone and one at 0 was set
    // to 0. The tool tip is expected to show the numbers in both cases.
    f.child<QProgressBar>("progressBar")->setValue(42);
    emit f.sensor->downloadStatus(status[0], status[1], status[2], status[3]);
    QCOMPARE(f.child<QProgressBar>("progressBar")->value(), value);
    QCOMPARE(f.tile->toolTip(), QStringLiteral("%1/%2 Samples\n%3/%4 Events")
                                    .arg(status[0]).arg(status[1]).arg(status[2]).arg(status[3]));
}

void tst_sensortile::skippedItemsShown()
{
    // An event that stays unreadable is asked for again, then skipped by the
    // sensor's client; the tile tells so meanwhile, and then how many were
    // skipped, after its download progress.
    tileFixture f;
    f.sensor->setReconnectDelayMs(20);
    f.sensor->setUnreadableAllowance(3, 20, 0);
    QStringList tips;
    // Directly connected slots run in the order they were connected. The tile was built with the
    // sensor before this line, so the tool tip is read after the tile has had its turn.
    QObject::connect(f.sensor, &arcSensor::retryingItem, f.tile.get(), [&]() { tips << f.tile->toolTip(); });
    f.fake.setEventPattern(10, 5);
    f.fake.addSamples(30);
    // The ampersand ends the index, so the text fits a request for event 1 but does not occur in
    // one for event 10 or above.
    f.fake.injectFault(FakeSensor::Truncated, QStringLiteral("events.cgi?index=1&"), 1000000);
    QVERIFY(f.connectSensor());
    QVERIFY(f.sensor->setDataStore(f.store));
    // All 30 samples have to be acknowledged in spite of the unreadable event, which shows that
    // skipping it lets the download go on to its end.
    QTRY_COMPARE_WITH_TIMEOUT(f.fake.acknowledgedSamples().size(), 30, 10000);
    QCOMPARE(f.sensor->getSkippedEvents(), 1);
    const QString tip = f.tile->toolTip();
    // (The samples before the unreadable event are acknowledged first.)
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d+/\\d+ Samples\n")).match(tip).hasMatch(), qPrintable(tip));
    QVERIFY2(tip.endsWith(QStringLiteral(" Events\nSkipped as unreadable: 0 samples, 1 events")), qPrintable(tip));
    // The message for the second try must have been shown exactly once. All recorded tips are
    // printed if it was not.
    QVERIFY2(tips.filter(QStringLiteral(" Events\nRetrying unreadable event 1 (2 tries)")).size() == 1,
             qPrintable(tips.join('|')));
}

// States reach the tile as signals, and each lamp check follows a tick or a wait for the timer.
// Between emit and tick the event loop does not run, so the tile's timer cannot slip in an extra
// tick and upset the blinking order.
void tst_sensortile::lampFollowsState()
{
    tileFixture f;
    // Set by hand so that the change to not connected, made by the lost state, can be seen.
    f.store->setConnected(true);
    emit f.sensor->stateChange(0);
    QVERIFY(!f.store->isConnected());
    f.tick();
    QCOMPARE(f.lamp(), lampOf("light_error.png"));

    // Downloading blinks, starting with off after any other image.
    emit f.sensor->stateChange(2);
    QVERIFY(f.tile->isSensorConnected());
    QStringList blink;
    for (int i = 0; i < 3; ++i) {
        f.tick();
        blink << f.lamp();
    }
    QCOMPARE(blink, (QStringList{lampOf("light_off.png"), lampOf("light_on.png"), lampOf("light_off.png")}));

    emit f.sensor->stateChange(1);
    QVERIFY(f.store->isConnected());
    f.tick();
    QCOMPARE(f.lamp(), lampOf("light_on.png"));
    // A lamp that stays as it is is not styled again at every tick (a shown
    // label is polished again by every style sheet set).
    f.tile->show();
    // Attached after show(), so the style changes caused by showing the tile are not counted. The
    // count must stay 0 over two ticks in the same state and rise once the image changes.
    styleChanges restyled(f.child<QLabel>("status"));
    f.tick();
    f.tick();
    QCOMPARE(restyled.count, 0);
    QCOMPARE(f.lamp(), lampOf("light_on.png"));
    emit f.sensor->stateChange(2);
    f.tick();
    QCOMPARE(f.lamp(), lampOf("light_off.png"));
    QVERIFY(restyled.count > 0);
    emit f.sensor->stateChange(1);
    f.tick();
    QCOMPARE(f.lamp(), lampOf("light_on.png"));

    // The timer drives the lamp by itself.
    emit f.sensor->stateChange(0);
    // This wait runs the event loop, so here the tile's own timer has to fire; no tick is made by
    // hand.
    QTRY_COMPARE_WITH_TIMEOUT(f.lamp(), lampOf("light_error.png"), 5000);

    // A state outside 0..3 disconnects.
    emit f.sensor->stateChange(1);
    // The bar gets a value first so that its reset to 0 by the unknown state shows.
    f.child<QProgressBar>("progressBar")->setValue(30);
    // The capture has to exist before the signal is emitted, as the message is logged during the
    // emit.
    logCapture log;
    emit f.sensor->stateChange(9);
    QVERIFY(log.contains(QStringLiteral("9 ::CALLING BAD STATE")));
    QCOMPARE(f.tile->getConnectionState(), 3);
    QVERIFY(!f.store->isConnected());
    QCOMPARE(f.child<QProgressBar>("progressBar")->value(), 0);
    f.tick();
    QCOMPARE(f.lamp(), lampOf("light_off.png"));
}

void tst_sensortile::colourAndDisplayButton()
{
    tileFixture f;
    auto *button = f.child<QPushButton>("enableDisplay");
    // The colour is passed in upper case and comes back in the style sheet in lower case. The
    // comparison is literal, so the order and spacing of the properties count as well.
    const QString colored = QStringLiteral(
        "color: white; background-color: #ac0300; border-style: outset; border-width: 2px; border-color: grey;");
    f.tile->setColor(QColor(QStringLiteral("#AC0300")));
    QCOMPARE(button->styleSheet(), colored);
    QCOMPARE(f.tile->getColor(), QColor(QStringLiteral("#AC0300")));

    QSignalSpy display(f.tile.get(), SIGNAL(enableDisplay(bool)));
    // The button starts checked, so one click switches the display off, turns the button white and
    // sends the signal with false.
    button->click();
    QVERIFY(!f.tile->isDisplayButtonChecked());
    QCOMPARE(button->styleSheet(), QStringLiteral("color: black; background-color: white; border-style: outset; "
                                                  "border-width: 2px; border-color: grey;"));
    QCOMPARE(display.count(), 1);
    QCOMPARE(display.last().first().toBool(), false);

    // The colour is applied whatever the button's state; a left double click
    // applies and announces the unchanged state again.
    f.tile->setColor(QColor(QStringLiteral("#AC0300")));
    QCOMPARE(button->styleSheet(), colored);
    QTest::mouseDClick(f.tile.get(), Qt::LeftButton);
    QCOMPARE(display.count(), 2);
    QCOMPARE(display.last().first().toBool(), false);
    QVERIFY(!f.tile->isDisplayButtonChecked());
    // The right button must do nothing: the count stays at the 2 reached by the click and the left
    // double click.
    QTest::mouseDClick(f.tile.get(), Qt::RightButton);
    QCOMPARE(display.count(), 2);
}

void tst_sensortile::relaysAndNoSensor()
{
    {
        tileFixture f;
        QSignalSpy update(f.tile.get(), SIGNAL(updateDisplay(qulonglong)));
        // The time stamp is in microseconds and needs more than 32 bits, so a relay that narrowed
        // it would fail the comparison.
        emit f.sensor->dataUpdated(1700000000000000ULL);
        QCOMPARE(update.count(), 1);
        QCOMPARE(update.first().first().toULongLong(), 1700000000000000ULL);

        const QVector<eventType> filter{eventType(0), eventType(3)};
        // Despite its name this slot takes a filter and stores it; getExportFilter() reads it
        // back.
        QMetaObject::invokeMethod(f.tile.get(), "getFilter", Q_ARG(QVector<eventType>, filter));
        QCOMPARE(f.tile->getExportFilter(), filter);
        f.tile->deselectForExport();
        QVERIFY(!f.tile->isSelectedForExport());

        // The snapshot trigger reaches the sensor.
        QVERIFY(f.connectSensor());
        QVERIFY(f.tile->triggerSnapshot());
        QTRY_COMPARE_WITH_TIMEOUT(f.fake.lastTriggerBody(), QByteArray("{\r\n\"trigger\":\"SNAP\"\r\n}"), 5000);

        // Disconnecting closes the client.
        f.tile->disconnectSensor();
        // Checked without waiting, so both the client and the tile's state must have changed by
        // the time disconnectSensor() returns.
        QVERIFY(!f.sensor->isConnected());
        QCOMPARE(f.tile->getConnectionState(), 3);

        // The registry may free the sensor before the tile goes.
        delete f.sensor;
        // Keeps the fixture's destructor from deleting the sensor a second time. The tile must
        // have noticed the deletion by itself: it reports no sensor, an empty address and a
        // refused trigger.
        f.sensor = nullptr;
        QVERIFY(!f.tile->getSensor());
        QCOMPARE(f.tile->getIP(), QString());
        QVERIFY(!f.tile->triggerSnapshot());
    }
    // The same calls on a tile that was never given a sensor. They must do nothing, and the lamp
    // stays off. Clearing the data is still offered, since it concerns the store and not the
    // connection.
    tileFixture f(false);
    QVERIFY(!f.tile->triggerSnapshot());
    f.tile->disconnectSensor();
    f.tick();
    QCOMPARE(f.lamp(), lampOf("light_off.png"));
    QVERIFY(!f.choose(QStringLiteral("Configure...")));
    logCapture log;
    QVERIFY(f.choose(QStringLiteral("Clear Incoming Data")));
    QVERIFY(log.contains(QStringLiteral("data clear")));
}

// The last row separates the two sources the menu uses. The connection entry follows the client,
// which is still connected, while "Configure..." follows the tile's own state and is disabled at
// 0. Removing is offered in the disconnected row alone.
void tst_sensortile::menuStates_data()
{
    QTest::addColumn<bool>("connected");
    QTest::addColumn<int>("tileState");
    QTest::addColumn<QString>("connectionEntry");
    QTest::addColumn<bool>("configure");
    QTest::addColumn<bool>("remove");
    QTest::newRow("disconnected") << false << 3 << "Reconnect Sensor..." << false << true;
    QTest::newRow("connected") << true << 1 << "Disconnect from sensor" << true << false;
    QTest::newRow("downloading") << true << 2 << "Disconnect from sensor" << true << false;
    QTest::newRow("client connected, tile told lost") << true << 0 << "Disconnect from sensor" << false << false;
}

void tst_sensortile::menuStates()
{
    QFETCH(bool, connected);
    QFETCH(int, tileState);
    QFETCH(QString, connectionEntry);
    QFETCH(bool, configure);
    QFETCH(bool, remove);
    tileFixture f;
    if (connected)
        QVERIFY(f.connectSensor());
    // Set after connecting, so that it replaces whatever state the tile took from the client's
    // signals and the row decides.
    f.tile->setConnectionState(tileState);

    QMap<QString, menuEntry> menu = menuOf(*f.tile);
    QVERIFY(menu.contains(connectionEntry));
    QCOMPARE(menu.contains(QStringLiteral("Reconnect Sensor...")), !connected);
    QCOMPARE(menu.contains(QStringLiteral("Disconnect from sensor")), connected);
    QCOMPARE(menu.value(QStringLiteral("Configure...")).enabled, configure);
    QCOMPARE(menu.value(QStringLiteral("Load")).enabled, configure);
    QCOMPARE(menu.value(QStringLiteral("Remove sensor")).enabled, remove);
    QVERIFY(menu.contains(QStringLiteral("Select Active Recipe")));
    // The store is new and holds neither events nor reanalysis results, so these entries are
    // disabled in every row.
    QVERIFY(!menu.value(QStringLiteral("Reanalyse Event Data")).enabled);
    QVERIFY(!menu.value(QStringLiteral("Reanalysis Display")).enabled);
    QVERIFY(!menu.value(QStringLiteral("Original Data Display")).enabled);
    QVERIFY(menu.value(QStringLiteral("Original Data Display")).checked);
    QVERIFY(menu.value(QStringLiteral("Clear Incoming Data")).enabled);
    QVERIFY(!menu.value(QStringLiteral("Import Ext Data...")).visible);

    // The key sequence I, T shows the hidden entry in later menus.
    QMetaObject::invokeMethod(f.tile.get(), "makeImportExtDataVisible");
    QVERIFY(menuOf(*f.tile).value(QStringLiteral("Import Ext Data...")).visible);

    if (connected) {
        QVERIFY(f.choose(QStringLiteral("Disconnect from sensor")));
        QVERIFY(!f.sensor->isConnected());
        QCOMPARE(f.tile->getConnectionState(), 3);
    } else {
        // Without a connection the tile does not reconnect by itself here: it sends one request
        // carrying its serial and leaves the rest to the receiver.
        QSignalSpy request(f.tile.get(), SIGNAL(sensorReconnectionRequest(QString)));
        QVERIFY(f.choose(QStringLiteral("Reconnect Sensor...")));
        QCOMPARE(request.count(), 1);
        QCOMPARE(request.first().first().toString(), serial);
    }
}

// With reanalysis results in the store, both display entries are offered and
// switch the session between the results and the recorded data.
void tst_sensortile::displayModeSwitch()
{
    tileFixture f(false);
    // The fixture does not link tile and session. Without this connection the menu entry would
    // send its signal and the session would stay in its mode.
    QObject::connect(f.tile.get(), SIGNAL(setReanalysisFile(QString)), f.folder.session.get(),
                     SLOT(switchSavedDataViewMode(QString)));
    QSignalSpy redraw(f.tile.get(), SIGNAL(enableDisplay(bool)));
    QVector<DataTransaction> samples;
    // 100 samples at steps of 100000 microseconds, so 9.9 seconds in all, with the third value
    // dropping from 100 to 0 halfway to give the reanalysis a change to work on.
    for (int i = 0; i < 100; ++i)
        samples << DataTransaction(1700000000000000ULL + quint64(i) * 100000, 13560000.0,
                                   i < 50 ? 100.0 : 0.0, 1.0, -0.5);
    QVERIFY(f.store->addData(samples));
    sensorConfiguration settings;
    settings.setDefaults();
    f.store->reanalyseWithConfiguration(&settings);
    QVERIFY(f.store->saveReanalysisFile(settings, f.folder.base, QLatin1Char('/') + serial + QLatin1Char('/')));

    QMap<QString, menuEntry> menu = menuOf(*f.tile);
    QVERIFY(menu.value(QStringLiteral("Reanalysis Display")).enabled);
    QVERIFY(menu.value(QStringLiteral("Original Data Display")).enabled);
    QVERIFY(menu.value(QStringLiteral("Reanalysis Display")).checked); // what the store shows

    QVERIFY(f.choose(QStringLiteral("Original Data Display")));
    QVERIFY(!f.folder.session->isReanalysisModeActive());
    QVERIFY(!f.store->isShowingReanalysis());
    QVERIFY(menuOf(*f.tile).value(QStringLiteral("Original Data Display")).checked);
    // Each switch must ask for exactly one redraw. Reading the menu with menuOf() triggers nothing
    // and so does not add to the count.
    QCOMPARE(redraw.size(), 1);

    QVERIFY(f.choose(QStringLiteral("Reanalysis Display")));
    QVERIFY(f.folder.session->isReanalysisModeActive());
    QVERIFY(f.store->isShowingReanalysis());
    QFile index(f.folder.index);
    QVERIFY(index.open(QIODevice::ReadOnly));
    // The switch is also written to the session's index file, where the sensor's line then names
    // the reanalysis file after the recorded data.
    QVERIFY(index.readAll().contains(";index.dat;reanalysis.dat\n"));
    QCOMPARE(redraw.size(), 2);
}

void tst_sensortile::configureSendsAndCaches()
{
    tileFixture f;
    QVERIFY(f.connectSensor());
    // Makes sure that "Configure..." is enabled, whatever state the tile has taken from the
    // client's signals so far.
    f.tile->setConnectionState(1);
    QString title;
    QWidget *parent = nullptr;
    // Plays the user: it changes three fields and accepts. Title and parent are noted here and
    // checked afterwards, as the dialog may be gone by then; the parent is the tile, which still
    // exists.
    f.tile->setModalRunner([&](QDialog &d) {
        auto *dialog = qobject_cast<reconfigureSensordialog *>(&d);
        if (!dialog)
            return int(QDialog::Rejected);
        title = dialog->windowTitle();
        parent = dialog->parentWidget();
        dialog->findChild<QSpinBox *>(QStringLiteral("sb_refreshRate"))->setValue(200);
        dialog->findChild<QDoubleSpinBox *>(QStringLiteral("sb_signalBaseThreshold"))->setValue(12.5);
        dialog->findChild<QSpinBox *>(QStringLiteral("sb_eventPoints"))->setValue(3000);
        return int(QDialog::Accepted);
    });
    QVERIFY(f.choose(QStringLiteral("Configure...")));
    QCOMPARE(title, QStringLiteral("Configure Sensor"));
    QCOMPARE(parent, static_cast<QWidget *>(f.tile.get()));
    QVERIFY(f.tile->isConfiguredByUser());

    QTRY_COMPARE_WITH_TIMEOUT(f.posts("service/config.cgi"), 1, 5000);
    const QJsonObject sent = jsonOf(requestsTo(f.fake, "POST", "service/config.cgi").first().body);
    QCOMPARE(sent.value("refresh_rate").toInt(), 200);
    QCOMPARE(sent.value("event_points").toInt(), 3000);
    // The dialog's threshold is divided by the voltage factor before it is sent: 12.5 / 0.02 =
    // 625. The cache below keeps the 12.5 that was entered.
    QCOMPARE(sent.value("signal_base_threshold").toDouble(), 12.5 / 0.02);
    // Factors left as shown keep their full value.
    QCOMPARE(sent.value("current_factor").toDouble(), 0.000159);
    QCOMPARE(sent.value("voltage_factor").toDouble(), 0.02);

    // The cache is grouped by the sensor's host, without the port.
    const QString group = QStringLiteral("configurationCache/") + f.fake.host() + QLatin1Char('/');
    QCOMPARE(setting(group + "Refresh Rate").toInt(), 200);
    QCOMPARE(setting(group + "Signal Threshold").toDouble(), 12.5);
    QCOMPARE(setting(group + "Event Points").toInt(), 3000);
    QCOMPARE(setting(group + "Voltage Factor").toDouble(), 0.02);
    QCOMPARE(setting(group + "Current Factor").toDouble(), 0.000159);
}

void tst_sensortile::configureCancelled()
{
    tileFixture f;
    QVERIFY(f.connectSensor());
    f.tile->setConnectionState(1);
    int runs = 0;
    f.tile->setModalRunner([&](QDialog &) {
        ++runs;
        return int(QDialog::Rejected);
    });
    QVERIFY(f.choose(QStringLiteral("Configure...")));
    // Shows that the dialog was really opened, so that the missing request below comes from the
    // cancelling and not from a menu entry without effect.
    QCOMPARE(runs, 1);
    QVERIFY(!f.tile->isConfiguredByUser());
    // That nothing is sent cannot be polled for. The wait runs the event loop long enough for an
    // unwanted request to reach the fake before the count is taken.
    QTest::qWait(200);
    QCOMPARE(f.posts("service/config.cgi"), 0);
    QVERIFY(!QSettings().childGroups().contains(QStringLiteral("configurationCache")));
}

// The path is: configure once to fill the cache, report a loss, then report the connection again.
// The loss marks the recovery as pending, and the next connected state sends the cached values and
// uses the mark up, so a further connected state sends nothing.
void tst_sensortile::settingsRecoveredAfterLoss()
{
    tileFixture f;
    QVERIFY(f.connectSensor());
    f.tile->setConnectionState(1);
    f.tile->setModalRunner([](QDialog &d) {
        d.findChild<QSpinBox *>(QStringLiteral("sb_refreshRate"))->setValue(300);
        d.findChild<QDoubleSpinBox *>(QStringLiteral("sb_voltageFactor"))->setValue(0.5);
        return int(QDialog::Accepted);
    });
    QVERIFY(f.choose(QStringLiteral("Configure...")));
    QTRY_COMPARE_WITH_TIMEOUT(f.posts("service/config.cgi"), 1, 5000);

    // A connection without a loss before it sends nothing.
    emit f.sensor->stateChange(1);
    QVERIFY(!f.tile->isSettingsRecoveryPending());

    // Lost, then found: the cached values once. A key missing from the cache
    // keeps the store's value.
    QSettings().remove(QStringLiteral("configurationCache/") + f.fake.host() + QStringLiteral("/Voltage Factor"));
    logCapture log;
    emit f.sensor->stateChange(0);
    QVERIFY(f.tile->isSettingsRecoveryPending());
    emit f.sensor->stateChange(1);
    QVERIFY(log.contains(QStringLiteral(" === Settings Recovered ===========================")));
    QTRY_COMPARE_WITH_TIMEOUT(f.posts("service/config.cgi"), 2, 5000);
    const QJsonObject sent = jsonOf(requestsTo(f.fake, "POST", "service/config.cgi").last().body);
    QCOMPARE(sent.value("refresh_rate").toInt(), 300);
    sensorConfiguration inStore;
    f.store->getConfiguration(inStore, 0);
    QCOMPARE(sent.value("voltage_factor").toDouble(), inStore.voltageFactor);
    // A key missing from the JSON reads as 0. Without this check the comparison above would also
    // pass if the factor were neither sent nor stored.
    QVERIFY(inStore.voltageFactor > 0);

    emit f.sensor->stateChange(1);
    QTest::qWait(200);
    QCOMPARE(f.posts("service/config.cgi"), 2);
}

void tst_sensortile::loadRecipesAndRecentList()
{
    tileFixture f;
    const QString recipes = f.folder.base + QStringLiteral("/Recipes");
    QVERIFY(QDir().mkpath(recipes));
    // saveToFile() gets the path without an extension, while the picks below name the files with
    // ".recipe".
    for (int i = 1; i <= 6; ++i)
        QVERIFY(oneStepRecipe(QStringLiteral("R%1").arg(i)).saveToFile(recipes + QStringLiteral("/R%1").arg(i)));
    QVERIFY(writeJson(recipes + QStringLiteral("/empty.recipe"), "{}"));
    setSetting("Corvane/currentSessionPath", f.folder.index);

    QStringList startFolders;
    QStringList picks;
    // Takes the place of the file dialog: it notes the folder it was asked to start in and hands
    // out the next pick. An empty string, returned when no picks are left, counts as cancelled.
    Recipe::setOpenFileDialog([&](const QString &, const QString &folder, const QString &) {
        startFolders << folder;
        return picks.isEmpty() ? QString() : picks.takeFirst();
    });
    QVERIFY(f.connectSensor());
    f.tile->setConnectionState(1);

    for (int i = 1; i <= 6; ++i) {
        picks << recipes + QStringLiteral("/R%1.recipe").arg(i);
        QVERIFY(f.choose(QStringLiteral("Load")));
    }
    QCOMPARE(startFolders.first(), recipes + QStringLiteral("/"));
    QCOMPARE(f.tile->getLastRecipeFolder(), recipes);
    // The list holds five names, newest first, so the sixth load pushes R1 out.
    QCOMPARE(f.tile->getRecentRecipes(), (QVector<QString>{"R6", "R5", "R4", "R3", "R2"}));
    QTRY_COMPARE_WITH_TIMEOUT(f.fake.recipeName(), QStringLiteral("R6"), 5000);
    QCOMPARE(f.posts("service/recipe.cgi"), 6);
    Recipe inStore;
    QVERIFY(f.store->getRecipe(inStore));
    QCOMPARE(inStore.name(), QStringLiteral("R6"));
    QCOMPARE(f.child<QLabel>("lb_currentRecipe")->text(), QStringLiteral("R6"));

    // The third one again: to the front, the length unchanged.
    picks << recipes + QStringLiteral("/R4.recipe");
    QVERIFY(f.choose(QStringLiteral("Load")));
    QCOMPARE(f.tile->getRecentRecipes(), (QVector<QString>{"R4", "R6", "R5", "R3", "R2"}));

    // Cancelled, and a file without a recipe in it: nothing changes, nothing is sent.
    QVERIFY(f.choose(QStringLiteral("Load")));
    picks << recipes + QStringLiteral("/empty.recipe");
    QVERIFY(f.choose(QStringLiteral("Load")));
    QCOMPARE(f.tile->getRecentRecipes(), (QVector<QString>{"R4", "R6", "R5", "R3", "R2"}));
    // Six loads and the repeated R4 make 7 uploads. That count is awaited first; the pause after
    // it gives the cancelled load and the empty file time to show up as an eighth.
    QTRY_COMPARE_WITH_TIMEOUT(f.posts("service/recipe.cgi"), 7, 5000);
    QTest::qWait(200);
    QCOMPARE(f.posts("service/recipe.cgi"), 7);

    // A step frequency outside the sensor's range: the sensor client refuses, the store keeps its recipe.
    QVERIFY(oneStepRecipe(QStringLiteral("TooHigh"), 60000000).saveToFile(recipes + QStringLiteral("/TooHigh")));
    picks << recipes + QStringLiteral("/TooHigh.recipe");
    QVERIFY(f.choose(QStringLiteral("Load")));
    // The name enters the recent list although the upload is refused, whereas the store and the
    // label stay with R4, the last recipe that was accepted.
    QCOMPARE(f.tile->getRecentRecipes().first(), QStringLiteral("TooHigh"));
    QVERIFY(f.store->getRecipe(inStore));
    QCOMPARE(inStore.name(), QStringLiteral("R4"));
    QCOMPARE(f.child<QLabel>("lb_currentRecipe")->text(), QStringLiteral("R4"));
}

void tst_sensortile::recentEntries()
{
    tileFixture f;
    const QString recipes = f.folder.base + QStringLiteral("/Recipes");
    QVERIFY(QDir().mkpath(recipes));
    for (int i = 1; i <= 3; ++i)
        QVERIFY(oneStepRecipe(QStringLiteral("R%1").arg(i)).saveToFile(recipes + QStringLiteral("/R%1").arg(i)));
    // A file whose stored name leads out of the recipe folder, and the file it would reach.
    QVERIFY(oneStepRecipe(QStringLiteral("../evil")).saveToFile(recipes + QStringLiteral("/bad")));
    // From the recipe folder, "../evil" leads to exactly this file. It exists so that a lookup by
    // that name would succeed and be noticed as an upload.
    QVERIFY(oneStepRecipe(QStringLiteral("evil")).saveToFile(f.folder.base + QStringLiteral("/evil")));
    setSetting("Corvane/currentSessionPath", f.folder.index);
    QStringList picks;
    Recipe::setOpenFileDialog([&](const QString &, const QString &, const QString &) {
        return picks.isEmpty() ? QString() : picks.takeFirst();
    });
    QVERIFY(f.connectSensor());
    f.tile->setConnectionState(1);
    for (const char *name : {"R1", "R2", "R3"}) {
        picks << recipes + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".recipe");
        QVERIFY(f.choose(QStringLiteral("Load")));
    }
    // Later counts build on these 3 uploads: R1 from the recent list makes 4, R2 without a file
    // adds none, bad.recipe makes 5 and R3 makes 6.
    QTRY_COMPARE_WITH_TIMEOUT(f.posts("service/recipe.cgi"), 3, 5000);
    QStringList shown;
    menuOf(*f.tile, &shown);
    QCOMPARE(shown, (QStringList{"R3", "R2", "R1"}));

    // An entry is uploaded from the session's recipe folder and moves to the front.
    QVERIFY(f.choose(QStringLiteral("R1")));
    QCOMPARE(f.tile->getRecentRecipes(), (QVector<QString>{"R1", "R3", "R2"}));
    QTRY_COMPARE_WITH_TIMEOUT(f.fake.recipeName(), QStringLiteral("R1"), 5000);

    // An entry whose file has gone: to the front, nothing uploaded. Entries
    // stay enabled while the sensor is disconnected.
    QVERIFY(QFile::remove(recipes + QStringLiteral("/R2.recipe")));
    f.tile->disconnectSensor();
    QVERIFY(f.choose(QStringLiteral("R2")));
    QCOMPARE(f.tile->getRecentRecipes(), (QVector<QString>{"R2", "R1", "R3"}));
    QVERIFY(f.connectSensor());
    f.tile->setConnectionState(1);

    // A name that is not a plain file name is never looked up.
    picks << recipes + QStringLiteral("/bad.recipe");
    QVERIFY(f.choose(QStringLiteral("Load")));
    // The recent list takes the name stored in the recipe and not the name of the file, which is
    // how "../evil" gets into the menu.
    QCOMPARE(f.tile->getRecentRecipes().first(), QStringLiteral("../evil"));
    QTRY_COMPARE_WITH_TIMEOUT(f.posts("service/recipe.cgi"), 5, 5000);
    // R3 is uploaded in between so that the fake's last recipe is known, and so that "../evil" is
    // no longer first in the list. Finding it first again at the end proves that its entry did
    // run, although nothing was uploaded.
    QVERIFY(f.choose(QStringLiteral("R3")));
    QTRY_COMPARE_WITH_TIMEOUT(f.posts("service/recipe.cgi"), 6, 5000);
    QVERIFY(f.choose(QStringLiteral("../evil")));
    QTest::qWait(200);
    QCOMPARE(f.posts("service/recipe.cgi"), 6);
    QCOMPARE(f.fake.recipeName(), QStringLiteral("R3"));
    QCOMPARE(f.tile->getRecentRecipes().first(), QStringLiteral("../evil"));
}

void tst_sensortile::uploadDuringRunAsks()
{
    tileFixture f;
    const QString recipes = f.folder.base + QStringLiteral("/Recipes");
    QVERIFY(QDir().mkpath(recipes));
    QVERIFY(oneStepRecipe(QStringLiteral("R1")).saveToFile(recipes + QStringLiteral("/R1")));
    QStringList picks;
    Recipe::setOpenFileDialog([&](const QString &, const QString &, const QString &) {
        return picks.isEmpty() ? QString() : picks.takeFirst();
    });
    QVERIFY(f.connectSensor());
    f.tile->setConnectionState(1);
    QVERIFY(f.sensor->setDataStore(f.store));
    // RF on: samples well above the threshold.
    QVector<DataTransaction> on;
    // The store's time stamps are in microseconds, hence the factor 1000. The samples start now
    // and are 0.1 seconds apart.
    const quint64 t0 = quint64(QDateTime::currentMSecsSinceEpoch()) * 1000;
    for (int i = 0; i < 20; ++i) {
        DataTransaction d(t0 + quint64(i) * 100000);
        d.voltage = 300;
        on << d;
    }
    QVERIFY(f.store->addData(on));
    // The question is asked only during a run, so the test first makes sure that the client takes
    // these samples as RF on.
    QVERIFY(f.sensor->getRfOnState());
    // The store's recipe comes from the sensor.
    QTRY_VERIFY_WITH_TIMEOUT(!requestsTo(f.fake, "GET", "service/recipe.cgi").isEmpty(), 5000);

    // The answers are used in order: No for the first load, Yes for the second. One pick is
    // provided for each load.
    f.boxes.answers << QMessageBox::No << QMessageBox::Yes;
    picks << recipes + QStringLiteral("/R1.recipe") << recipes + QStringLiteral("/R1.recipe");
    QVERIFY(f.choose(QStringLiteral("Load")));
    QCOMPARE(f.boxes.boxes.size(), 1);
    const boxRecord box = f.boxes.boxes.first();
    QCOMPARE(box.title, QStringLiteral("Warning"));
    QCOMPARE(box.text, QStringLiteral("Do you wish to upload recipe during the current run?"));
    QCOMPARE(box.icon, QMessageBox::Question);
    QCOMPARE(box.parent, static_cast<QWidget *>(f.tile.get()));
    QTest::qWait(200);
    QCOMPARE(f.posts("service/recipe.cgi"), 0);

    QVERIFY(f.choose(QStringLiteral("Load")));
    QCOMPARE(f.boxes.boxes.size(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(f.posts("service/recipe.cgi"), 1, 5000);
}

// The removal passes from the tile's menu entry to the registry, which drops the sensor and
// announces it, and the announcement makes the tile delete itself. All of this happens while the
// tile's contextMenu() is still running.
void tst_sensortile::removeSensorDeferred()
{
    tileFixture f(false);
    SensorDialog registry;
    registry.registerSensor(serial, f.fake.host(), QString::number(f.fake.port()));
    // The registry made this client, so the test does not delete it. The guarded pointer shows at
    // the end that it has been freed.
    QPointer<arcSensor> sensor = registry.currentSensor();
    // A separate tile, as the fixture's own is held by a unique_ptr and must not delete itself.
    // This one is freed by the handler below.
    auto *tile = new dataObjectWidget(f.store, false, sensor);
    QPointer<dataObjectWidget> alive(tile);
    connect(tile, SIGNAL(sensorRemoveRequest(QString)), &registry, SLOT(removeSensor(QString)));
    connect(&registry, &SensorDialog::sensorRemoved, tile, [&](const QString &s) {
        QCOMPARE(s, serial);
        // A plain delete here would destroy the tile in the middle of its own menu handling.
        // deleteLater() puts it off until the event loop runs again.
        tile->deleteLater();
    });
    // Must be set before the removal, because it names the settings group in which the sensor's
    // entry is changed.
    setSetting("connectionSettings/Current_Session", "S1");

    bool chosen = false;
    tile->setMenuRunner([&](QMenu &menu, const QPoint &) {
        for (QAction *a : menu.actions()) {
            if (a->text() == QLatin1String("Remove sensor") && a->isEnabled()) {
                a->trigger();
                chosen = true;
            }
        }
    });
    tile->contextMenu(QPoint(0, 0));
    QVERIFY(chosen);
    QCOMPARE(setting("connectionSettings/S1/Sensor: " + serial).toString(), QStringLiteral("0.0.0.0"));
    QVERIFY(registry.registeredSerials().isEmpty());
    // Deleted only once control is back in the event loop.
    QVERIFY(alive);
    // The wait processes events, and with them the postponed deletion. The client is waited for as
    // well, since it need not be freed at the same moment.
    QTRY_VERIFY(alive.isNull());
    QTRY_VERIFY(sensor.isNull());
}

// Supplies main() with the application object that the widgets need. The moc file is included
// below because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(tst_sensortile)
#include "tst_sensortile.moc"
