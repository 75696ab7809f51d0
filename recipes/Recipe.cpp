/*
 * Holds a recipe as a name and a bounded list of steps, and carries it between memory, JSON and
 * disk. Saving builds a JSON object, turns it into text and writes that only if the file differs;
 * loading reads the bytes, parses them and then fills the steps from the object. Both directions
 * find their keys by position in one shared list. Steps are reached by index, and an index that
 * valid() refuses reads as a default value and writes nothing. The file dialog is a function
 * installed from outside, so this code needs no widgets of its own.
 */
#include "Recipe.h"

#include "fileio.h"
#include "pathcheck.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>

#include <cmath>

const QString recipeFileExtension = QStringLiteral(".recipe");
const QString recipeFileDialogCaption = QStringLiteral("Open Recipe File");
const QString recipeServicePath = QStringLiteral("service/recipe.cgi");
// These texts are the file format, spelling included: a key changed here is no longer found in
// recipes saved before, and its value then reads as 0, off or empty.
const QStringList recipeJsonKeys = {
    QStringLiteral("recipe_name"),
    QStringLiteral("number_of_steps"),
    QStringLiteral("step_"),
    QStringLiteral("step_name"),
    QStringLiteral("duration"),
    QStringLiteral("frequency"),
    QStringLiteral("skip_time"),
    QStringLiteral("threshold"),
    QStringLiteral("event_max_len_1"),
    QStringLiteral("event_max_len_2"),
    QStringLiteral("event_max_len_3"),
    QStringLiteral("event_min_amp_1"),
    QStringLiteral("event_min_amp_2"),
    QStringLiteral("event_min_amp_3"),
    QStringLiteral("snapshot_enabled"),
    QStringLiteral("snapshot_delay"),
    QStringLiteral("snapshot_number"),
    QStringLiteral("pulse_enabled"),
    QStringLiteral("pulse_frequency"),
    QStringLiteral("pulse_duty_cycle"),
    QStringLiteral("pulse_period_em"),
    QStringLiteral("pulse_duty_cycle_em"),
    QStringLiteral("pulse_filter_length"),
    QStringLiteral("noise_filter_lenght"),
    QStringLiteral("strike_event_enabled"),
    QStringLiteral("rfonoff_switch_time"),
};

namespace {

// Positions in recipeJsonKeys, counted from 0: kStepPrefix is 2 and picks "step_". A key added to
// one list must go to the same place in the other, or the keys after it pick their neighbour's
// text.
enum eKey {
    kRecipeName, kNumberOfSteps, kStepPrefix, kStepName,
    kDuration, kFrequency, kSkipTime, kThreshold,
    kEventMaxLen1, kEventMaxLen2, kEventMaxLen3,
    kEventMinAmp1, kEventMinAmp2, kEventMinAmp3,
    kSnapshotEnabled, kSnapshotDelay, kSnapshotNumber,
    kPulseEnabled, kPulseFrequency, kPulseDutyCycle, kPulsePeriodEm, kPulseDutyCycleEm,
    kPulseFilterLength, kNoiseFilterLength, kStrikeEventEnabled, kRfOnOffSwitchTime
};

// Pads the number to two digits: 7 gives "step_07", 12 gives "step_12". As QJsonObject sorts its
// keys, this also keeps step 2 ahead of step 10 in the saved text.
QString stepKey(int number)
{
    return recipeJsonKeys.at(kStepPrefix) + QStringLiteral("%1").arg(number, 2, 10, QLatin1Char('0'));
}

// A whole number inside the int range; anything else reads as 0.
int readInt(const QJsonObject &o, eKey key)
{
    const QJsonValue v = o.value(recipeJsonKeys.at(key));
    if (!v.isDouble())
        return 0;
    const double d = v.toDouble();
    // The range is tested before the cast, because converting a double that does not fit an int is
    // undefined. 5.0 reads as 5, while 5.5 and 3000000000 read as 0.
    if (std::floor(d) != d || d < -2147483648.0 || d > 2147483647.0)
        return 0;
    return int(d);
}

// On only for exactly the number 1.
bool readSwitch(const QJsonObject &o, eKey key)
{
    // A JSON true is not a number and so reads as off; toJSONObject writes 1 or 0 to match.
    const QJsonValue v = o.value(recipeJsonKeys.at(key));
    return v.isDouble() && v.toDouble() == 1.0;
}

QString withExtension(const QString &path)
{
    // "etch" becomes "etch.recipe" and "etch.recipe" stays, so saving and loading under either
    // form reach the same file.
    return path.contains(recipeFileExtension) ? path : path + recipeFileExtension;
}

// The one place where the dialog is kept. Being local, it is built at the first call, so it can be
// set even while other statics are still being initialised; the reference lets setOpenFileDialog
// assign to it.
Recipe::openFileDialog &dialogFunction()
{
    static Recipe::openFileDialog dialog;
    return dialog;
}

} // namespace

