/*
 * Holds a copy of a sensor's stored settings and turns its raw bytes into typed values. The
 * constructor reads the identity, settings, network and frequency blocks from the device; after
 * that the getters and setters work on the copies alone, without touching the device. Only
 * writeConfiguration and clearBootMenu write to it, the first from the network copy and the second
 * with a fixed fill. The record owns the device and deletes it in its destructor, and a caller
 * must test ok before using what was read.
 */
#include "sensor.h"

#include "zelmor2_base.h"

#include <QByteArray>
#include <QDebug>

#include <cstring>

namespace {

// Settings bytes (0x20 to 0x2D).
constexpr unsigned adcGainA = 0x20;
constexpr unsigned adcGainB = 0x21;
constexpr unsigned adcFlags = 0x22;
constexpr unsigned sensorType = 0x23;
constexpr unsigned pgaGainA = 0x24;
constexpr unsigned pgaGainB = 0x25;
// Each coefficient takes two bytes, low byte first, hence the step to 0x28.
constexpr unsigned tempCoeffX = 0x26;
constexpr unsigned tempCoeffY = 0x28;
constexpr unsigned startupFrequency = 0x2A;
constexpr unsigned startupHarmonics = 0x2B;
constexpr unsigned httpWatchdog = 0x2C;
constexpr unsigned startupFlags = 0x2D;

// Network words (0x30 to 0x3F).
constexpr unsigned ipWord = 0x30;
constexpr unsigned netMaskWord = 0x34;
constexpr unsigned gatewayWord = 0x38;
constexpr unsigned dnsWord = 0x3C;

// Identity texts: offset and size within the first 32 bytes.
constexpr unsigned productOffset = 0x00, productSize = 8;
// Each text starts where the one before it ends (0x08 + 4 = 0x0C, 0x0C + 4 = 0x10), so a larger
// size would run into its neighbour.
constexpr unsigned dateOffset = 0x08, dateSize = 4;
constexpr unsigned revisionOffset = 0x0C, revisionSize = 4;
constexpr unsigned serialOffset = 0x10, serialSize = 8;
constexpr unsigned variantOffset = 0x18, variantSize = 8;

// The gain sits in the high four bits in steps of one half: 0x30 gives 3 * 0.5 = 1.5, and 0xF0 the
// largest, 7.5. The low four bits are ignored.
double nibbleGain(quint8 byte)
{
    return (byte >> 4) * 0.5;
}

// The inverse of nibbleGain: 1.5 gives 3 and then 0x30, and 1.7 is cut to the same byte. The gain
// must lie within 0 to 7.5, since 8.0 gives 16, whose shifted bit no longer fits the byte.
quint8 gainByte(double gain)
{
    return quint8(quint16(qint16(gain * 2)) << 4);
}

} // namespace

// Takes over the device, which may be null. The first failed read skips the remaining ones of the
// three main blocks, and the buffers are zeroed first so that a getter never sees uninitialised
// bytes. The frequencies are read separately, and they too must succeed for ok.
Sensor::Sensor(zelmor2_base *device_) : ok(true), device(device_)
{
    std::memset(identityBytes, 0, sizeof identityBytes);
    std::memset(settingsBytes, 0, sizeof settingsBytes);
    std::memset(networkBytes, 0, sizeof networkBytes);

    ok = device && device->readMemory(identityAddress, identitySize, identityBytes);
    if (ok)
        ok = device->readMemory(settingsAddress, settingsSize, settingsBytes);
    if (ok)
        ok = device->readMemory(networkAddress, networkSize, networkBytes);

    quint8 frequencyBytes[12];
    // The size is compared with the local buffer first, so a larger frequency block fails the read
    // instead of overrunning it.
    const bool frequenciesRead = device
                                 && unsigned(sensorfrequency::byteSize()) <= sizeof frequencyBytes
                                 && device->readMemory(frequencyAddress, unsigned(sensorfrequency::byteSize()),
                                                       frequencyBytes);
    ok = ok && frequenciesRead;
    if (frequenciesRead)
        frequencies.fromBytes(frequencyBytes, sensorfrequency::byteSize());

    qDebug().noquote() << QStringLiteral("Frequencies read: Low: %1, Base: %2, High: %3")
                              .arg(frequencies.low)
                              .arg(frequencies.base)
                              .arg(frequencies.high);
    if (!ok)
        qDebug().noquote() << QStringLiteral("Failed to read memory from sensor");

    // Erased memory reads as 0xFF: erased texts become empty, erased ADC flags clear.
    for (quint8 &b : identityBytes) {
        if (b == 0xFF)
            b = 0;
    }
    // Left at 0xFF, the byte would read as LVDS on and output disabled, which are its bits 0 and
    // 1.
    if (settingsBytes[adcFlags - settingsAddress] == 0xFF)
        settingsBytes[adcFlags - settingsAddress] = 0;

    // Only closed here; the memory is freed by the destructor, when the caller deletes the failed
    // record.
    if (!ok && device)
        device->close();
}

