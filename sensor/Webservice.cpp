#include "Webservice.h"

#include "sensorProtocol.h"

#include <QDateTime>
#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

namespace {

// The body up to its first NUL byte, as Latin-1 text.
QString textUpToNul(const QByteArray &body)
{
    const int nul = body.indexOf('\0');
    return QString::fromLatin1(nul < 0 ? body : body.left(nul));
}

// The decimal number that begins `skip` characters after the first occurrence
// of key and ends before the next "," (or at the end); 0 when there is none.
quint64 rawNumberAfter(const QByteArray &body, const char *key, int skip)
{
    const int at = body.indexOf(key);
    if (at < 0)
        return 0;
    const int from = at + skip;
    int to = body.indexOf(',', from);
    if (to < 0)
        to = body.size();
    return body.mid(from, to - from).trimmed().toULongLong();
}

// The text between a line's first and second ':'.
QString lineValue(const QString &line)
{
    return line.section(QLatin1Char(':'), 1, 1);
}

quint64 nowMicroseconds()
{
    return quint64(QDateTime::currentMSecsSinceEpoch()) * 1000;
}

} // namespace

// ---------------------------------------------------------------- frame

QString FrameWebservice::servicePath() const
{
    return frameServicePath;
}

bool FrameWebservice::parse(const QByteArray &body)
{
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (!doc.isObject())
        return false;
    const QJsonObject o = doc.object();
    if (o.value(QStringLiteral("start")).isString()) {
        start = o.value(QStringLiteral("start")).toString().toULongLong();
        if (o.value(QStringLiteral("end")).isString())
            end = o.value(QStringLiteral("end")).toString().toULongLong();
    } else {
        start = rawNumberAfter(body, "start", 7);
        end = rawNumberAfter(body, "end", 5);
    }
    if (o.value(QStringLiteral("max_transaction_points")).isDouble())
        maxTransactionPoints = o.value(QStringLiteral("max_transaction_points")).toInt();
    // A negative count would read as some four thousand million waiting points.
    if (o.value(QStringLiteral("number_of_points")).isDouble())
        numberOfPoints = qMax(0, o.value(QStringLiteral("number_of_points")).toInt());
    if (o.value(QStringLiteral("number_of_events")).isDouble())
        numberOfEvents = qMax(0, o.value(QStringLiteral("number_of_events")).toInt());
    return true;
}

// ---------------------------------------------------------------- status

QString StatusWebservice::servicePath() const
{
    return statusServicePath;
}

bool StatusWebservice::parse(const QByteArray &body, quint64 nowUs)
{
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (!doc.isObject())
        return false;
    const QJsonObject o = doc.object();
    if (o.value(QStringLiteral("pcb_temperature")).isDouble())
        pcbTemperature = o.value(QStringLiteral("pcb_temperature")).toDouble();
    if (o.value(QStringLiteral("sensor_temperature")).isDouble())
        sensorTemperature = o.value(QStringLiteral("sensor_temperature")).toDouble();
    if (o.value(QStringLiteral("configuration_access")).isString())
        configurationAccess = o.value(QStringLiteral("configuration_access")).toString();
    if (o.value(QStringLiteral("uptime")).isString())
        uptime = o.value(QStringLiteral("uptime")).toString().toULongLong();
    else
        uptime = rawNumberAfter(body, "uptime", 8);
    if (o.value(QStringLiteral("sensor_time")).isString())
        sensorTime = o.value(QStringLiteral("sensor_time")).toString().trimmed();
    if (o.value(QStringLiteral("RF")).isDouble())
        rfOn = o.value(QStringLiteral("RF")).toInt() == 1;
    if (o.value(QStringLiteral("fifo_resets")).isDouble())
        fifoResets = o.value(QStringLiteral("fifo_resets")).toInt();

    if (nowUs == 0)
        nowUs = nowMicroseconds();
    // A sensor cannot have started before 1970: such an uptime is refused and
    // taken as unknown, which puts the sensor's start at the current time.
    if (uptime > nowUs / 1000000) {
        qDebug() << "StatusWebservice::parse: impossible uptime refused:" << uptime;
        uptime = 0;
    }
    if (bootTimeUs == 0)
        bootTimeUs = nowUs - uptime * 1000000;
    return true;
}