// Compares field by field, so a field added to step has to be added here as well, or recipes that
// differ only in it would count as equal.
bool Recipe::step::operator==(const step &o) const
{
    return name == o.name && duration == o.duration && frequency == o.frequency
        && skipTime == o.skipTime && threshold == o.threshold
        && eventMaxLen1 == o.eventMaxLen1 && eventMaxLen2 == o.eventMaxLen2
        && eventMaxLen3 == o.eventMaxLen3 && eventMinAmp1 == o.eventMinAmp1
        && eventMinAmp2 == o.eventMinAmp2 && eventMinAmp3 == o.eventMinAmp3
        && snapshotEnabled == o.snapshotEnabled && snapshotDelay == o.snapshotDelay
        && snapshotNumber == o.snapshotNumber && pulseEnabled == o.pulseEnabled
        && pulseFrequency == o.pulseFrequency && pulseDutyCycle == o.pulseDutyCycle
        && pulsePeriodEm == o.pulsePeriodEm && pulseDutyCycleEm == o.pulseDutyCycleEm
        && pulseFilterLength == o.pulseFilterLength && noiseFilterLength == o.noiseFilterLength
        && strikeEventEnabled == o.strikeEventEnabled && rfOnOffSwitchTime == o.rfOnOffSwitchTime;
}

bool Recipe::operator==(const Recipe &other) const
{
    return m_name == other.m_name && m_steps == other.m_steps;
}

// Either part lacking is enough: a name without steps is empty, and so are steps without a name.
bool Recipe::isEmpty() const
{
    return m_name.isEmpty() || m_steps.isEmpty();
}

// Goes by the name alone, so a default recipe whose steps were edited still counts as default.
bool Recipe::isDefault() const
{
    return m_name == defaultRecipeName;
}

void Recipe::clear()
{
    m_name = QString();
    m_steps.clear();
}

void Recipe::setDefault(int n)
{
    clear();
    // Set after clear(), which would wipe it; isDefault() looks for this value.
    m_name = defaultRecipeName;
    // The bound comes before the loop: -3 gives a named recipe without steps, and a number above
    // the limit gives maxRecipeSteps of them.
    n = qBound(0, n, maxRecipeSteps);
    for (int i = 0; i < n; ++i) {
        addStep();
        // last() is the step just added, since the bound on n leaves room for it. The reference
        // holds only until the next addStep(), which may move the steps in memory.
        step &s = m_steps.last();
        s.name = QStringLiteral("Step %1").arg(i + 1);
        s.duration = 5;
        s.frequency = 13560000;
        s.skipTime = 1;
        s.threshold = 0;
        s.eventMaxLen1 = 50;
        s.eventMaxLen2 = 100;
        s.eventMaxLen3 = 500;
        s.eventMinAmp1 = 10;
        s.eventMinAmp2 = 20;
        s.eventMinAmp3 = 50;
        s.snapshotEnabled = false;
        s.snapshotDelay = 1000;
        s.snapshotNumber = 1;
        s.pulseEnabled = false;
        s.pulseFrequency = 100;
        s.pulseDutyCycle = 50;
        s.pulsePeriodEm = 3;
        s.pulseDutyCycleEm = 3;
        s.pulseFilterLength = 1;
        s.noiseFilterLength = 32;
        s.strikeEventEnabled = false;
        s.rfOnOffSwitchTime = 3000;
    }
}

