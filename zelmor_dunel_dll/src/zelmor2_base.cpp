/*
 * Opens sensors over a usb_comm_device link, exchanges letter commands and replies with them, and
 * keeps what the replies report. openDevice() picks the class from the ident text and feeds the
 * same reply to handlePacket(). A request writes a letter and reads packets until the awaited type
 * arrives; packets met on the way are handled or dropped, depending on the request. Data packets
 * collect in dataQueue, from which readDataPacket() takes one per call. The object owns its link,
 * and most commands refuse to run once close() has deleted it.
 */
#include "zelmor2_base.h"

#include "corvane_device.h"
#include "zelmor_bytes.h"
#include "zelmor_dunel.h"
#include "zelmor_platform.h"
#include "zelmor_quentar.h"
#include "zelmor_ravix.h"

#include <QByteArray>

#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace zelmor_bytes;

namespace {

// Text of at most maxLength bytes from offset, ending at its first NUL or the reply's end.
std::string textField(const quint8 *reply, int size, int offset, int maxLength)
{
    std::string text;
    for (int i = offset; i < offset + maxLength && i < size; ++i) {
        if (reply[i] == 0)
            break;
        text.push_back(char(reply[i]));
    }
    return text;
}

// atoi with the result kept within int.
int leadingNumber(const char *text)
{
    // strtol() saturates on overflow, where atoi() would be undefined. The clamp matters where
    // long is wider than int.
    const long v = std::strtol(text, nullptr, 10);
    return int(qBound<long>(INT_MIN, v, INT_MAX));
}

// A frequency float as whole hertz, truncated; out-of-range values are clamped.
quint32 hertz(float f)
{
    // The negated test also sends NaN to 0.
    if (!(f > 0.0f))
        return 0;
    // This is 2^32, the first value that no longer fits; casting it would be undefined.
    if (f >= 4294967296.0f)
        return 0xFFFFFFFFu;
    return quint32(f);
}

} // namespace

// Takes ownership of the link, which close() deletes.
zelmor2_base::zelmor2_base(usb_comm_device *link_) : link(link_) {}

zelmor2_base::~zelmor2_base()
{
    // The derived parts are already destroyed here, so the base version is named outright. After
    // an earlier close() the call returns at once because link is null.
    zelmor2_base::close();
}

void zelmor2_base::listDevices(std::vector<usb_device_entry> &list)
{
    usb_comm_device::enumerate(list);
}

// Reads packets until one has the wanted type and leaves that one in buffer. Others go to the
// callback, if given, and are then overwritten by the next read. A failed read ends the wait at
// once, as does reaching the packet cap or the deadline. It takes the link as a parameter so that
// identify() can use it before a device object exists.
bool zelmor2_base::awaitPacketOn(usb_comm_device *link, char type, usb_comm_device::packet_buffer &buffer,
                                 qint32 *size, const std::function<void(const quint8 *, int)> &other)
{
    if (!link)
        return false;
    const quint32 start = zelmor_platform::tick_count();
    const quint32 deadline = quint32(zelmor_settings::replyDeadlineMs());
    const int cap = zelmor_settings::replyPacketCap();
    int others = 0;
    for (;;) {
        qint32 n = 0;
        if (!link->read_packet(buffer, &n))
            return false;
        if (n >= 1 && buffer[0] == quint8(type)) {
            if (size)
                *size = n;
            return true;
        }
        if (other)
            other(buffer, n);
        ++others;
        // Both limits are tested only after an unwanted packet, so a wanted one is accepted even
        // if it arrives late. With a cap of 3, the third other packet ends the wait.
        if (others >= cap || zelmor_platform::tick_count() - start >= deadline) {
            std::printf("no '%c' reply after %d other packets\n", type, others);
            return false;
        }
    }
}

bool zelmor2_base::awaitPacket(char type, usb_comm_device::packet_buffer &buffer, qint32 *size,
                               const std::function<void(const quint8 *, int)> &other)
{
    return awaitPacketOn(link, type, buffer, size, other);
}