// ---------------------------------------------------------------- info

QString InfoWebservice::servicePath() const
{
    return infoServicePath;
}

bool InfoWebservice::parse(const QByteArray &body)
{
    const QStringList lines = textUpToNul(body).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        if (!line.contains(QLatin1Char(':')))
            continue;
        const QString value = lineValue(line);
        if (line.contains(QLatin1String("serial_number"), Qt::CaseInsensitive)) {
            const QString v = value.trimmed();
            serialNumber = v.size() > 3 ? v.mid(1, v.size() - 3) : QString();
        } else if (line.contains(QLatin1String("sensor_type"), Qt::CaseInsensitive)) {
            sensorType = value;
        } else if (line.contains(QLatin1String("firmware"), Qt::CaseInsensitive)) {
            if (line.contains(QLatin1String("rev"), Qt::CaseInsensitive))
                rev = value;
            else
                firmware = value;
        } else if (line.contains(QLatin1String("fpga_rev"), Qt::CaseInsensitive)) {
            fpgaRev = value;
        } else if (line.contains(QLatin1String("frequency"), Qt::CaseInsensitive)) {
            QString v = value.trimmed();
            v.remove(QLatin1Char('[')).remove(QLatin1Char(']'));
            const QStringList items = v.split(QLatin1Char(','));
            if (items.size() >= 2) {
                const int a = items[0].trimmed().toInt();
                const int b = items[1].trimmed().toInt();
                maxFrequency = qMax(a, b);
                minFrequency = qMin(a, b);
            }
        } else if (line.contains(QLatin1String("build_date"), Qt::CaseInsensitive)) {
            buildDate = value;
        }
    }
    return true;
}

// ---------------------------------------------------------------- events

QString EventWebservice::servicePath() const
{
    return eventsServicePath;
}

bool EventWebservice::parse(const QByteArray &body, quint64 timeOffsetUs)
{
    voltage.clear();
    currentIr.clear();
    currentIi.clear();
    if (body.startsWith("{\r\n\"Time_us\":") || body.startsWith("{\r\n\"Event Count\":"))
        return parseText(body, timeOffsetUs);
    return parseBinary(body, timeOffsetUs);
}

bool EventWebservice::parseBinary(const QByteArray &body, quint64 timeOffsetUs)
{
    const uchar *p = reinterpret_cast<const uchar *>(body.constData());
    const int size = body.size();
    if (size < 21)
        return false;
    const int n = qFromLittleEndian<quint16>(p + 18);
    const int m = p[20];
    // A record shorter than its own counts is incomplete, never padded.
    if (qint64(size) < 21 + qint64(m) + 6 * qint64(n))
        return false;
    const qint64 t = qFromLittleEndian<qint64>(p);
    const float vScale = qFromLittleEndian<float>(p + 8);
    const float iScale = qFromLittleEndian<float>(p + 12);
    const QByteArray name(reinterpret_cast<const char *>(p + 21), m);
    voltage.resize(n);
    currentIr.resize(n);
    currentIi.resize(n);
    const uchar *q = p + 21 + m;
    for (int i = 0; i < n; ++i, q += 6) {
        voltage[i] = float(qFromLittleEndian<qint16>(q)) * vScale;
        currentIr[i] = float(qFromLittleEndian<qint16>(q + 2)) * iScale;
        currentIi[i] = float(qFromLittleEndian<qint16>(q + 4)) * iScale;
    }
    time = quint64(t) + timeOffsetUs;
    timeIncrement = qFromLittleEndian<quint16>(p + 16);
    typeName = textUpToNul(name);
    return true;
}