void Recipe::addStep()
{
    // At the limit the call does nothing and tells nobody, so a caller that goes on to last() must
    // know there was room, or it would write over the step before. fromJSONObject looks for no
    // more than this many steps either.
    if (m_steps.size() >= maxRecipeSteps)
        return;
    m_steps.append(step());
}

void Recipe::removeStep(int index)
{
    if (!valid(index))
        return;
    m_steps.remove(index);
}

void Recipe::moveStep(int from, int to)
{
    if (!valid(from) || !valid(to) || from == to)
        return;
    // The step is taken out and put back at index to, and those between shift by one: moving 0 to
    // 2 in A, B, C gives B, C, A.
    m_steps.move(from, to);
}

// Makes one getter and one setter. For a refused index the getter returns Type(), 0 or false,
// which a caller cannot tell from a stored 0 or false. Reading uses at(), which never copies
// shared step data; writing uses [], which detaches it first, so copies of the recipe keep their
// own values.
#define RECIPE_ACCESSORS(Type, getter, setter, member)       \
    Type Recipe::getter(int i) const                         \
    {                                                        \
        return valid(i) ? m_steps.at(i).member : Type();     \
    }                                                        \
    void Recipe::setter(int i, Type value)                   \
    {                                                        \
        if (valid(i))                                        \
            m_steps[i].member = value;                       \
    }

// Only the index is checked: the setters store the value as given, whatever its range.
RECIPE_ACCESSORS(int, duration, setDuration, duration)
RECIPE_ACCESSORS(int, frequency, setFrequency, frequency)
RECIPE_ACCESSORS(int, skipTime, setSkipTime, skipTime)
RECIPE_ACCESSORS(int, threshold, setThreshold, threshold)
RECIPE_ACCESSORS(int, eventMaxLen1, setEventMaxLen1, eventMaxLen1)
RECIPE_ACCESSORS(int, eventMaxLen2, setEventMaxLen2, eventMaxLen2)
RECIPE_ACCESSORS(int, eventMaxLen3, setEventMaxLen3, eventMaxLen3)
RECIPE_ACCESSORS(int, eventMinAmp1, setEventMinAmp1, eventMinAmp1)
RECIPE_ACCESSORS(int, eventMinAmp2, setEventMinAmp2, eventMinAmp2)
RECIPE_ACCESSORS(int, eventMinAmp3, setEventMinAmp3, eventMinAmp3)
RECIPE_ACCESSORS(bool, isSnapshotEnabled, setSnapshotEnabled, snapshotEnabled)
RECIPE_ACCESSORS(int, snapshotDelay, setSnapshotDelay, snapshotDelay)
RECIPE_ACCESSORS(int, snapshotNumber, setSnapshotNumber, snapshotNumber)
RECIPE_ACCESSORS(bool, isPulseEnabled, setPulseEnabled, pulseEnabled)
RECIPE_ACCESSORS(int, pulseFrequency, setPulseFrequency, pulseFrequency)
RECIPE_ACCESSORS(int, pulseDutyCycle, setPulseDutyCycle, pulseDutyCycle)
RECIPE_ACCESSORS(int, pulsePeriodEm, setPulsePeriodEm, pulsePeriodEm)
RECIPE_ACCESSORS(int, pulseDutyCycleEm, setPulseDutyCycleEm, pulseDutyCycleEm)
RECIPE_ACCESSORS(int, pulseFilterLength, setPulseFilterLength, pulseFilterLength)
RECIPE_ACCESSORS(int, noiseFilterLength, setNoiseFilterLength, noiseFilterLength)
RECIPE_ACCESSORS(bool, isStrikeEventEnabled, setStrikeEventEnabled, strikeEventEnabled)
RECIPE_ACCESSORS(int, rfOnOffSwitchTime, setRfOnOffSwitchTime, rfOnOffSwitchTime)

#undef RECIPE_ACCESSORS

QString Recipe::stepName(int i) const
{
    return valid(i) ? m_steps.at(i).name : QString();
}

void Recipe::setStepName(int i, const QString &name)
{
    if (valid(i))
        m_steps[i].name = name;
}

