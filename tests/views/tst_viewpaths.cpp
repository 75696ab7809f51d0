// The session view's bar chart and time plot on the paths a user takes: the live view after
// a view switch and with a rising signal, the hour opened from the bar chart, both overlays,
// and the hand-over between sessions of different sizes. After each path the drawn curve lies
// inside the plot's axes and every shown item has its points.

#include "timeplot/timeplottestutil.h"

#include "SessionForm.h"
#include "arcGlobalView.h"
#include "dataObjectWidget.h"

#include <QCheckBox>
#include <QStackedWidget>
#include <QTableWidget>
#include <qwt_plot_multi_barchart.h>

#include <memory>

using namespace timeplot;

namespace {

// Samples of sensor s from sample `from` on, 0.5 to 60 V (each sensor at its own phase),
// with a pause of 4 s every five minutes that ends an RF-on run.
void record(sessionFixture& f, int s, int from, int count)
{
    QVector<DataTransaction> batch;
    for (int i = from; i < from + count; ++i)
        batch.append(sample(at(i), (i + 50 * s) % 3000 < 40 ? 0.5 : 0.5 + double(i % 120) * 0.5));
    QVERIFY(f.stores.at(s)->addData(batch));
}

// An event of twelve samples 2 us apart (shorter than the recipe's noise filter) whose trace
// lies between -7 and -1 V, below every sample.
void addLowEvent(sessionFixture& f, int s, quint64 start)
{
    QVector<float> v;
    QVector<float> r;
    QVector<float> im;
    for (int k = 0; k < 12; ++k) {
        v.append(-7.0f + float(k % 7));
        r.append(0.5f);
        im.append(0.25f);
    }
    QVERIFY(f.stores.at(s)->addEvent(start, 2, v, r, im, eventType(QString("E12"))));
}

// Ten minutes of every sensor from 10:00 on under a recipe with a 32 us noise filter, with an
// event a minute.
void recordTenMinutes(sessionFixture& f)
{
    Recipe recipe;
    recipe.setDefault(1);
    recipe.setName("Etch");
    recipe.setNoiseFilterLength(0, 32);
    for (int s = 0; s < f.stores.size(); ++s) {
        f.stores.at(s)->setRecipe(recipe, false);
        record(f, s, 0, 6000);
        for (int minute = 0; minute < 10; ++minute)
            addLowEvent(f, s, at(minute * 600 + 300) + 50000 + quint64(s) * 1000);
    }
}

// The session view with a session, shown at 1280 x 800, its time plot on a settable clock.
struct shownView
{
    std::unique_ptr<SessionForm> form = std::make_unique<SessionForm>();
    std::unique_ptr<arcDataSession> placeholder{form->getDataSession()};
    qint64 nowMs = 0;

    explicit shownView(arcDataSession& session)
    {
        nowMs = qint64(at(6000) / 1000);
        form->getPlotDisplay()->setClock([this] { return nowMs; });
        form->setDataSession(&session);
        form->resize(1280, 800);
        form->show();
        if (!QTest::qWaitForWindowExposed(form.get()))
            qWarning("session view not shown");
    }
    ~shownView() { form.reset(); }

    arcPlotDisplay& plot() const { return *form->getPlotDisplay(); }
    arcGlobalView& chart() const { return *form->getGlobalView(); }
    QWidget* page() const
    {
        return form->findChild<QStackedWidget*>("stackedWidget")->currentWidget();
    }
    QPushButton* button(const char* name) const
    {
        return form->findChild<QPushButton*>(QLatin1String(name));
    }

    // A left click on bucket k of the bar chart.
    void clickBucket(int k) const
    {
        QwtPlot* bars = chart().findChild<QwtPlot*>();
        const int x = qRound(bars->canvasMap(QwtPlot::xBottom).transform(k));
        QTest::mouseClick(bars->canvas(), Qt::LeftButton, Qt::NoModifier,
                          QPoint(x, bars->canvas()->height() / 2));
    }

