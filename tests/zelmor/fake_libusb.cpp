/*
 * Implements the usb_* calls of libusb-0.1 over an in-memory bus. plug() and reset() only edit the
 * list of sensors; usb_find_devices turns that list into the linked device chain, and usb_open
 * accepts a device of that chain and returns a handle sharing its sensor. A bulk write records the
 * command and lets respond() append a reply to the sensor's out queue, from which bulk reads take
 * their bytes. All of it works on one bus_state, so the order is init, find, get busses, open.
 */
#include "fake_libusb.h"

#include <usb.h>

#include <algorithm>
#include <cstring>

// The sensor is shared, so it outlives reset() and the removal of its record. The device pointer
// points into a record and holds only until usb_find_devices drops that record.
struct usb_dev_handle
{
    fakeusb::sensor_ptr sensor;
    struct usb_device *device;
};

// Global list head of the libusb-0.1 interface; null until usb_get_busses is called.
struct usb_bus *usb_busses = nullptr;

namespace {

// One device on the bus with its descriptors.
struct device_record
{
    // The descriptors point into one another (device to config, config to interface, interface to
    // altsetting), so a record stays at one heap address and is handled by pointer, not copied.
    struct usb_device device;
    struct usb_config_descriptor config;
    struct usb_interface interface;
    struct usb_interface_descriptor altsetting;
    std::vector<struct usb_endpoint_descriptor> endpoints;
    fakeusb::sensor_ptr sensor; // none for the foreign device
};

// sensors is what the tests have plugged in, records is what the last usb_find_devices made of it.
// Changes to the first stay invisible to callers until the next scan.
struct bus_state
{
    struct usb_bus bus;
    std::vector<fakeusb::sensor_ptr> sensors;
    std::vector<device_record *> records;
    bool foreign = false;
    int openHandles = 0;
    int initCalls = 0;
    bool walkedBeforeInit = false;
    std::string lastError = "no error";