QJsonObject Recipe::toJSONObject() const
{
    const QStringList &k = recipeJsonKeys;
    QJsonObject o;
    o.insert(k.at(kRecipeName), m_name);
    // Written for other readers of the file; fromJSONObject does not use it and counts the step
    // members instead.
    o.insert(k.at(kNumberOfSteps), m_steps.size());
    for (int i = 0; i < m_steps.size(); ++i) {
        const step &s = m_steps.at(i);
        QJsonObject so;
        so.insert(k.at(kStepName), s.name);
        so.insert(k.at(kDuration), s.duration);
        so.insert(k.at(kFrequency), s.frequency);
        so.insert(k.at(kSkipTime), s.skipTime);
        so.insert(k.at(kThreshold), s.threshold);
        so.insert(k.at(kEventMaxLen1), s.eventMaxLen1);
        so.insert(k.at(kEventMaxLen2), s.eventMaxLen2);
        so.insert(k.at(kEventMaxLen3), s.eventMaxLen3);
        so.insert(k.at(kEventMinAmp1), s.eventMinAmp1);
        so.insert(k.at(kEventMinAmp2), s.eventMinAmp2);
        so.insert(k.at(kEventMinAmp3), s.eventMinAmp3);
        // The switches go out as numbers because readSwitch takes nothing but the number 1 as on.
        so.insert(k.at(kSnapshotEnabled), s.snapshotEnabled ? 1 : 0);
        so.insert(k.at(kSnapshotDelay), s.snapshotDelay);
        so.insert(k.at(kSnapshotNumber), s.snapshotNumber);
        so.insert(k.at(kPulseEnabled), s.pulseEnabled ? 1 : 0);
        so.insert(k.at(kPulseFrequency), s.pulseFrequency);
        so.insert(k.at(kPulseDutyCycle), s.pulseDutyCycle);
        so.insert(k.at(kPulsePeriodEm), s.pulsePeriodEm);
        so.insert(k.at(kPulseDutyCycleEm), s.pulseDutyCycleEm);
        so.insert(k.at(kPulseFilterLength), s.pulseFilterLength);
        so.insert(k.at(kNoiseFilterLength), s.noiseFilterLength);
        so.insert(k.at(kStrikeEventEnabled), s.strikeEventEnabled ? 1 : 0);
        so.insert(k.at(kRfOnOffSwitchTime), s.rfOnOffSwitchTime);
        // Keys count from 1 and the list from 0, so the step at index 0 is stored under "step_01".
        o.insert(stepKey(i + 1), so);
    }
    return o;
}

// The sorted keys make equal recipes give equal bytes, which is what lets saveToFile recognise an
// unchanged file.
QByteArray Recipe::toJson() const
{
    return QJsonDocument(toJSONObject()).toJson(QJsonDocument::Indented);
}

