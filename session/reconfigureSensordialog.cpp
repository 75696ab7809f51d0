/*
 * Moves five settings between a sensorConfiguration and a dialog's boxes without losing decimals
 * that a box cannot show. The constructor sets ranges and defaults, setConfiguration() fills the
 * boxes and getConfiguration() reads them back. For the three decimal settings showValue() notes
 * both the given and the displayed number, from which valueOf() tells whether the box still shows
 * what it was given.
 */
#include "reconfigureSensordialog.h"
#include "ui_reconfigureSensordialog.h"

namespace {

// The box's value, or the value it was given when the user left it as shown
// and that value lies within the box's range.
template <typename Value>
double valueOf(const QDoubleSpinBox *box, const Value &v)
{
    const double now = box->value();
    // A threshold given as 2000 is shown as 1000, the box's maximum; the box still matches what
    // was shown, but 2000 is out of range, so 1000 is returned.
    if (v.valid && now == v.shown && v.given >= box->minimum() && v.given <= box->maximum())
        return v.given;
    return now;
}

// A template because the record's type is private to the dialog class and cannot be named here.
template <typename Value>
void showValue(QDoubleSpinBox *box, double given, Value &v)
{
    box->setValue(given);
    v.given = given;
    v.shown = box->value();
    v.valid = true;
}

} // namespace

reconfigureSensordialog::reconfigureSensordialog(QWidget *parent)
    : QDialog(parent), ui(new Ui::reconfigureSensordialog)
{
    ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setWindowTitle(QStringLiteral("Configure Reanalysis"));
    adjustSize();
    setDefaultRanges();
}

reconfigureSensordialog::~reconfigureSensordialog()
{
    delete ui;
}

void reconfigureSensordialog::setReanalysisMode()
{
    setWindowTitle(QStringLiteral("Configure Reanalysis"));
    ui->sb_refreshRate->hide();
    ui->lb_refreshRate->hide();
    ui->lb_ms->hide();
}

void reconfigureSensordialog::setConfiguration(const sensorConfiguration &c)
{
    ui->sb_refreshRate->setValue(c.refreshRate);
    showValue(ui->sb_signalBaseThreshold, c.signalBaseThreshold, threshold);
    // Capped before the conversion to int: 4000000000 would turn negative and end up at the
    // minimum of 1000 instead of the maximum of 5000.
    ui->sb_eventPoints->setValue(int(qMin<quint32>(c.eventPoints, quint32(ui->sb_eventPoints->maximum()))));
    showValue(ui->sb_voltageFactor, c.voltageFactor, voltageFactor);
    showValue(ui->sb_currentFactor, c.currentFactor, currentFactor);
}

void reconfigureSensordialog::getConfiguration(sensorConfiguration &c) const
{
    c.refreshRate = ui->sb_refreshRate->value();
    c.signalBaseThreshold = valueOf(ui->sb_signalBaseThreshold, threshold);
    c.eventPoints = quint32(ui->sb_eventPoints->value());
    c.voltageFactor = valueOf(ui->sb_voltageFactor, voltageFactor);
    c.currentFactor = valueOf(ui->sb_currentFactor, currentFactor);
}

void reconfigureSensordialog::setDefaultRanges()
{
    // Range first: a box clamps a value to the range it has at that moment.
    ui->sb_signalBaseThreshold->setRange(0, 1000);
    showValue(ui->sb_signalBaseThreshold, 10, threshold);
    ui->sb_refreshRate->setRange(100, 10000);
    ui->sb_refreshRate->setValue(100);
    ui->sb_eventPoints->setRange(1000, 5000);
    ui->sb_eventPoints->setValue(5000);
    ui->sb_voltageFactor->setRange(0.00001, 1000);
    showValue(ui->sb_voltageFactor, 0.02, voltageFactor);
    ui->sb_currentFactor->setRange(0.00001, 1000);
    showValue(ui->sb_currentFactor, 0.000159, currentFactor);
}