bool EventWebservice::parseText(const QByteArray &body, quint64 timeOffsetUs)
{
    quint64 t = 0;
    quint16 increment = 1;
    QStringList v, ir, ii;
    QString type;
    bool typeLineEnded = false;
    const QString text = textUpToNul(body);
    // A cut reply is never read: it ends before its closing brace.
    if (!text.trimmed().endsWith(QLatin1Char('}')))
        return false;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int at = 0; at < lines.size(); ++at) {
        const QString &line = lines[at];
        if (!line.contains(QLatin1Char(':')))
            continue;
        QString value = lineValue(line);
        auto cleanNumber = [](QString s) { return s.trimmed().remove(QLatin1Char(',')); };
        auto array = [](QString s, bool dropLast) {
            s = s.trimmed();
            if (dropLast)
                s.chop(1);
            s.remove(QLatin1Char('[')).remove(QLatin1Char(']'));
            return s.split(QLatin1Char(','));
        };
        if (line.contains(QLatin1String("Time_us"), Qt::CaseInsensitive)) {
            t = cleanNumber(value).toULongLong();
        } else if (line.contains(QLatin1String("Time_Increment_us"), Qt::CaseInsensitive)) {
            increment = quint16(cleanNumber(value).toULongLong());
        } else if (line.contains(QLatin1String("Voltage"), Qt::CaseInsensitive)) {
            v = array(value, true);
        } else if (line.contains(QLatin1String("Current_Ir"), Qt::CaseInsensitive)) {
            ir = array(value, true);
        } else if (line.contains(QLatin1String("Current_Ii"), Qt::CaseInsensitive)) {
            ii = array(value, false);
        } else if (line.contains(QLatin1String("type"), Qt::CaseInsensitive)) {
            type = value.trimmed().remove(QLatin1Char(',')).trimmed();
            // The type line is whole only when its line break follows.
            typeLineEnded = at + 1 < lines.size();
            // A quoted name is the same name: "E11" is E11.
            if (type.size() >= 2 && type.startsWith(QLatin1Char('"')) && type.endsWith(QLatin1Char('"')))
                type = type.mid(1, type.size() - 2);
        }
    }
    if (type.isEmpty() || !typeLineEnded || v.size() != ir.size() || v.size() != ii.size())
        return false;
    voltage.reserve(v.size());
    currentIr.reserve(v.size());
    currentIi.reserve(v.size());
    for (int i = 0; i < v.size(); ++i) {
        voltage.append(v[i].toFloat());
        currentIr.append(ir[i].toFloat());
        currentIi.append(ii[i].toFloat());
    }
    time = t + timeOffsetUs;
    typeName = type;
    timeIncrement = increment;
    return true;
}

// ---------------------------------------------------------------- data