    // From the years of the bar chart down to 14 Nov 2023, 10:00.
    void openTheHour() const
    {
        QCOMPARE(page(), static_cast<QWidget*>(&chart()));
        QCOMPARE(chart().currentLevel, int(yearsLevel));
        clickBucket(0);  // 2023
        clickBucket(10); // November
        clickBucket(13); // the 14th
        clickBucket(10); // 10:00
        QCOMPARE(page(), static_cast<QWidget*>(&plot()));
    }
};

QwtPlotMultiBarChart* barsOf(arcGlobalView& view)
{
    const QwtPlotItemList items =
        view.findChild<QwtPlot*>()->itemList(QwtPlotItem::Rtti_PlotMultiBarChart);
    return items.isEmpty() ? nullptr : static_cast<QwtPlotMultiBarChart*>(items.first());
}

QCheckBox* rowBox(DataOverlayTableWidget* table, int row)
{
    return qobject_cast<QCheckBox*>(table->tableWidget->cellWidget(row, 0));
}

} // namespace

class tst_viewpaths : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup() { QLocale::setDefault(QLocale::system()); }

    void liveAndHourViewsHoldTheirCurve();
    void overlaysDrawEveryTickedItem();
    void handOverBetweenSessionsOfDifferentSizes_data();
    void handOverBetweenSessionsOfDifferentSizes();

private:
    QTemporaryDir settingsDir;
};