// Asks for the ident reply and drops any other packet met before it. buffer must have room for
// identMaxSize bytes; a longer reply is refused, not cut.
bool zelmor2_base::identify(usb_comm_device *link, quint8 *buffer, qint32 *size)
{
    if (!link || !buffer)
        return false;
    if (!link->write("i", 1))
        return false;
    usb_comm_device::packet_buffer packet;
    qint32 n = 0;
    if (!awaitPacketOn(link, 'i', packet, &n, nullptr))
        return false;
    if (n > identMaxSize)
        return false;
    std::memcpy(buffer, packet, size_t(n));
    if (size)
        *size = n;
    return true;
}

// The caller owns the returned device, and the device owns the link. Until a device has been
// created, each failure path has to close and delete the link itself.
zelmor2_base *zelmor2_base::openDevice(const char *serial)
{
    usb_comm_device *link = usb_comm_device::open(serial);
    if (!link)
        return nullptr;

    quint8 reply[identMaxSize];
    qint32 size = 0;
    if (!identify(link, reply, &size)) {
        std::puts("Unable to get Zelmor ID");
        link->close();
        delete link;
        return nullptr;
    }

    // The name starts after the three header bytes and takes at most 19. The words are tried in
    // order and the first one found decides the class.
    const std::string text = textField(reply, size, 3, 19);
    zelmor2_base *device = nullptr;
    if (text.find("Dunel") != std::string::npos) {
        std::puts("Dunel Device");
        device = new zelmor_dunel(link);
    } else if (text.find("Ravix") != std::string::npos) {
        std::puts("Ravix Device");
        device = new zelmor_ravix(link);
    } else if (text.find("Quentar") != std::string::npos) {
        std::puts("Quentar Device");
        device = new zelmor_quentar(link);
    } else if (text.find("Lumet") != std::string::npos) {
        std::puts("Lumet");
        device = new zelmor_ravix(link);
    } else if (text.find("Zelmor Upload") != std::string::npos) {
        std::puts("Zelmor Upload App");
        device = new zelmor_ravix(link);
    } else if (text.find("Corvane") != std::string::npos) {
        std::puts("Corvane Device");
        device = new corvane(link);
    } else {
        std::printf("Zelmor type[%s] not recognised\n", text.c_str());
        link->close();
        delete link;
        return nullptr;
    }
    // The reply used to choose the class is parsed again by the new object, which fills its ident
    // text and frequency data without a second request.
    device->handlePacket(reply, size);
    device->sendGuardC();
    return device;
}

// Writes 'N', the letter stopStream() sends, and then '*' while the link is still open. Setting
// link to null makes a second call do nothing and lets the other methods detect the closed state.
void zelmor2_base::close()
{
    if (!link)
        return;
    link->write("N", 1);
    link->write("*", 1);
    link->close();
    delete link;
    link = nullptr;
}

int zelmor2_base::reservedSlot4() { return 0; }
int zelmor2_base::reservedSlot5(qint32, qint32, qint32) { return 0; }
int zelmor2_base::reservedSlot23(qint32, qint32, qint32) { return -6; }
int zelmor2_base::reservedSlot26(qint32, qint32, qint32, qint32, qint32, qint32, qint32, qint32) { return 0; }
int zelmor2_base::reservedSlot36() { return 1; }
int zelmor2_base::setWaveform(bool) { return -6; }
float zelmor2_base::getDefaultValueA() { return defaultValueA; }
float zelmor2_base::getDefaultValueB() { return defaultValueB; }
const char *zelmor2_base::getDebugInfo() { return "zelmor_base: no debug info."; }

// Gives 1 or 0: a capabilityByte of 0x10 gives 1, 0xEF gives 0. The byte comes from the ident
// reply.
int zelmor2_base::hasCapabilityBit4()
{
    return (capabilityByte >> 4) & 1;
}

bool zelmor2_base::writeCommand(const quint8 *bytes, int n)
{
    return link && link->write(bytes, n);
}

bool zelmor2_base::writeLetter(char letter)
{
    return link && link->write(&letter, 1);
}