namespace sensorData {

QStringList splitValueList(const QString &valueText, bool *closed)
{
    QString s = valueText.trimmed();
    // The comma after the list; a last character of any other kind is kept,
    // so a list cut inside its last value never reads as a shorter number.
    if (s.endsWith(QLatin1Char(',')))
        s.chop(1);
    if (closed)
        *closed = s.startsWith(QLatin1Char('[')) && s.endsWith(QLatin1Char(']'));
    s.remove(QLatin1Char('[')).remove(QLatin1Char(']'));
    // "[]" holds no value; an empty item inside a non-empty array still counts.
    if (s.trimmed().isEmpty())
        return QStringList();
    return s.split(QLatin1Char(','));
}

namespace {

enum eColumn {
    ColTime, ColVoltage, ColIr, ColIi, ColPulses, ColPeriod,
    ColS1On, ColS1VMax, ColS1VMin, ColS1V, ColS1IMax, ColS1IMin, ColS1I,
    ColS2On, ColS2VMax, ColS2VMin, ColS2V, ColS2IMax, ColS2IMin, ColS2I,
    ColE11, ColE12, ColE13, ColE21, ColE22, ColE23, ColE31, ColE32, ColE33, ColEPE,
    ColumnCount
};
constexpr int requiredColumns = ColS2On;
constexpr int caseInsensitiveColumns = 6;

struct columnName
{
    const char *name;
    const char *alternative;
};

const columnName columnNames[ColumnCount] = {
    {"Time_ms", nullptr}, {"Voltage", nullptr}, {"Current_Ir", nullptr}, {"Current_Ii", nullptr},
    {"nPulses", nullptr}, {"P_Period", nullptr},
    {"P_1T_on", "P_T_on"}, {"P_1V_max", "P_V_max"}, {"P_1V_min", "P_V_min"}, {"P_1V_avg", "P_V"},
    {"P_1I_max", "P_I_max"}, {"P_1I_min", "P_I_min"}, {"P_1I_avg", "P_I"},
    {"P_2T_on", nullptr}, {"P_2V_max", nullptr}, {"P_2V_min", nullptr}, {"P_2V_avg", nullptr},
    {"P_2I_max", nullptr}, {"P_2I_min", nullptr}, {"P_2I_avg", nullptr},
    {"E_11", nullptr}, {"E_12", nullptr}, {"E_13", nullptr}, {"E_21", nullptr}, {"E_22", nullptr},
    {"E_23", nullptr}, {"E_31", nullptr}, {"E_32", nullptr}, {"E_33", nullptr}, {"E_PE", nullptr}};

// A line, indexed to tell quickly whether an ASCII name occurs in it (letters
// of either case when caseless). For a line of Latin-1 characters this is what
// QString::contains tells: none of them beyond ASCII folds to an ASCII letter.
class latin1Line
{
public:
    explicit latin1Line(const QStringRef &line)
        : d(reinterpret_cast<const ushort *>(line.unicode())), n(line.size())
    {
        for (int i = 0; i < n; ++i) {
            const uint u = d[i];
            latin1 = latin1 && u <= 0xff;
            if (u < 128) {
                exact.add(u);
                lowered.add(lower(u));
            }
            if (u == '_') {
                if (underscores < maxUnderscores)
                    underscore[underscores] = i;
                ++underscores;
            }
        }
    }
    bool isLatin1() const { return latin1; }

    bool holds(const char *name, bool caseless) const
    {
        // A name with a character the line lacks is not in it.
        int m = 0, firstUnderscore = -1;
        for (; name[m]; ++m) {
            const uint u = uint(name[m]);
            if (caseless ? !lowered.has(lower(u)) : !exact.has(u))
                return false;
            if (u == '_' && firstUnderscore < 0)
                firstUnderscore = m;
        }
        // A name with an underscore can only lie where the line has one.
        if (firstUnderscore >= 0 && underscores <= maxUnderscores) {
            for (int k = 0; k < underscores; ++k) {
                const int at = underscore[k] - firstUnderscore;
                if (at >= 0 && matches(at, name, m, caseless))
                    return true;
            }
            return false;
        }
        for (int at = 0; at + m <= n; ++at) {
            if (matches(at, name, m, caseless))
                return true;
        }
        return false;
    }

private:
    // A set of ASCII characters.
    struct asciiSet
    {
        quint64 low = 0, high = 0;
        void add(uint u) { (u < 64 ? low : high) |= quint64(1) << (u % 64); }
        bool has(uint u) const { return ((u < 64 ? low : high) >> (u % 64)) & 1; }
    };
    static uint lower(uint u) { return u >= 'A' && u <= 'Z' ? u + 32 : u; }
    bool matches(int at, const char *name, int m, bool caseless) const
    {
        if (at + m > n)
            return false;
        for (int k = 0; k < m; ++k) {
            const uint u = d[at + k], c = uint(name[k]);
            if (u != c && (!caseless || lower(u) != lower(c)))
                return false;
        }
        return true;
    }

