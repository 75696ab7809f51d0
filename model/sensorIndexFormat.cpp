/*
 * Writes and reads the text lines of a sensor's index, and answers the questions about files that
 * come with them. Reading runs from indexLines through indexFields to the number readers, handing
 * on spans that point into the line's bytes, so those bytes must outlive the fields. Writing
 * appends UTF-8 to a byte array, and the stream and QString forms decode that same result. Number
 * and name helpers take a short path for plain ASCII and leave other input to Qt. folderListing
 * keeps one reading of a folder, while the last functions copy, link or inspect files on disk.
 */
#include "sensorIndexFormat.h"

#include "dataBlock.h"
#include "numberText.h"
#include "pathcheck.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QtEndian>

#include <cstring>
#include <limits>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace sensorIndexFormat {

// The extern declarations in the header give these constants external linkage, which const alone
// would deny them. They are globals built at start-up, so the initialiser of a global in another
// source file must not read them. keyVersion spells both run keys out again and has to change with
// them.
const QString runKey = QStringLiteral("RFONEVENT");
const QString runKeyVersion1 = QStringLiteral("RFONEVENT_v1");
const QString backupPattern = QStringLiteral("%1.bakup");
const QString configFileName = QStringLiteral("config_last");

bool hasSlot2Values(const runRecord &run)
{
    for (const DataTransaction &s : run.steps()) {
        if (s.slot2OnTime != 0)
            return true;
        for (double v : s.pulseSlot2) {
            if (v != 0.0)
                return true;
        }
    }
    return false;
}

int writeVersion(int readVersion, const QList<runRecord> &runs)
{
    // A store that has read a later version keeps writing version 1 even if no run has slot-2
    // values now, so its lines do not fall back to the plain form. A read version of 2 also gives
    // 1, the highest form appendRunLine writes.
    if (readVersion != 0)
        return 1;
    for (const runRecord &r : runs) {
        if (hasSlot2Values(r))
            return 1;
    }
    return 0;
}

void appendRunLine(QByteArray &out, const runRecord &r, int version)
{
    out += (version != 0 ? runKeyVersion1 : runKey).toLatin1();
    out += ';';
    numberText::appendUnsigned(out, r.getStart());
    out += ';';
    numberText::appendUnsigned(out, r.getEnd());
    out += ';';
    numberText::appendUnsigned(out, uint(r.stepCount()));
    out += ';';
    out += pathcheck::fieldSafe(r.getRecipe().name()).toUtf8();
    for (const DataTransaction &s : r.steps()) {
        // The imaginary current comes before the real one here, the reverse of the order in
        // appendSummary. Readers find values by position, so this order is part of the format.
        for (double v : {s.voltage, s.currentImaginary, s.currentReal}) {
            out += ';';
            numberText::appendDouble(out, v);
        }
        out += ';';
        numberText::appendSigned(out, s.numberOfPulses);
        out += ';';
        numberText::appendSigned(out, s.slot1OnTime);
        out += ';';
        numberText::appendDouble(out, s.pulsePeriod);
        for (double v : s.pulseSlot1) {
            out += ';';
            numberText::appendDouble(out, v);
        }
        // Version 1 puts its extra fields at the end of each step, not of the line: a step grows
        // from 12 to 19 fields, and a reader must know the version from the key to find where the
        // next step starts.
        if (version != 0) {
            out += ';';
            numberText::appendSigned(out, s.slot2OnTime);
            for (double v : s.pulseSlot2) {
                out += ';';
                numberText::appendDouble(out, v);
            }
        }
    }
    out += '\n';
}

void writeRunLines(QTextStream &out, const QList<runRecord> &runs, int version)
{
    // The lines are gathered as UTF-8 and decoded once for the stream, so both ways of writing
    // share appendRunLine and cannot drift apart.
    QByteArray lines;
    for (const runRecord &r : runs)
        appendRunLine(lines, r, version);
    out << QString::fromUtf8(lines);
}