    bus_state()
    {
        std::memset(&bus, 0, sizeof bus);
        std::strcpy(bus.dirname, "001");
    }
};

// A function-local static is built at first use, so a call made during static initialization of
// another file finds it ready.
bus_state &state()
{
    static bus_state s;
    return s;
}

// The caller puts the result into state().records, which owns it; usb_find_devices deletes it. A
// null sensor makes the foreign device, which keeps a null config from the memset.
device_record *makeRecord(const fakeusb::sensor_ptr &sensor)
{
    auto *r = new device_record;
    std::memset(&r->device, 0, sizeof r->device);
    std::memset(&r->config, 0, sizeof r->config);
    std::memset(&r->interface, 0, sizeof r->interface);
    std::memset(&r->altsetting, 0, sizeof r->altsetting);
    r->sensor = sensor;
    r->device.bus = &state().bus;
    r->device.descriptor.bLength = USB_DT_DEVICE_SIZE;
    r->device.descriptor.bDescriptorType = USB_DT_DEVICE;
    // The same index that usb_get_string_simple accepts for the serial number.
    r->device.descriptor.iSerialNumber = 3;
    r->device.descriptor.bNumConfigurations = 1;
    if (!sensor) {
        r->device.descriptor.idVendor = 0x1234;
        r->device.descriptor.idProduct = 0x0168;
        return r;
    }
    r->device.descriptor.idVendor = sensor->vendor;
    r->device.descriptor.idProduct = sensor->product;
    for (quint8 address : sensor->endpoints) {
        struct usb_endpoint_descriptor ep;
        std::memset(&ep, 0, sizeof ep);
        ep.bLength = USB_DT_ENDPOINT_SIZE;
        ep.bDescriptorType = USB_DT_ENDPOINT;
        ep.bEndpointAddress = address;
        ep.bmAttributes = USB_ENDPOINT_TYPE_BULK;
        ep.wMaxPacketSize = 64;
        r->endpoints.push_back(ep);
    }
    r->altsetting.bNumEndpoints = quint8(r->endpoints.size());
    r->altsetting.bInterfaceClass = quint8(sensor->interfaceClass);
    // Taken after the loop, since push_back may move the array and leave an earlier pointer
    // dangling.
    r->altsetting.endpoint = r->endpoints.empty() ? nullptr : r->endpoints.data();
    r->interface.altsetting = &r->altsetting;
    r->interface.num_altsetting = 1;
    r->config.bNumInterfaces = quint8(sensor->interfaceCount);
    r->config.bConfigurationValue = 1;
    r->config.interface = &r->interface;
    r->device.config = sensor->hasConfig ? &r->config : nullptr;
    return r;
}

// The direction bit must be clear and the address listed. With the default endpoints 0x81 and
// 0x02, only 0x02 passes here and only 0x81 passes isInEndpoint.
bool isOutEndpoint(const fakeusb::fake_sensor &s, int ep)
{
    return !(ep & USB_ENDPOINT_DIR_MASK)
           && std::find(s.endpoints.begin(), s.endpoints.end(), quint8(ep)) != s.endpoints.end();
}

bool isInEndpoint(const fakeusb::fake_sensor &s, int ep)
{
    return (ep & USB_ENDPOINT_DIR_MASK)
           && std::find(s.endpoints.begin(), s.endpoints.end(), quint8(ep)) != s.endpoints.end();
}

// The common result for a sensor that has left the bus; -19 is the negated ENODEV of Linux,
// matching the text.
int gone()
{
    state().lastError = "No such device";
    return -19;
}

// Bytes that fall outside the array are skipped, so a packet made too short on purpose is cut off
// in mid-field instead of growing.
void putLE(QByteArray &b, int offset, quint32 v, int n)
{
    for (int i = 0; i < n; ++i) {
        if (offset + i >= 0 && offset + i < b.size())
            b[offset + i] = char((v >> (8 * i)) & 0xFF);
    }
}

void putFloat(QByteArray &b, int offset, float f)
{
    quint32 bits;
    std::memcpy(&bits, &f, sizeof bits);
    putLE(b, offset, bits, 4);
}

void putText(QByteArray &b, int offset, const QByteArray &text, int maxLength)
{
    for (int i = 0; i < text.size() && i < maxLength && offset + i < b.size(); ++i)
        b[offset + i] = text[i];
}

// The sensor's answer to one command.
void respond(fakeusb::fake_sensor &s, const QByteArray &cmd)
{
    // A script sees each command first. True ends the handling; false goes on to the built-in
    // answer, even if the script has already sent something.
    if (s.script && s.script(s, cmd))
        return;
    // A silent sensor also ignores "u", so its memory stays as it was, though the command is
    // already recorded. The empty check guards cmd[0].
    if (!s.answer || cmd.isEmpty())
        return;
    switch (cmd[0]) {
    case '*':
        s.out.clear();
        break;
    case 'i':
        s.send(s.identReply);
        break;
    case 'g':
        if (cmd.size() >= 4) {
            const int address = quint8(cmd[1]) | (quint8(cmd[2]) << 8);
            const int count = quint8(cmd[3]);
            QByteArray data;
            // The delta changes the number of bytes, and the length field follows data.size(), so
            // the reply is well formed but not of the requested size. Addresses from 0x4000 on
            // read as 0.
            for (int i = 0; i < count + s.gLengthDelta; ++i)
                data.append(char(address + i < 0x4000 ? s.memory[address + i] : 0));
            s.send(fakeusb::packetWithLength('g', data.size(), data));
        }
        break;
    case 'u':
        if (cmd.size() >= 4) {
            const int address = quint8(cmd[1]) | (quint8(cmd[2]) << 8);
            const int count = quint8(cmd[3]);
            // Stops at the count byte, the end of the command or the end of memory, whichever
            // comes first. "u", 0x3c, 0x00, 0x04 and four bytes fill addresses 60 to 63; no reply
            // is sent.
            for (int i = 0; i < count && 4 + i < cmd.size() && address + i < 0x4000; ++i)
                s.memory[address + i] = quint8(cmd[4 + i]);
        }
        break;
    case 'S':
        // The list is not emptied, so the same packets precede every status reply until a test
        // replaces them.
        for (const QByteArray &p : s.beforeStatus)
            s.send(p);
        s.send(fakeusb::packet('S', s.statusPayload));
        break;
    default:
        break;
    }
}

} // namespace