void tst_viewpaths::initTestCase()
{
    QVERIFY(settingsDir.isValid());
    QCoreApplication::setOrganizationName(QStringLiteral("CorvaneTests"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_viewpaths"));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
}

void tst_viewpaths::liveAndHourViewsHoldTheirCurve()
{
    sessionFixture f(1);
    recordTenMinutes(f);
    shownView v(f.session);
    const QString title = serial(0);

    // The live view shows the recording as it comes in.
    QVERIFY(v.form->setDisplayMode(liveView));
    v.form->refreshDisplays(at(5999));
    QVERIFY(points(curve(v.plot(), title)).size() > 100);
    QCOMPARE(pointOutsideAxes(v.plot()), QString());

    // Events view, down to an hour of the bar chart: curve and markers (below the curve's
    // values) are both in view.
    QVERIFY(v.form->setDisplayMode(eventsView));
    v.openTheHour();
    QVERIFY(points(curve(v.plot(), title)).size() > 1000);
    QCOMPARE(markers(v.plot(), title).size(), 10);
    QCOMPARE(pointOutsideAxes(v.plot()), QString());

    // Back to the live view: drawn again at the next data, inside the axes.
    QVERIFY(v.form->setDisplayMode(liveView));
    v.form->refreshDisplays(at(5999));
    QVERIFY(points(curve(v.plot(), title)).size() > 100);
    QCOMPARE(pointOutsideAxes(v.plot()), QString());

    // The signal steps up to 80 V, then down to -20 V: the range follows while the view
    // follows the data.
    for (const double volts : {80.0, -20.0}) {
        QVector<DataTransaction> step;
        for (int i = 0; i < 20; ++i)
            step.append(sample(at(6000 + i) + (volts < 0 ? 2000000 : 0), volts));
        QVERIFY(f.stores[0]->addData(step));
        v.nowMs = qint64(step.last().time / 1000);
        v.form->refreshDisplays(step.first().time);
        QVERIFY(hasPoint(curve(v.plot(), title), QPointF(double(step.at(5).time) * 0.001, volts)));
        QCOMPARE(pointOutsideAxes(v.plot()), QString());
        QVERIFY(v.plot().isAutoScrolling());
    }
}

void tst_viewpaths::overlaysDrawEveryTickedItem()
{
    sessionFixture f(2);
    recordTenMinutes(f);
    shownView v(f.session);
    auto* table = v.plot().findChild<DataOverlayTableWidget*>();
    QVERIFY(table);

    // The hour's events and the session's runs go into the overlay table.
    QVERIFY(v.form->setDisplayMode(eventsView));
    v.openTheHour();
    v.button("b_addEventsToOverlay")->click();
    QCOMPARE(table->itemCount(overlayEventsList), 20);
    QVERIFY(v.form->setDisplayMode(runsView));
    v.button("b_addRunsToOverlay")->click();
    QVERIFY(table->itemCount(overlayRunsList) >= 2);

    for (const int mode : {int(eventsOverlay), int(runsOverlay)}) {
        QVERIFY(v.form->setDisplayMode(mode));
        const int list = mode == eventsOverlay ? overlayEventsList : overlayRunsList;
        QCOMPARE(table->listType(), list);
        for (int row = 0; row < table->itemCount(list); ++row) {
            const DataOverlayTableItem& item = table->itemAt(row, list);
            QVERIFY(rowBox(table, row)->isChecked());
            QCOMPARE(item.note, QString());
            QVERIFY2(points(curve(v.plot(), item.timeText)).size() > 1, qPrintable(item.timeText));
        }
        QCOMPARE(pointOutsideAxes(v.plot()), QString());
    }
}

void tst_viewpaths::handOverBetweenSessionsOfDifferentSizes_data()
{
    QTest::addColumn<int>("sensorsBefore");
    QTest::addColumn<QList<int>>("switchedOff");
    QTest::addColumn<int>("sensorsAfter");
    QTest::newRow("three, the second off, then one") << 3 << QList<int>{1} << 1;
    QTest::newRow("one, off, then two") << 1 << QList<int>{0} << 2;
    QTest::newRow("two, both off, then one") << 2 << QList<int>{0, 1} << 1;
}

void tst_viewpaths::handOverBetweenSessionsOfDifferentSizes()
{
    QFETCH(int, sensorsBefore);
    QFETCH(QList<int>, switchedOff);
    QFETCH(int, sensorsAfter);
    sessionFixture before(sensorsBefore);
    recordTenMinutes(before);
    sessionFixture after(sensorsAfter);
    recordTenMinutes(after);

    shownView v(before.session);
    QVERIFY(v.form->setDisplayMode(eventsView));
    for (int tile : switchedOff)
        v.form->getSensorWidgets().at(tile)->findChild<QPushButton*>("enableDisplay")->click();
    if (switchedOff.size() < sensorsBefore)
        QCOMPARE(barsOf(v.chart())->sample(0).set.size(), sensorsBefore - switchedOff.size());

    v.form->setDataSession(&after.session);
    v.form->refreshDisplays(0);

    // Every tile of the new session is on, and so is its sensor in both views.
    QCOMPARE(v.form->getSensorWidgets().size(), sensorsAfter);
    for (dataObjectWidget* tile : v.form->getSensorWidgets())
        QVERIFY(tile->isDisplayButtonChecked());
    QwtPlotMultiBarChart* bars = barsOf(v.chart());
    QVERIFY(bars->dataSize() > 0);
    int total = 0;
    for (size_t k = 0; k < bars->dataSize(); ++k) {
        const QVector<double> set = bars->sample(int(k)).set;
        QCOMPARE(set.size(), sensorsAfter);
        for (double count : set)
            total += int(count);
    }
    QCOMPARE(total, 10 * sensorsAfter);

    v.openTheHour();
    for (int s = 0; s < sensorsAfter; ++s) {
        QwtPlotCurve* c = curve(v.plot(), serial(s));
        QVERIFY(c && c->isVisible());
        QVERIFY(points(c).size() > 1000);
        QCOMPARE(markers(v.plot(), serial(s)).size(), 10);
    }
    QCOMPARE(curves(v.plot()).size(), sensorsAfter);
    QCOMPARE(pointOutsideAxes(v.plot()), QString());
}

QTEST_MAIN(tst_viewpaths)
#include "tst_viewpaths.moc"