// Stores the contents of 'T', 'i' and 'S' packets and ignores other types. Data packets are not
// queued here; handleDunelPacket() does that before it falls back to this method.
void zelmor2_base::handlePacket(const quint8 *packet, int size)
{
    if (!packet || size < 1)
        return;
    switch (packet[0]) {
    case 'T':
        // Three header bytes and three 4-byte floats make 15; a shorter packet leaves the old
        // values in place.
        if (size >= 15) {
            tValues[0] = f32(packet + 3);
            tValues[1] = f32(packet + 7);
            tValues[2] = f32(packet + 11);
        }
        break;
    case 'i':
        parseIdent(packet, size);
        break;
    case 'S':
        // qMin() keeps the start from passing the end when the packet is shorter than its header,
        // which gives an empty payload. statusByte changes only when the payload is exactly one
        // byte.
        statusPayload.assign(packet + qMin(3, size), packet + size);
        if (size == 4)
            statusByte = packet[3];
        break;
    default:
        break;
    }
}

// Reads the fields common to ident replies and sets frequencyCount, on which parseDunelEntries()
// and parseRavixEntries() rely, so it has to run before them. A reply of 44 bytes or less changes
// nothing. The limit on the count keeps later table indexes in range.
bool zelmor2_base::parseIdent(const quint8 *reply, int size)
{
    if (!reply || size <= 44)
        return false;
    identText = textField(reply, size, 3, 19);
    secondIdentText = textField(reply, size, 23, 18);
    capabilityByte = reply[42];
    const quint32 count = reply[43];
    if (count > quint32(frequencyTableSize)) { // more than the table holds: the reply is refused
        frequencyCount = 0;
        return false;
    }
    frequencyCount = count;
    return true;
}

// Fills the table from entries 5 bytes apart, a float followed by a count byte: entry 2 has its
// float at 55 to 58 and its count at 59. A reply that is too short sets frequencyCount to 0, so
// the lookups report nothing.
bool zelmor2_base::parseDunelEntries(const quint8 *reply, int size)
{
    const quint32 n = frequencyCount;
    if (quint32(size) < 45 + 8 * n) {
        frequencyCount = 0;
        return false;
    }
    for (quint32 k = 0; k < n; ++k) {
        zelmor_frequency_entry &e = frequencyTable[k];
        e.frequency = hertz(f32(reply + 45 + 5 * k));
        e.maxCount = qMin<quint32>(reply[49 + 5 * k], 1);
        e.active = 0;
    }
    // Byte 44 is the index of the active entry. All flags were cleared in the loop, so at most one
    // is set, and an index outside the table sets none.
    if (reply[44] < n)
        frequencyTable[reply[44]].active = 1;
    return true;
}

// Entries are 6 bytes apart and each carries its own active byte: entry 1 has its float at 51 to
// 54, its maximum at 55 and its flag at 56. Two entries therefore need 57 bytes.
bool zelmor2_base::parseRavixEntries(const quint8 *reply, int size)
{
    const quint32 n = frequencyCount;
    if (quint32(size) < 45 + 6 * n) {
        frequencyCount = 0;
        return false;
    }
    for (quint32 k = 0; k < n; ++k) {
        zelmor_frequency_entry &e = frequencyTable[k];
        e.frequency = hertz(f32(reply + 45 + 6 * k));
        e.maxCount = reply[49 + 6 * k];
        e.active = reply[50 + 6 * k];
    }
    return true;
}

void zelmor2_base::setSecondVersion(quint8 major, quint8 minor)
{
    secondVersionMajor = major;
    secondVersionMinor = minor;
    secondVersionText = std::to_string(major) + "." + std::to_string(minor);
}

// Zero tick rates count as unknown, so secondsPerTick() returns to its built-in constants.
void zelmor2_base::clearSecondVersion()
{
    secondVersionMajor = 0;
    secondVersionMinor = 0;
    secondVersionText = "---";
    tickRate1 = 0;
    tickRate2 = 0;
}