namespace fakeusb {

fake_sensor::fake_sensor()
{
    std::memset(memory, 0xFF, sizeof memory);
}

QList<QByteArray> fake_sensor::commandsStartingWith(char letter) const
{
    QList<QByteArray> found;
    for (const QByteArray &c : commands) {
        if (!c.isEmpty() && c[0] == letter)
            found.append(c);
    }
    return found;
}

// Only the low 16 bits of the length field go out, low byte first: 5000 (0x1388) becomes 0x88,
// 0x13, whatever the payload's real size.
QByteArray packetWithLength(char type, int lengthField, const QByteArray &payload)
{
    QByteArray p;
    p.append(type);
    p.append(char(lengthField & 0xFF));
    p.append(char((lengthField >> 8) & 0xFF));
    p.append(payload);
    return p;
}

QByteArray packet(char type, const QByteArray &payload)
{
    return packetWithLength(type, payload.size(), payload);
}

// Starts from a zeroed packet of the wanted length and writes each field at its offset, dropping
// what lies past the end. The version and rates go in last and overwrite frequency entries that
// reach that far.
QByteArray makeIdent(const ident_spec &spec)
{
    QByteArray r(spec.totalLength, '\0');
    if (r.size() < 3)
        return r;
    r[0] = 'i';
    // The length field leaves out the three header bytes: 91 bytes in all give 88.
    putLE(r, 1, quint32(spec.totalLength - 3), 2);
    putText(r, 3, spec.text, 19);
    putText(r, 23, spec.secondText, 18);
    putLE(r, 42, spec.capability, 1);
    putLE(r, 43, spec.countOverride >= 0 ? quint32(spec.countOverride) : quint32(spec.frequencies.size()), 1);
    putLE(r, 44, spec.activeIndex, 1);
    const bool dunel = spec.layout == ident_layout::dunel;
    // An entry is a four-byte float and a maximum count; the ravix layout adds an active byte.
    const int stride = dunel ? 5 : 6;
    for (size_t k = 0; k < spec.frequencies.size(); ++k) {
        const int offset = 45 + stride * int(k);
        putFloat(r, offset, spec.frequencies[k].hz);
        putLE(r, offset + 4, spec.frequencies[k].maxCount, 1);
        if (!dunel)
            putLE(r, offset + 5, spec.frequencies[k].active, 1);
    }
    // Both offsets leave room for six entries after offset 45: 45 + 6 x 5 = 75 and 45 + 6 x 6 =
    // 81.
    const int version = dunel ? 75 : 81;
    putLE(r, version, spec.versionMajor, 1);
    putLE(r, version + 1, spec.versionMinor, 1);
    putLE(r, version + 2, spec.tickRate1, 4);
    putLE(r, version + 6, spec.tickRate2, 4);
    return r;
}

sensor_ptr plug(const std::string &serial, const ident_spec &ident)
{
    auto s = std::make_shared<fake_sensor>();
    s->serial = serial;
    s->identReply = makeIdent(ident);
    plug(s);
    return s;
}

void plug(const sensor_ptr &sensor)
{
    sensor->plugged = true;
    state().sensors.push_back(sensor);
}

// Sensors are not marked as unplugged, so open handles go on working. Their records remain until
// the next usb_find_devices, and the handle and init counters carry on.
void reset()
{
    state().sensors.clear();
    state().foreign = false;
}

int openHandles() { return state().openHandles; }
int initCalls() { return state().initCalls; }
bool walkedBeforeInit() { return state().walkedBeforeInit; }
void addForeignDevice() { state().foreign = true; }

} // namespace fakeusb