    static constexpr int maxUnderscores = 8;
    const ushort *d;
    int n;
    bool latin1 = true;
    asciiSet exact, lowered; // the ASCII characters present, as they are and lowered
    int underscore[maxUnderscores] = {};
    int underscores = 0;
};

int columnOf(const QStringRef &line)
{
    const latin1Line indexed(line);
    if (indexed.isLatin1()) {
        for (int c = 0; c < ColumnCount; ++c) {
            const bool caseless = c < caseInsensitiveColumns;
            if (indexed.holds(columnNames[c].name, caseless)
                || (columnNames[c].alternative && indexed.holds(columnNames[c].alternative, caseless)))
                return c;
        }
        return -1;
    }
    for (int c = 0; c < ColumnCount; ++c) {
        const Qt::CaseSensitivity cs = c < caseInsensitiveColumns ? Qt::CaseInsensitive : Qt::CaseSensitive;
        if (line.contains(QLatin1String(columnNames[c].name), cs))
            return c;
        if (columnNames[c].alternative && line.contains(QLatin1String(columnNames[c].alternative), cs))
            return c;
    }
    return -1;
}

// "Time_ms": a whole number of milliseconds; a fraction is cut off. False for
// text that is no number or a time that does not fit.
bool readTime(const QStringRef &text, quint64 bootTimeUs, quint64 &out)
{
    bool ok = false;
    quint64 ms = text.trimmed().toULongLong(&ok);
    if (!ok) {
        const double d = text.toDouble(&ok);
        if (!ok || !std::isfinite(d) || d < 0 || d >= 1.8e16)
            return false;
        ms = quint64(d);
    }
    if (ms > (std::numeric_limits<quint64>::max() - bootTimeUs) / 1000)
        return false;
    out = ms * 1000 + bootTimeUs;
    return true;
}

// The value lists of a data reply's columns, as parts of its text, one list
// after another in one vector.
struct columnLists
{
    QVector<QStringRef> values;
    int first[ColumnCount] = {};
    int size[ColumnCount] = {};