int keyVersion(const QString &key)
{
    // In "RFONEVENT_v1" the mark is found at 9, and the text from 11 on, "1", is the version. A
    // suffix that is no number gives 0, the same as a key without a mark.
    const int at = key.indexOf(QLatin1String("_v"));
    if (at < 0)
        return 0;
    return key.mid(at + 2).trimmed().toInt();
}

// ---------------------------------------------------------------------------
// Reading lines and fields

bool textSpan::contains(const char *text) const
{
    const int n = int(std::strlen(text));
    if (n == 0)
        return true;
    if (size < n)
        return false;
    const char *p = data;
    const char *const last = data + size - n; // last place a match can start
    while (p <= last) {
        // Jumps to the next place where the first character matches and compares the whole text
        // there. With size 10 and n 3, starts 0 to 7 are searched, so the comparison cannot run
        // past the span, which has no terminating zero.
        p = static_cast<const char *>(std::memchr(p, text[0], size_t(last - p + 1)));
        if (!p)
            return false;
        if (std::memcmp(p, text, size_t(n)) == 0)
            return true;
        ++p;
    }
    return false;
}

bool textSpan::equals(const char *text) const
{
    const size_t n = std::strlen(text);
    return size_t(size) == n && std::memcmp(data, text, n) == 0;
}

namespace {

bool isAscii(const char *p, int n)
{
    // Gathers the bits of all bytes and tests them once at the end: a single byte of 0x80 or more
    // leaves the top bit set.
    uchar any = 0;
    for (int i = 0; i < n; ++i)
        any |= uchar(p[i]);
    return any < 0x80;
}

} // namespace

QString textSpan::toString() const
{
    // UTF-8 and Latin-1 agree on ASCII, which Latin-1 decodes faster.
    if (isAscii(data, size))
        return QString::fromLatin1(data, size);
    // A U+FEFF leading the field is text, as in the line it comes from: decoded
    // alone, it would be taken for a byte order mark and dropped.
    if (size >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0)
        return QString::fromUtf8(';' + QByteArray::fromRawData(data, size)).mid(1);
    return QString::fromUtf8(data, size);
}

// Keeps pointers into bytes, not a copy: the array must stay alive and unchanged while this object
// or a span from it is in use.
indexLines::indexLines(const QByteArray &bytes)
    : m_at(bytes.constData()), m_end(bytes.constData() + bytes.size())
{
    if (bytes.startsWith("\xEF\xBB\xBF"))
        m_at += 3;
}

indexLines::indexLines(QTextStream &stream) : m_stream(&stream) {}

bool indexLines::next(textSpan &line)
{
    if (m_stream) {
        if (m_stream->atEnd())
            return false;
        // The span needs bytes that outlast this call, so the converted line is kept in m_line,
        // which the next call overwrites.
        m_line = m_stream->readLine().toUtf8();
        line.data = m_line.constData();
        line.size = m_line.size();
        return true;
    }
    if (m_at >= m_end)
        return false;
    // A last line without a line feed is still returned, while a feed at the very end of the bytes
    // does not produce an extra empty line.
    const char *feed = static_cast<const char *>(std::memchr(m_at, '\n', size_t(m_end - m_at)));
    const char *stop = feed ? feed : m_end;
    line.data = m_at;
    line.size = int(stop - m_at);
    m_at = feed ? feed + 1 : m_end;
    return true;
}

void indexFields::split(const textSpan &line)
{
    m_fields.clear();
    // There is one field more than there are separators: "a;b;" gives "a", "b" and an empty field,
    // and an empty line gives one empty field. After a split, last() therefore has a field to
    // return. The 22 fields of an event line fit the array's built-in room of 32.
    const char *p = line.data;
    const char *const end = line.data + line.size;
    for (;;) {
        const char *sep = static_cast<const char *>(std::memchr(p, ';', size_t(end - p)));
        const char *stop = sep ? sep : end;
        m_fields.append(textSpan{p, int(stop - p)});
        if (!sep)
            break;
        p = sep + 1;
    }
}