// Hands packets that arrive before the reply to handlePacket(), then the reply itself, because
// awaitPacket() does not pass the match to its callback.
bool zelmor2_base::requestIdent()
{
    if (!writeLetter('i'))
        return false;
    usb_comm_device::packet_buffer packet;
    qint32 n = 0;
    auto handle = [this](const quint8 *p, int size) { handlePacket(p, size); };
    if (!awaitPacket('i', packet, &n, handle))
        return false;
    handlePacket(packet, n);
    return true;
}

// Also serves to collect data: whatever arrives ahead of the 'S' reply goes through
// handlePacket(). doSyncRed() and readDataPacket() call it when dataQueue is empty.
bool zelmor2_base::requestStatus()
{
    if (!writeLetter('S'))
        return false;
    usb_comm_device::packet_buffer packet;
    qint32 n = 0;
    auto handle = [this](const quint8 *p, int size) { handlePacket(p, size); };
    if (!awaitPacket('S', packet, &n, handle))
        return false;
    handlePacket(packet, n);
    return true;
}

// Unlike requestStatus(), drops the packets that arrive before the reply. lastTime is reset even
// when the request then fails.
bool zelmor2_base::readStatus()
{
    lastTime = 0;
    if (!writeLetter('S'))
        return false;
    usb_comm_device::packet_buffer packet;
    qint32 n = 0;
    if (!awaitPacket('S', packet, &n, nullptr))
        return false;
    handlePacket(packet, n);
    return true;
}

// Reads up to 255 bytes, as the count travels in one byte; the address goes low byte first, 0x2010
// as 10, 20. Testing the address before the sum keeps address + count from wrapping.
bool zelmor2_base::readMemory(unsigned address, unsigned count, quint8 *destination)
{
    if (!link || !destination || address > memorySize - 1 || count > 255 || address + count > memorySize)
        return false;
    const quint8 command[4] = {'g', quint8(address), quint8(address >> 8), quint8(count)};
    if (!writeCommand(command, 4))
        return false;
    usb_comm_device::packet_buffer packet;
    qint32 n = 0;
    if (!awaitPacket('g', packet, &n, nullptr))
        return false;
    // The reply must hold exactly the requested bytes after its three header bytes, otherwise
    // destination is left untouched.
    if (n != qint32(count) + 3)
        return false;
    std::memcpy(destination, packet + 3, count);
    std::puts("success read memory");
    return true;
}

// Splits the range into reads of at most 128 bytes: 300 becomes 128, 128 and 44. If a piece fails,
// the earlier ones are already in destination.
bool zelmor2_base::readMemoryBlock(unsigned address, unsigned count, quint8 *destination)
{
    if (!destination || address > memorySize - 1 || count > memorySize - address)
        return false;
    while (count > 0) {
        const unsigned piece = qMin(count, 128u);
        if (!readMemory(address, piece, destination))
            return false;
        address += piece;
        destination += piece;
        count -= piece;
    }
    return true;
}

// Gives -1 for a refused range, otherwise the number of bytes written. The address test comes
// first so that memorySize - address cannot wrap.
int zelmor2_base::writeMemoryRange(unsigned address, unsigned count, const quint8 *data)
{
    progress = 0;
    if (!link || address > memorySize - 1 || count > memorySize - address)
        return -1;
    return writeMemoryChunks(address, count, data);
}

// Writes in pieces that never cross a memoryLine boundary and returns how many bytes went out
// before a write failed. progress then stays at the last completed percentage; it reaches 100 only
// at the end, or at once for a count of 0.
int zelmor2_base::writeMemoryChunks(unsigned address, unsigned count, const quint8 *data)
{
    if (!link || (count > 0 && !data))
        return 0;
    unsigned written = 0;
    while (written < count) {
        // End of the line that holds address. If memoryLine were 64, writing 100 bytes from
        // address 100 would give pieces of 28, 64 and 8.
        const unsigned lineEnd = (address + memoryLine) / memoryLine * memoryLine;
        const unsigned piece = qMin(lineEnd - address, count - written);
        writeLetter('i'); // its reply stays in the stream for whoever reads next
        zelmor_platform::sleep_ms(500);
        quint8 command[4 + memoryLine];
        command[0] = 'u';
        command[1] = quint8(address);
        command[2] = quint8(address >> 8);
        command[3] = quint8(piece);
        std::memcpy(command + 4, data + written, piece);
        if (!writeCommand(command, int(piece) + 4))
            return int(written);
        written += piece;
        address += piece;
        zelmor_platform::sleep_ms(100);
        // Widened to 64 bits before multiplying so that large counts do not overflow.
        progress = int(quint64(written) * 100 / count);
    }
    progress = 100;
    zelmor_platform::sleep_ms(100);
    return int(written);
}