Sensor::~Sensor()
{
    delete device;
}

// Ends at the first zero byte or at the field's size, so a text that fills its field needs no
// terminator.
QString Sensor::text(unsigned offset, unsigned size) const
{
    QString result;
    for (unsigned i = 0; i < size; ++i) {
        const quint8 b = identityBytes[offset + i];
        if (b == 0)
            break;
        result.append(QChar(b));
    }
    return result;
}

// The field is zeroed first, so a shorter text leaves no rest of the old one. A longer one is cut
// without a terminator: ten letters in an 8-byte field keep the first eight.
void Sensor::setText(unsigned offset, unsigned size, const QString &value)
{
    std::memset(identityBytes + offset, 0, size);
    const QByteArray bytes = value.toUtf8();
    std::memcpy(identityBytes + offset, bytes.constData(), qMin<size_t>(size, size_t(bytes.size())));
}

QString Sensor::getProduct() const { return text(productOffset, productSize); }
QString Sensor::getDate() const { return text(dateOffset, dateSize); }
QString Sensor::getRevision() const { return text(revisionOffset, revisionSize); }
QString Sensor::getSerial() const { return text(serialOffset, serialSize); }
QString Sensor::getVariant() const { return text(variantOffset, variantSize); }
void Sensor::setProduct(const QString &value) { setText(productOffset, productSize, value); }
void Sensor::setDate(const QString &value) { setText(dateOffset, dateSize, value); }
void Sensor::setRevision(const QString &value) { setText(revisionOffset, revisionSize, value); }
void Sensor::setSerial(const QString &value) { setText(serialOffset, serialSize, value); }
void Sensor::setVariant(const QString &value) { setText(variantOffset, variantSize, value); }

// Takes the device address, not an index, and does not check it: it must lie within the settings
// block.
quint8 Sensor::settingsByte(unsigned address) const
{
    return settingsBytes[address - settingsAddress];
}

void Sensor::setSettingsByte(unsigned address, quint8 value)
{
    settingsBytes[address - settingsAddress] = value;
}

bool Sensor::settingsBit(unsigned address, int bit) const
{
    return (settingsByte(address) >> bit) & 1;
}

void Sensor::setSettingsBit(unsigned address, int bit, bool on)
{
    const quint8 mask = quint8(1u << bit);
    setSettingsByte(address, on ? quint8(settingsByte(address) | mask) : quint8(settingsByte(address) & ~mask));
}

double Sensor::getAdcGainA() const { return nibbleGain(settingsByte(adcGainA)); }
double Sensor::getAdcGainB() const { return nibbleGain(settingsByte(adcGainB)); }

void Sensor::setAdcGains(double a, double b)
{
    setSettingsByte(adcGainA, gainByte(a));
    setSettingsByte(adcGainB, gainByte(b));
}

bool Sensor::isLvds() const { return settingsBit(adcFlags, 0); }
void Sensor::setLvds(bool on) { setSettingsBit(adcFlags, 0, on); }
bool Sensor::isOutputDisabled() const { return settingsBit(adcFlags, 1); }
void Sensor::setOutputDisabled(bool on) { setSettingsBit(adcFlags, 1, on); }

quint8 Sensor::getSensorType() const { return settingsByte(sensorType); }
void Sensor::setSensorType(quint8 type) { setSettingsByte(sensorType, type); }

quint8 Sensor::getPgaGainA() const { return settingsByte(pgaGainA); }
quint8 Sensor::getPgaGainB() const { return settingsByte(pgaGainB); }

void Sensor::setPgaGains(quint8 a, quint8 b)
{
    setSettingsByte(pgaGainA, a);
    setSettingsByte(pgaGainB, b);
}

// Low byte first: 0x18 followed by 0xFC makes 0xFC18, which is -1000 as a signed value.
qint16 Sensor::getTempCoeffX() const
{
    return qint16(quint16(settingsByte(tempCoeffX) | (settingsByte(tempCoeffX + 1) << 8)));
}

qint16 Sensor::getTempCoeffY() const
{
    return qint16(quint16(settingsByte(tempCoeffY) | (settingsByte(tempCoeffY + 1) << 8)));
}