namespace {

// Plain decimal digits, at most maxDigits of them: their value in out.
bool readDigits(const char *p, int n, int maxDigits, quint64 &out)
{
    if (n <= 0 || n > maxDigits)
        return false;
    quint64 v = 0;
    for (int i = 0; i < n; ++i) {
        const unsigned d = unsigned(uchar(p[i])) - unsigned('0');
        if (d > 9)
            return false;
        v = v * 10 + d;
    }
    out = v;
    return true;
}

// A field of the form [-]digits[.digits][(e|E)[+|-]digits] (no leading zero
// before other digits) whose digits make an integer of at most 2^53 and whose
// power of ten is at most 22 either way: one multiplication or division of two
// exact doubles, so rounded as every correct reader rounds it. False for any
// other field, read then the general way.
bool exactDecimal(const char *p, const char *end, double &out)
{
    const bool negative = p < end && *p == '-';
    if (negative)
        ++p;
    const auto isDigit = [](char c) { return unsigned(c - '0') <= 9; };
    quint64 mantissa = 0;
    const char *const whole = p;
    for (; p < end && isDigit(*p); ++p)
        mantissa = mantissa * 10 + unsigned(*p - '0');
    const qint64 wholeDigits = p - whole;
    if (wholeDigits == 0 || (wholeDigits > 1 && *whole == '0'))
        return false;
    qint64 scale = 0; // digits after the point
    if (p < end && *p == '.') {
        const char *const fraction = ++p;
        for (; p < end && isDigit(*p); ++p)
            mantissa = mantissa * 10 + unsigned(*p - '0');
        scale = p - fraction;
        if (scale == 0)
            return false;
    }
    // Up to 18 digits the mantissa cannot have overflowed.
    if (wholeDigits + scale > 18 || mantissa > (quint64(1) << 53))
        return false;
    int exponent = 0;
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        const bool down = p < end && *p == '-';
        if (p < end && (*p == '+' || *p == '-'))
            ++p;
        const char *const digits = p;
        // Stops after four digits so that the exponent cannot overflow. A fifth digit is left
        // unread, and the check that p reached the end then refuses the field.
        for (; p < end && isDigit(*p) && p - digits < 4; ++p)
            exponent = exponent * 10 + (*p - '0');
        if (p == digits)
            return false;
        if (down)
            exponent = -exponent;
    }
    if (p != end)
        return false;
    static const double powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                    1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                    1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    // Digits after the point lower the power. "1.25e1" has mantissa 125, scale 2 and exponent 1,
    // so the power is -1 and the value 125 / 10 = 12.5. Dividing by 10 keeps both operands exact,
    // whereas 0.1 has no exact double.
    const int power = exponent - int(scale);
    double v = 0.0;
    // A zero mantissa needs no power, so "0e99" is accepted as 0 though 99 lies outside the table.
    // The sign is still applied below, which keeps "-0" a negative zero.
    if (mantissa != 0) {
        if (power < -22 || power > 22)
            return false;
        v = power >= 0 ? double(mantissa) * powers[power] : double(mantissa) / powers[-power];
    }
    out = negative ? -v : v;
    return true;
}

} // namespace

quint64 toULongLong(const textSpan &field)
{
    // Any number of 19 digits fits in 64 unsigned bits, whose largest value has 20 digits, so
    // readDigits needs no overflow check. Longer fields, signs, blanks and text go to Qt, which
    // also decides what fails and becomes 0.
    quint64 v = 0;
    if (readDigits(field.data, field.size, 19, v))
        return v;
    return field.toString().toULongLong();
}

uint toUInt(const textSpan &field)
{
    quint64 v = 0;
    if (readDigits(field.data, field.size, 9, v))
        return uint(v);
    return field.toString().toUInt();
}