// Comparing with the full count turns both a refused range and a partial write into false.
bool zelmor2_base::writeMemory(unsigned address, unsigned count, const quint8 *data)
{
    return writeMemoryRange(address, count, data) == int(count);
}

bool zelmor2_base::writeFrequencies()
{
    quint8 bytes[12];
    frequencies.toBytes(bytes, sensorfrequency::byteSize());
    progress = 0;
    if (!link)
        return false;
    // The 12 here matches the buffer size and the success test, so the three have to change
    // together.
    return writeMemoryChunks(0x2000, 12, bytes) == 12;
}

bool zelmor2_base::writeCalibration()
{
    quint8 block[4096];
    const int length = calibration.serialiseV4(block, int(sizeof block));
    // A length of zero or less means there is no block to write, so memory is not touched.
    if (length <= 0)
        return false;
    progress = 0;
    if (calibrationTable::blockAddress + length > int(memorySize))
        return false;
    return writeMemoryChunks(calibrationTable::blockAddress, unsigned(length), block) == length;
}

int zelmor2_base::writeCalibrationV2()
{
    quint8 block[4096];
    calibration.serialiseV2(block, int(sizeof block));
    return 0;
}

// Takes the first run of digits in the ident text, and 0 if there is none. For "Dunel 5.16" this
// gives 5, and firmwareMinor() gives 16 from the text after the first dot.
int zelmor2_base::firmwareMajor() const
{
    const size_t digit = identText.find_first_of("0123456789");
    if (digit == std::string::npos)
        return 0;
    return leadingNumber(identText.c_str() + digit);
}

int zelmor2_base::firmwareMinor() const
{
    const size_t dot = identText.find('.');
    if (dot == std::string::npos)
        return leadingNumber(identText.c_str());
    return leadingNumber(identText.c_str() + dot + 1);
}

// A rate of 0 means not known and selects a constant instead of dividing by it. Version 5.16 looks
// at tickRate2, while 5.15 looks at tickRate1. The choice depends on identText, so an ident reply
// has to be parsed first.
double zelmor2_base::secondsPerTick()
{
    const int major = firmwareMajor();
    if (major > 4 && firmwareMinor() > 15)
        return tickRate2 != 0 ? 1.0 / tickRate2 : 2.876480531720878e-8;
    if (tickRate1 != 0)
        return 1.0 / tickRate1;
    if (major > 4)
        return 2.876480531720878e-8;
    if (major == 4)
        return 2.660406906575954e-8;
    return 2.644230826437686e-8;
}

// The result says only that a link exists; sendGuardU() reports whether its write succeeded.
bool zelmor2_base::sendGuardC()
{
    if (!link)
        return false;
    const QByteArray command = QByteArray("C") + zelmor_settings::guardC();
    link->write(command.constData(), command.size());
    return true;
}

bool zelmor2_base::sendGuardU()
{
    if (!link)
        return false;
    const QByteArray command = QByteArray("U") + zelmor_settings::guardU();
    return link->write(command.constData(), command.size());
}

bool zelmor2_base::sendT()
{
    if (!link)
        return false;
    writeLetter('t');
    return true;
}

bool zelmor2_base::sendLessThan()
{
    return writeLetter('<');
}

bool zelmor2_base::sendP()
{
    if (!link)
        return false;
    writeLetter('P');
    return true;
}