extern "C" {

void usb_init(void)
{
    ++state().initCalls;
}

void usb_set_debug(int) {}

int usb_find_busses(void)
{
    if (state().initCalls == 0)
        state().walkedBeforeInit = true;
    return 0;
}

// Drops the records of departed devices, adds records for new ones, then links the chain anew.
// Returns the number of records removed and added; a sensor that stayed keeps its record and thus
// its device address.
int usb_find_devices(void)
{
    bus_state &st = state();
    int changes = 0;
    // Devices that left the bus are freed, as the real library does.
    for (auto it = st.records.begin(); it != st.records.end();) {
        device_record *r = *it;
        const bool keep = r->sensor ? (r->sensor->plugged
                                       && std::find(st.sensors.begin(), st.sensors.end(), r->sensor)
                                              != st.sensors.end())
                                    : st.foreign;
        if (keep) {
            ++it;
        } else {
            delete r;
            // erase returns the following element, so the iterator is not advanced in this branch.
            it = st.records.erase(it);
            ++changes;
        }
    }
    for (const fakeusb::sensor_ptr &s : st.sensors) {
        if (!s->plugged)
            continue;
        const bool listed = std::any_of(st.records.begin(), st.records.end(),
                                        [&](device_record *r) { return r->sensor == s; });
        if (!listed) {
            st.records.push_back(makeRecord(s));
            ++changes;
        }
    }
    if (st.foreign && std::none_of(st.records.begin(), st.records.end(),
                                   [](device_record *r) { return !r->sensor; })) {
        // Placed at the front, so a caller walking the chain meets the foreign device before any
        // sensor.
        st.records.insert(st.records.begin(), makeRecord(nullptr));
        ++changes;
    }
    struct usb_device *previous = nullptr;
    // The links are rebuilt from the start because deleted records may still be named in the old
    // ones.
    st.bus.devices = nullptr;
    for (device_record *r : st.records) {
        r->device.prev = previous;
        r->device.next = nullptr;
        if (previous)
            previous->next = &r->device;
        else
            st.bus.devices = &r->device;
        previous = &r->device;
    }
    return changes;
}

struct usb_bus *usb_get_busses(void)
{
    usb_busses = &state().bus;
    return &state().bus;
}

// The pointer is looked up among the current records; one that matches none gives null. The
// foreign device does open, with a null sensor, and the string, setup and transfer calls then
// refuse its handle with -22.
usb_dev_handle *usb_open(struct usb_device *dev)
{
    for (device_record *r : state().records) {
        if (&r->device != dev)
            continue;
        if (r->sensor && (r->sensor->failOpen || !r->sensor->plugged))
            return nullptr;
        ++state().openHandles;
        return new usb_dev_handle{r->sensor, dev};
    }
    return nullptr;
}

int usb_close(usb_dev_handle *dev)
{
    if (!dev)
        return -22;
    --state().openHandles;
    delete dev;
    return 0;
}

int usb_get_string_simple(usb_dev_handle *dev, int index, char *buf, size_t buflen)
{
    if (!dev || !dev->sensor || !buf || buflen == 0)
        return -22;
    fakeusb::fake_sensor &s = *dev->sensor;
    if (!s.plugged)
        return gone();
    if (s.failSerial || index != 3) {
        state().lastError = "Input/output error";
        return -5;
    }
    // Leaves room for the terminator, which the result does not count: a buffer of 4 turns
    // "ZS0001" into "ZS0" and returns 3.
    const size_t n = std::min(buflen - 1, s.serial.size());
    std::memcpy(buf, s.serial.data(), n);
    buf[n] = '\0';
    return int(n);
}

struct usb_device *usb_device(usb_dev_handle *dev)
{
    return dev ? dev->device : nullptr;
}

int usb_set_configuration(usb_dev_handle *dev, int configuration)
{
    if (!dev || !dev->sensor)
        return -22;
    if (!dev->sensor->plugged)
        return gone();
    if (dev->sensor->failSetConfiguration)
        return -16;
    dev->sensor->configuration = configuration;
    return 0;
}

int usb_claim_interface(usb_dev_handle *dev, int interface)
{
    if (!dev || !dev->sensor || interface != 0)
        return -22;
    if (!dev->sensor->plugged)
        return gone();
    if (dev->sensor->failClaim)
        return -16;
    dev->sensor->claimed = true;
    return 0;
}

int usb_bulk_write(usb_dev_handle *dev, int ep, const char *bytes, int size, int)
{
    if (!dev || !dev->sensor)
        return -22;
    fakeusb::fake_sensor &s = *dev->sensor;
    // A counter of n lets n writes through and unplugs at the next: 3 counts down to 0 over three
    // writes and the fourth fails. The default of -1 never triggers.
    if (s.unplugAfterWrites == 0)
        s.plugged = false;
    if (!s.plugged)
        return gone();
    if (!isOutEndpoint(s, ep) || size < 0 || (size > 0 && !bytes))
        return -22;
    if (s.unplugAfterWrites > 0)
        --s.unplugAfterWrites;
    ++s.bulkWrites;
    const QByteArray cmd(bytes, size);
    // Recorded before any forced result, so a test sees the command even when its write is
    // reported as short or failed. In that case respond() is not reached.
    s.commands.append(cmd);
    if (s.writeResultOverride != 0) {
        if (s.writeResultOverride < 0)
            state().lastError = "Broken pipe";
        return s.writeResultOverride;
    }
    respond(s, cmd);
    return size;
}

int usb_bulk_read(usb_dev_handle *dev, int ep, char *bytes, int size, int)
{
    if (!dev || !dev->sensor)
        return -22;
    fakeusb::fake_sensor &s = *dev->sensor;
    if (s.unplugAfterReads == 0)
        s.plugged = false;
    if (!s.plugged)
        return gone();
    if (!isInEndpoint(s, ep) || size <= 0 || !bytes)
        return -22;
    if (s.unplugAfterReads > 0)
        --s.unplugAfterReads;
    ++s.bulkReads;
    // The flood fills in only when no other reply waits, so real replies are delivered first.
    if (s.out.empty() && !s.flood.isEmpty())
        s.send(s.flood);
    if (s.out.empty()) {
        state().lastError = "Connection timed out";
        return -110;
    }
    // One read returns at most size, maxTransfer or the waiting bytes. Packet borders are not
    // kept: a packet may be split over several reads, or several may arrive in one.
    const int n = int(std::min<size_t>(size_t(std::min(size, s.maxTransfer)), s.out.size()));
    std::copy(s.out.begin(), s.out.begin() + n, bytes);
    s.out.erase(s.out.begin(), s.out.begin() + n);
    return n;
}

// The text belongs to lastError and is good until the next failure that sets it; success does not
// clear it.
char *usb_strerror(void)
{
    return const_cast<char *>(state().lastError.c_str());
}

} // extern "C"