int toInt(const textSpan &field)
{
    // Nine digits reach 999999999 at most, which an int holds with either sign. The size test
    // keeps a lone "-" out of the short path.
    quint64 v = 0;
    if (field.size > 1 && field.data[0] == '-' && readDigits(field.data + 1, field.size - 1, 9, v))
        return -int(v);
    if (readDigits(field.data, field.size, 9, v))
        return int(v);
    return field.toString().toInt();
}

double toDouble(const textSpan &field)
{
    double v = 0.0;
    if (exactDecimal(field.data, field.data + field.size, v))
        return v;
    return field.toString().toDouble();
}

int keyVersion(const textSpan &key)
{
    if (key.equals("RFONEVENT"))
        return 0;
    if (key.equals("RFONEVENT_v1"))
        return 1;
    return keyVersion(key.toString());
}

void lowerName(const QString &name, QString &out)
{
    const QChar *c = name.constData();
    const int n = name.size();
    for (int i = 0; i < n; ++i) {
        // One character outside ASCII sends the whole name to Qt, since general lower-casing can
        // even change the length, which the loop below takes as fixed.
        if (c[i].unicode() >= 0x80) {
            out = name.toLower();
            return;
        }
    }
    out.resize(n);
    QChar *o = out.data();
    for (int i = 0; i < n; ++i) {
        const ushort u = c[i].unicode();
        o[i] = QChar(ushort(u >= 'A' && u <= 'Z' ? u + ('a' - 'A') : u));
    }
}

QString lowerName(const QString &name)
{
    QString out;
    lowerName(name, out);
    return out;
}