    const QStringRef &at(int c, int i) const { return values[first[c] + i]; }
    // The parts of s between commas, empty ones too, become the list of column c.
    void set(int c, const QStringRef &s)
    {
        first[c] = values.size();
        const QChar *d = s.unicode();
        int from = 0;
        for (int i = 0; i < s.size(); ++i) {
            if (d[i] == QLatin1Char(',')) {
                values.append(s.mid(from, i - from));
                from = i + 1;
            }
        }
        values.append(s.mid(from));
        size[c] = values.size() - first[c];
    }
    // The list of column c goes on with n times v.
    void pad(int c, int n, const QStringRef &v)
    {
        const int from = first[c], had = size[c];
        first[c] = values.size();
        for (int i = 0; i < had; ++i)
            values.append(QStringRef(values[from + i]));
        for (int i = 0; i < n; ++i)
            values.append(v);
        size[c] = had + n;
    }
};

// The list of column c as splitValueList reads the text between the line's
// first colon and the next one: parts of the line, or of `owned` when brackets
// inside the list go. False when the list is not closed.
bool readList(const QStringRef &line, int c, QString &owned, columnLists &lists)
{
    const int colon = line.indexOf(QLatin1Char(':'));
    const int next = line.indexOf(QLatin1Char(':'), colon + 1);
    QStringRef s = line.mid(colon + 1, next < 0 ? -1 : next - colon - 1).trimmed();
    if (s.endsWith(QLatin1Char(',')))
        s.chop(1);
    const bool closed = s.startsWith(QLatin1Char('[')) && s.endsWith(QLatin1Char(']'));
    if (closed)
        s = s.mid(1, s.size() - 2);
    if (s.contains(QLatin1Char('[')) || s.contains(QLatin1Char(']'))) {
        owned = s.toString().remove(QLatin1Char('[')).remove(QLatin1Char(']'));
        s = QStringRef(&owned);
    }
    if (s.trimmed().isEmpty()) {
        lists.first[c] = lists.size[c] = 0;
    } else {
        lists.set(c, s);
    }
    return closed;
}

} // namespace

bool parseRecords(const QByteArray &body, quint64 bootTimeUs, QVector<DataTransaction> &out)
{
    out.clear();
    const QString text = textUpToNul(body);
    // Only a whole reply is read: one cut inside a list would give a wrong
    // last value, one cut between the column groups zeroed optional columns.
    if (!QStringRef(&text).trimmed().endsWith(QLatin1Char('}'))) {
        qWarning() << "arcSensor::parseData: the data reply ends before its closing brace";
        return false;
    }
    // The values are parts of the text (or of these strings).
    const QString zero = QStringLiteral("0");
    QString owned[ColumnCount];
    columnLists columns;
    columns.values.reserve(int(std::count(text.cbegin(), text.cend(), QLatin1Char(','))) + 64);
    for (int from = 0; from <= text.size();) {
        int to = text.indexOf(QLatin1Char('\n'), from);
        if (to < 0)
            to = text.size();
        const QStringRef line = text.midRef(from, to - from);
        from = to + 1;
        const int c = columnOf(line);
        if (c < 0 || !line.contains(QLatin1Char(':')))
            continue;
        if (!readList(line, c, owned[c], columns)) {
            qWarning() << "arcSensor::parseData: a list of the data reply is not closed:" << columnNames[c].name;
            return false;
        }
    }
    const int n = columns.size[ColVoltage];
    bool lengthsAgree = true;
    for (int c = 0; c < requiredColumns; ++c)
        lengthsAgree = lengthsAgree && columns.size[c] == n;
    if (lengthsAgree && columns.size[ColS2On] == 0) {
        for (int c = ColS2On; c <= ColS2I; ++c)
            columns.pad(c, n, QStringRef(&zero));
    }
    if (lengthsAgree && columns.size[ColE11] == 0) {
        for (int c = ColE11; c <= ColEPE; ++c)
            columns.pad(c, n, QStringRef(&zero));
    }
    // An optional column that is present must hold a value for every record.
    for (int c = requiredColumns; c < ColumnCount && lengthsAgree; ++c)
        lengthsAgree = columns.size[c] >= n;
    if (!lengthsAgree) {
        qWarning() << "arcSensor::parseData: ERROR - Check the JSON headers of the data received";
        return false;
    }

    try {
        out.reserve(n);
        auto d = [&](int c, int i) { return columns.at(c, i).toDouble(); };
        auto in = [&](int c, int i) { return columns.at(c, i).toInt(nullptr, 10); };
        auto count = [&](int c, int i) {
            const double v = columns.at(c, i).toDouble();
            return std::isfinite(v) && std::fabs(v) < 2147483648.0 ? qint32(v) : 0;
        };
        for (int i = 0; i < n; ++i) {
            quint64 t = 0;
            if (!readTime(columns.at(ColTime, i), bootTimeUs, t)) {
                qWarning() << "arcSensor::parseData: refused a sample time:" << columns.at(ColTime, i);
                out.clear();
                return false;
            }
            out.append(DataTransaction(
                t, d(ColVoltage, i), d(ColIr, i), d(ColIi, i), in(ColPulses, i), d(ColPeriod, i),
                in(ColS1On, i), d(ColS1V, i), d(ColS1VMax, i), d(ColS1VMin, i), d(ColS1I, i),
                d(ColS1IMax, i), d(ColS1IMin, i), in(ColS2On, i), d(ColS2V, i), d(ColS2VMax, i),
                d(ColS2VMin, i), d(ColS2I, i), d(ColS2IMax, i), d(ColS2IMin, i), count(ColE11, i),
                count(ColE12, i), count(ColE13, i), count(ColE21, i), count(ColE22, i),
                count(ColE23, i), count(ColE31, i), count(ColE32, i), count(ColE33, i),
                count(ColEPE, i), 0.0));
        }
    } catch (const std::bad_alloc &) {
        qDebug() << "arcSensor::parseData -> bad allocation detected";
        out.clear();
        return false;
    }
    return true;
}

} // namespace sensorData