// The length byte counts the three leading bytes as well, so 252 is the largest payload that keeps
// it within 255. An empty payload is allowed and sends '>', 3, 0.
bool zelmor2_base::sendFramed(const quint8 *payload, int n)
{
    if (!link || n < 0 || n > 252 || (n > 0 && !payload))
        return false;
    quint8 command[3 + 252];
    command[0] = '>';
    command[1] = quint8(n + 3);
    command[2] = 0;
    if (n > 0)
        std::memcpy(command + 3, payload, size_t(n));
    return writeCommand(command, n + 3);
}

// The length is capped at 63: start 1000 and end 1100 send 'B', E8, 03 and 63.
bool zelmor2_base::sendCommandB(int start, int end)
{
    if (!link)
        return false;
    const int span = end - start;
    const quint8 command[4] = {'B', quint8(start), quint8(start >> 8), quint8(span > 63 ? 63 : span)};
    return writeCommand(command, 4);
}

// Refused for firmware major 4 and below, and also before an ident text is known, since the major
// is then 0.
bool zelmor2_base::sendWordPair(quint16 first, quint16 second)
{
    if (!link || firmwareMajor() <= 4)
        return false;
    const quint8 command[5] = {'c', quint8(first), quint8(first >> 8), quint8(second), quint8(second >> 8)};
    return writeCommand(command, 5);
}

// The length decides how much is copied, so name needs no terminator. A null name or negative
// length clears the stored one.
void zelmor2_base::setModelName(const char *name, int length)
{
    if (!name || length < 0)
        modelName.clear();
    else
        modelName.assign(name, size_t(length));
}

// Gives 0 for an index beyond the reported entries. The sign is tested first because a negative
// index would become a large unsigned number.
quint32 zelmor2_base::getFrequency(int index) const
{
    return index >= 0 && quint32(index) < frequencyCount ? frequencyTable[index].frequency : 0;
}

quint32 zelmor2_base::getFrequencyMaxCount(int index) const
{
    return index >= 0 && quint32(index) < frequencyCount ? frequencyTable[index].maxCount : 0;
}

quint32 zelmor2_base::isFrequencyActive(int index) const
{
    return index >= 0 && quint32(index) < frequencyCount ? frequencyTable[index].active : 0;
}

// Bounded by the table size instead of frequencyCount, so stored counts stay readable after an
// ident reply was refused.
quint32 zelmor2_base::getFrequencyCountValue(int index) const
{
    return index >= 0 && index < frequencyTableSize ? frequencyCounts[index] : 0;
}

// -300 marks an index outside 0 to 2.
float zelmor2_base::getTValue(int index) const
{
    return index >= 0 && index < 3 ? tValues[index] : -300.0f;
}

// Queues a copy, because the caller's buffer is reused for the next packet.
void zelmor2_base::queueData(const quint8 *packet, int size)
{
    lastDataTick = zelmor_platform::tick_count();
    appendBounded(dataQueue, zelmor_packet(packet, packet + size));
}

// Counts a dropped entry and reports at most once per second. The first drop is reported at once;
// if 50 more follow within the second, the next drop after it is reported as 51.
void zelmor2_base::noteDropped()
{
    ++droppedUnreported;
    const quint32 now = zelmor_platform::tick_count();
    if (dropReported && now - lastDropReport < 1000)
        return;
    char text[128];
    std::snprintf(text, sizeof text, "Receive queue full (%u entries): %llu oldest dropped", unsigned(maxQueued),
                  static_cast<unsigned long long>(droppedUnreported));
    zelmor_platform::debug_output(text);
    droppedUnreported = 0;
    lastDropReport = now;
    dropReported = true;
}

// Sorts packets by type: 'D', 'H' and 'P' go to dataQueue, 'Q' to the queue supplied by the
// caller, and the rest to the base handling. Empty packets are refused, so those queued here have
// a type byte.
void zelmor2_base::handleDunelPacket(const quint8 *packet, int size, std::deque<zelmor_packet> &qQueue)
{
    if (!packet || size < 1)
        return;
    switch (packet[0]) {
    case 'D':
    case 'H':
    case 'P':
        queueData(packet, size);
        break;
    case 'Q':
        std::printf("parsing package : %c %d \n", 'Q', size);
        lastDataTick = zelmor_platform::tick_count();
        appendBounded(qQueue, zelmor_packet(packet, packet + size));
        break;
    default:
        // The qualified name selects the base version, so an override that forwards to this method
        // is not entered again.
        zelmor2_base::handlePacket(packet, size);
        break;
    }
}