// Going through quint16 keeps the sign out of the shift: -1000 is split into 0x18 and 0xFC.
void Sensor::setTempCoeffs(qint16 x, qint16 y)
{
    setSettingsByte(tempCoeffX, quint8(quint16(x) & 0xFF));
    setSettingsByte(tempCoeffX + 1, quint8(quint16(x) >> 8));
    setSettingsByte(tempCoeffY, quint8(quint16(y) & 0xFF));
    setSettingsByte(tempCoeffY + 1, quint8(quint16(y) >> 8));
}

quint8 Sensor::getDefaultFrequency() const { return settingsByte(startupFrequency); }
quint8 Sensor::getDefaultHarmonics() const { return settingsByte(startupHarmonics); }

void Sensor::setStartupDefaults(quint8 index, quint8 harmonics)
{
    setSettingsByte(startupFrequency, index);
    setSettingsByte(startupHarmonics, harmonics);
}

// Only the exact value 1 counts as on, so an erased 0xFF reads as off.
bool Sensor::isHttpWatchdog() const { return settingsByte(httpWatchdog) == 1; }

bool Sensor::isDebugInfo() const { return settingsBit(startupFlags, 0); }
void Sensor::setDebugInfo(bool on) { setSettingsBit(startupFlags, 0, on); }
bool Sensor::isPulseOnBoot() const { return settingsBit(startupFlags, 1); }
void Sensor::setPulseOnBoot(bool on) { setSettingsBit(startupFlags, 1, on); }
bool Sensor::isPulseMode() const { return settingsBit(startupFlags, 2); }
void Sensor::setPulseMode(bool on) { setSettingsBit(startupFlags, 2, on); }

bool Sensor::isIntermodulation() const
{
    const int masked = settingsByte(startupFlags) & 0x08;
    qDebug().noquote() << QStringLiteral("Is Intermodulation Enabled :: %1").arg(masked);
    return masked != 0;
}

void Sensor::setIntermodulation(bool on) { setSettingsBit(startupFlags, 3, on); }
bool Sensor::isIndividualGains() const { return settingsBit(startupFlags, 4); }
void Sensor::setIndividualGains(bool on) { setSettingsBit(startupFlags, 4, on); }

// Put together byte by byte, so the host's byte order and alignment do not matter: 0A 01 A8 C0
// gives 0xC0A8010A, which the window shows as 192.168.1.10.
quint32 Sensor::networkWord(unsigned address) const
{
    const quint8 *p = networkBytes + (address - networkAddress);
    return quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24);
}

void Sensor::setNetworkWord(unsigned address, quint32 value)
{
    quint8 *p = networkBytes + (address - networkAddress);
    for (int i = 0; i < 4; ++i)
        p[i] = quint8(value >> (8 * i));
}

quint32 Sensor::getIp() const { return networkWord(ipWord); }
quint32 Sensor::getNetMask() const { return networkWord(netMaskWord); }
quint32 Sensor::getGateway() const { return networkWord(gatewayWord); }
quint32 Sensor::getDns() const { return networkWord(dnsWord); }

// DHCP has no flag of its own here: it is stored as zeros in the four words, whatever addresses
// were passed, and an IP of 0 is read back as DHCP.
void Sensor::setNetwork(bool dhcp, bool watchdog, quint32 ip, quint32 netMask, quint32 gateway, quint32 dns)
{
    setSettingsByte(httpWatchdog, watchdog ? 1 : 0);
    if (dhcp)
        ip = netMask = gateway = dns = 0;
    setNetworkWord(ipWord, ip);
    setNetworkWord(netMaskWord, netMask);
    setNetworkWord(gatewayWord, gateway);
    setNetworkWord(dnsWord, dns);
}

void Sensor::setFrequencies(quint32 low, quint32 base, quint32 high)
{
    frequencies.low = low;
    frequencies.base = base;
    frequencies.high = high;
}

// Sends the network words alone; the other values set in the record stay in memory. Without a
// device it returns false.
bool Sensor::writeConfiguration()
{
    qDebug().noquote() << QStringLiteral("about to send product Id :: ") + getProduct();
    return device && device->writeMemory(networkAddress, networkWordsSize, networkBytes);
}

// Fills the area with 0xFF, the value of erased memory. The record's own buffers take no part.
bool Sensor::clearBootMenu()
{
    quint8 erased[bootMenuSize];
    std::memset(erased, 0xFF, sizeof erased);
    return device && device->writeMemory(bootMenuAddress, bootMenuSize, erased);
}

// A failed answer also closes the device, so after false the record can no longer be used for
// writing and the window drops it.
bool Sensor::ping()
{
    if (!device)
        return false;
    if (device->requestIdent())
        return true;
    device->close();
    return false;
}