// Replaces the whole recipe and has no way to fail: a member that is absent or of the wrong type
// reads as empty, 0 or off, and the rest is still taken.
void Recipe::fromJSONObject(const QJsonObject &object)
{
    clear();
    const QJsonValue nameValue = object.value(recipeJsonKeys.at(kRecipeName));
    m_name = nameValue.isString() ? nameValue.toString() : QString();

    // The step count is the number of step_NN members (NN 01 to 40).
    int count = 0;
    for (int j = 1; j <= maxRecipeSteps; ++j) {
        if (object.contains(stepKey(j)))
            ++count;
    }

    // Takes the steps to be numbered from 01 without a gap, as toJSONObject writes them.
    for (int j = 1; j <= count; ++j) {
        const QJsonObject so = object.value(stepKey(j)).toObject(); // empty unless an object
        addStep();
        // There is room for each step, as the list was cleared above and count is at most
        // maxRecipeSteps, so last() is the new one.
        step &s = m_steps.last();
        const QJsonValue stepNameValue = so.value(recipeJsonKeys.at(kStepName));
        s.name = stepNameValue.isString() ? stepNameValue.toString() : QString();
        s.duration = readInt(so, kDuration);
        s.frequency = readInt(so, kFrequency);
        s.skipTime = readInt(so, kSkipTime);
        s.threshold = readInt(so, kThreshold);
        s.eventMaxLen1 = readInt(so, kEventMaxLen1);
        s.eventMaxLen2 = readInt(so, kEventMaxLen2);
        s.eventMaxLen3 = readInt(so, kEventMaxLen3);
        s.eventMinAmp1 = readInt(so, kEventMinAmp1);
        s.eventMinAmp2 = readInt(so, kEventMinAmp2);
        s.eventMinAmp3 = readInt(so, kEventMinAmp3);
        s.snapshotEnabled = readSwitch(so, kSnapshotEnabled);
        s.snapshotDelay = readInt(so, kSnapshotDelay);
        s.snapshotNumber = readInt(so, kSnapshotNumber);
        s.pulseEnabled = readSwitch(so, kPulseEnabled);
        s.pulseFrequency = readInt(so, kPulseFrequency);
        s.pulseDutyCycle = readInt(so, kPulseDutyCycle);
        s.pulsePeriodEm = readInt(so, kPulsePeriodEm);
        s.pulseDutyCycleEm = readInt(so, kPulseDutyCycleEm);
        s.pulseFilterLength = readInt(so, kPulseFilterLength);
        s.noiseFilterLength = readInt(so, kNoiseFilterLength);
        s.strikeEventEnabled = readSwitch(so, kStrikeEventEnabled);
        s.rfOnOffSwitchTime = readInt(so, kRfOnOffSwitchTime);
    }
}

bool Recipe::fromJSON(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    // Doubles as the failure flag: it stays empty only when the document passed each test. A null
    // document means the parse failed, so the parser's own message is used there; "[1]" parses but
    // is refused as not an object.
    QString reason;
    if (doc.isNull())
        reason = error.errorString();
    else if (doc.isEmpty())
        reason = QStringLiteral("empty document");
    else if (!doc.isObject())
        reason = QStringLiteral("document is not a JSON object");
    if (!reason.isEmpty()) {
        qDebug().noquote() << QStringLiteral("Recipe::fromJSON Error reading recipe. %1").arg(reason);
        return false;
    }
    // Reached only with a usable object, so refused text leaves the recipe as it was.
    fromJSONObject(doc.object());
    return true;
}

bool Recipe::saveToFile(const QString &path) const
{
    if (path.isEmpty())
        return false;
    // Also true when the file already holds exactly this text and nothing had to be written.
    return fileio::writeWholeIfChanged(withExtension(path), toJson());
}

bool Recipe::loadFromFile(const QString &path)
{
    if (path.isEmpty())
        return false;
    QByteArray data;
    // The bytes go into a local buffer first, so a failed read leaves the recipe unchanged.
    if (!fileio::readWhole(withExtension(path), data))
        return false;
    return fromJSON(data);
}

QString Recipe::recipeFilePath(const QString &recipesFolder, const QString &name)
{
    // The name must be a single component, so "a/b" or ".." cannot lead out of recipesFolder. The
    // empty path given for a refused name makes saveToFile and loadFromFile return false in turn.
    if (!pathcheck::checkComponent(name, "Recipe::recipeFilePath"))
        return QString();
    return recipesFolder + QLatin1Char('/') + name + recipeFileExtension;
}

QString Recipe::fileFilter()
{
    // Gives "recipe(*.recipe)", built from the same constant that withExtension adds.
    return QStringLiteral("recipe(*") + recipeFileExtension + QStringLiteral(")");
}

QString Recipe::getOpenFileName(const QString &folder)
{
    const openFileDialog &dialog = dialogFunction();
    // Without a dialog the answer is an empty string, which loadFromFile refuses, so the result
    // can be passed on unchecked.
    if (!dialog) {
        qDebug() << "Recipe::getOpenFileName: no file dialog installed";
        return QString();
    }
    return dialog(recipeFileDialogCaption, folder + QLatin1Char('/'), fileFilter());
}

void Recipe::setOpenFileDialog(openFileDialog dialog)
{
    // Replaces the dialog set before; later calls of getOpenFileName use the new one.
    dialogFunction() = std::move(dialog);
}