// Takes one packet from dataQueue, requesting status first if the queue is empty. Gives -3 without
// a link or when that request fails, and 1 otherwise, even if no packet came, so callers have to
// look at count. lastType and lastTime carry the previous packet's time from call to call.
int zelmor2_base::readDataPacket(double *sample, int *count, double *level, qint32 *fineTicks,
                                 quint32 *timeStamp, int *packetsLeft, quint8 &lastType, bool touchTick,
                                 const char *sourceName, const sample_filler &fill)
{
    int requested = 0;
    // Cleared at once so that the early returns report no samples.
    if (count && *count > 0) {
        requested = *count;
        *count = 0;
    }
    if (!link)
        return -3;
    if (dataQueue.empty()) {
        if (!requestStatus())
            return -3;
        // Nothing arrived with the status reply. level, fineTicks and timeStamp are not written
        // here, so callers preset them if they need a value.
        if (dataQueue.empty()) {
            if (packetsLeft)
                *packetsLeft = 0;
            return 1;
        }
    }

    const zelmor_packet &packet = dataQueue.front();
    if (touchTick)
        lastDataTick = zelmor_platform::tick_count();
    const quint8 type = packet[0];
    const int headerSize = type == 'P' ? 19 : 11;
    // lastType and lastTime are left alone, so the next increment also covers the skipped packet.
    if (int(packet.size()) < headerSize) { // too short for its own fields: taken without values
        dataQueue.pop_front();
        if (level)
            *level = 0.0;
        if (fineTicks)
            *fineTicks = 0;
        if (timeStamp)
            *timeStamp = 0;
        if (packetsLeft)
            *packetsLeft = int(dataQueue.size());
        return 1;
    }

    // Level code to percent: 4096 gives 50, the reverse of the conversion in setSettings().
    if (level)
        *level = u16(&packet[3]) * 100.0 / 8192;

    qint32 increment = 0;
    const quint32 stamp = u32(&packet[7]);
    if (type == 'H') {
        // An increment needs two packets of the same type in a row, since lastTime holds a 32-bit
        // stamp for 'H' and a 16-bit counter otherwise. After a change of type it is 0.
        if (lastType == 'H')
            increment = qint32(stamp - lastTime);
        lastTime = stamp;
    } else {
        const quint16 counter = u16(&packet[5]);
        if (type == lastType) {
            // 16-bit arithmetic carries the difference across a counter wrap: 3 after 65534 gives
            // 5 steps. A gap above 10000 is logged but still used.
            const quint16 steps = quint16(counter - lastTime);
            if (steps > 10000)
                zelmor_platform::debug_output(
                    (QByteArray(sourceName) + " getSensorDataHR() time increment too large. ").constData());
            // Scaled to fine ticks, the unit getSensorData() divides by fineTicksPerStep again.
            increment = qint32(steps) * fineTicksPerStep;
        }
        lastTime = counter;
    }
    lastType = type;
    if (fineTicks) {
        *fineTicks = increment;
        if (increment < 0)
            zelmor_platform::debug_output(
                (QByteArray(sourceName) + " getSensorDataHR() time increment is negative. ").constData());
    }
    // For 'H' the stamp has already gone into the increment, so 0 is reported.
    if (timeStamp)
        *timeStamp = type == 'H' ? 0 : stamp;

    // packet refers to the front element, so fill has to run before pop_front(). The packet is
    // consumed even when the caller asked for no samples.
    const int filled = (sample && requested > 0) ? fill(packet, sample, requested) : 0;
    dataQueue.pop_front();
    if (packetsLeft)
        *packetsLeft = int(dataQueue.size());
    if (count)
        *count = filled;
    return 1;
}