bool endsWithIgnoringCase(const QString &name, const QString &suffix)
{
    const int n = suffix.size();
    if (name.size() < n)
        return false;
    const QChar *a = name.constData() + (name.size() - n);
    const QChar *b = suffix.constData();
    const auto lower = [](ushort u) { return u >= 'A' && u <= 'Z' ? ushort(u + ('a' - 'A')) : u; };
    // Runs from the end, where names with different extensions usually part. Equal characters pass
    // without any case mapping; a differing pair with a non-ASCII member leaves the whole answer
    // to Qt, because such a character can fold to an ASCII one.
    for (int i = n - 1; i >= 0; --i) {
        const ushort x = a[i].unicode();
        const ushort y = b[i].unicode();
        if (x == y)
            continue;
        if (x >= 0x80 || y >= 0x80)
            return name.endsWith(suffix, Qt::CaseInsensitive);
        if (lower(x) != lower(y))
            return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// The folder

folderListing::folderListing(const QString &folder) : m_folder(folder)
{
    int error = 0;
    m_listed = dirlisting::list(folder, m_entries, &error);
    // Said once: the reader then looks at each file it names on its own, and
    // adopts no other.
    if (!m_listed)
        qDebug().noquote() << QStringLiteral("folderListing: cannot list %1 (%2): it says nothing of "
                                             "the folder; each file named is looked at on its own, "
                                             "and no other file is adopted")
                                  .arg(folder, qt_error_string(error));
}

int folderListing::find(const QString &name) const
{
    // The first look-up fills the hash although the method is const, so threads sharing one
    // listing need a lock of their own even for look-ups. The stored positions hold because
    // m_entries does not change after construction.
    if (m_byName.isEmpty() && !m_entries.isEmpty()) {
        m_byName.reserve(m_entries.size());
        for (int i = 0; i < m_entries.size(); ++i)
            m_byName.insert(m_entries.at(i).name, i);
    }
    return m_byName.value(name, -1);
}

bool folderListing::exists(int entry, const QString &name) const
{
    if (!m_listed)
        return QFileInfo::exists(joinPath(m_folder, name));
    return entry >= 0 && m_entries.at(entry).target != dirlisting::entryType::missing;
}

bool folderListing::isNotAFile(int entry) const
{
    // False also when nothing is known, with a failed listing or entry -1. It is therefore no
    // proof that a file exists; exists() answers that.
    return m_listed && entry >= 0 && m_entries.at(entry).target != dirlisting::entryType::file;
}

bool folderListing::firstRead(const QString &name)
{
    // Comparing the size before and after the insertion tells whether the name was new with one
    // search of the set instead of two.
    const int before = m_read.size();
    m_read.insert(name);
    return m_read.size() > before;
}

void folderListing::setNamed(int entry)
{
    if (entry < 0 || entry >= m_entries.size())
        return;
    // Sized at the first named entry, all false; until then isNamed() finds an empty vector and
    // answers false for every listed entry.
    if (m_named.isEmpty())
        m_named.resize(m_entries.size());
    m_named[entry] = true;
}

int folderListing::filesEndingIn(const QString &extension) const
{
    int n = 0;
    for (const dirlisting::entry &e : m_entries) {
        // Looks at the target, so a link that leads to a file counts. isPlainFile looks at the
        // entry's own type instead, so there the same link does not.
        if (e.target == dirlisting::entryType::file && !e.name.startsWith(QLatin1Char('.'))
            && endsWithIgnoringCase(e.name, extension))
            ++n;
    }
    return n;
}

bool folderListing::isPlainFile(const dirlisting::entry &entry)
{
    return entry.type == dirlisting::entryType::file && !entry.name.startsWith(QLatin1Char('.'));
}

// ---------------------------------------------------------------------------

namespace {

void appendSummary(QByteArray &out, const DataTransaction &s)
{
    numberText::appendUnsigned(out, s.time);
    // With the time these make five fields. Three summaries give 15, which with the seven fields
    // before them make the 22 of an event line.
    for (double v : {s.frequency, s.voltage, s.currentReal, s.currentImaginary}) {
        out += ';';
        numberText::appendDouble(out, v);
    }
}

} // namespace

void appendEventLine(QByteArray &out, const arcEvent &e, const QString &folderText)
{
    const eventType type = e.getType();
    out += "Event;";
    out += pathcheck::fieldSafe(folderText).toUtf8();
    out += ';';
    out += e.fileName().toUtf8();
    out += ';';
    numberText::appendUnsigned(out, e.getStart());
    out += ';';
    out += pathcheck::fieldSafe(type.storedName()).toUtf8();
    out += ';';
    numberText::appendSigned(out, type.storedIndex());
    out += ';';
    numberText::appendUnsigned(out, uint(e.filterWindow()));
    out += ';';
    appendSummary(out, e.minSummary());
    out += ';';
    appendSummary(out, e.maxSummary());
    out += ';';
    appendSummary(out, e.avgSummary());
    out += '\n';
}

QString eventLine(const arcEvent &e, const QString &folderText)
{
    QByteArray line;
    appendEventLine(line, e, folderText);
    // Drops the line feed that appendEventLine ends with, a single byte in UTF-8.
    line.chop(1);
    return QString::fromUtf8(line);
}

qint64 fileNumber(const QString &fileName)
{
    // The part before the first '.', after its last '_'.
    int end = fileName.indexOf(QLatin1Char('.'));
    if (end < 0)
        end = fileName.size();
    // For "a_b_12.dat" end is 8 and from stops at 4, leaving "12". Without an underscore the whole
    // part before the point is tried. Empty text, other characters or a number above 4294967295
    // give -1.
    int from = end;
    while (from > 0 && fileName.at(from - 1) != QLatin1Char('_'))
        --from;
    bool ok = false;
    const qint64 n = qint64(fileName.midRef(from, end - from).toUInt(&ok));
    return ok ? n : -1;
}

bool isDataFileName(const QString &name, const QString &extension, const char *context)
{
    if (!pathcheck::checkComponent(name, context))
        return false;
    if (!endsWithIgnoringCase(name, extension)) {
        qDebug() << context << ": not a data file name" << name;
        return false;
    }
    return true;
}

QString joinPath(const QString &folder, const QString &name)
{
    // A folder given with a closing slash needs the replacement: "/data/" and "x" first make
    // "/data//x", then "/data/x".
    QString p = folder + QLatin1Char('/') + name;
    return p.replace(QLatin1String("//"), QLatin1String("/"));
}

bool copyFileSafely(const QString &source, const QString &target)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    // Chunk by chunk: the copy never holds the whole file in memory.
    QByteArray chunk;
    for (;;) {
        chunk = in.read(1 << 20);
        // An empty chunk means either the end of the source or a failed read; the check after the
        // loop tells the two apart.
        if (chunk.isEmpty())
            break;
        if (out.write(chunk) != chunk.size()) {
            out.cancelWriting();
            return false;
        }
    }
    // The flush has to come before the time is set, since buffered bytes written afterwards would
    // renew the modification time. Cancelling leaves an existing target as it was.
    if (in.error() != QFileDevice::NoError || !in.atEnd() || !out.flush()) {
        out.cancelWriting();
        return false;
    }
    // The copy keeps the time the source was written.
    out.setFileTime(QFileInfo(source).lastModified(), QFileDevice::FileModificationTime);
    // Until this call the bytes are under a temporary name; the commit puts them in the target's
    // place in one step.
    return out.commit();
}

bool keepCommittedFile(const QString &source, const QString &target)
{
#ifdef Q_OS_UNIX
    // link() does not replace an existing name, so an older target goes first; if it cannot be
    // removed, the copy below tries to replace it. After a link both names lead to the same bytes:
    // a later write in place to source would change target too, while replacing source with a new
    // file leaves target alone.
    if (!QFile::exists(target) || QFile::remove(target)) {
        if (::link(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) == 0)
            return true;
    }
#endif
    return copyFileSafely(source, target);
}

bool indexIsComplete(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // The closing text takes 11 of the 64 bytes, so up to 53 bytes of line ends or blanks may
    // follow it and still be trimmed away. The size of the index does not matter, as no more than
    // its tail is read.
    const qint64 tail = 64;
    if (file.size() > tail)
        file.seek(file.size() - tail);
    const QByteArray end = file.readAll().trimmed();
    return end.endsWith("End Events;");
}

bool blockFileSpan(const QString &path, quint64 &first, quint64 &last)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray header = file.read(12);
    if (header.size() != 12)
        return false;
    const uchar *h = reinterpret_cast<const uchar *>(header.constData());
    // Numbers in the header are big-endian: the layout in bytes 0 to 3 and the record count in
    // bytes 8 to 11. Bytes 4 to 7 are not used here.
    const qint32 layout = qFromBigEndian<qint32>(h);
    const qint32 count = qFromBigEndian<qint32>(h + 8);
    // The records a read of the block would keep; the time leads every layout.
    const int size = dataBlock::recordBytes(layout);
    const qint64 records = dataBlock::recordsToRead(layout, count, file.size(), nullptr);
    if (records <= 0)
        return false;

    // Starting with lo at the maximum and hi at 0 lets the first time replace both. All records
    // are compared, so they need not be in time order.
    quint64 lo = std::numeric_limits<quint64>::max();
    quint64 hi = 0;
    const qint64 chunkRecords = 1024;
    for (qint64 done = 0; done < records;) {
        // With 2500 records the reads cover 1024, 1024 and 452 of them, which bounds the memory
        // however long the block is.
        const qint64 want = qMin(chunkRecords, records - done);
        const QByteArray bytes = file.read(want * size);
        // Whole division drops a record cut off at the end of a short read; such a read also ends
        // the loop below, keeping what was found so far.
        const qint64 got = bytes.size() / size;
        const uchar *p = reinterpret_cast<const uchar *>(bytes.constData());
        for (qint64 r = 0; r < got; ++r, p += size) {
            const quint64 t = qFromBigEndian<quint64>(p);
            lo = qMin(lo, t);
            hi = qMax(hi, t);
        }
        done += got;
        if (got < want)
            break;
    }
    // The bounds are still crossed when no record was read. Returning here leaves first and last
    // untouched, so a caller must not use them after false.
    if (hi < lo)
        return false;
    first = lo;
    last = hi;
    return true;
}

} // namespace sensorIndexFormat
