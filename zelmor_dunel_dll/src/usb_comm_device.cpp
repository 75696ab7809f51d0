/*
 * Finds sensors on the USB bus through libusb and exchanges packets with one of them. open takes a
 * lock named after the serial number, finds the device and hands both to a new object, whose setup
 * picks the endpoints, claims the interface and resets the sensor. From then on write sends bytes,
 * while read_packet gathers bulk transfers in a ring buffer and cuts whole packets out of it.
 * close gives back the device and the lock.
 */
#include "usb_comm_device.h"

#include "zelmor_platform.h"

#include <QFile>

#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

std::once_flag usbInitOnce;

// usb_init once, then refresh the bus and device lists.
void prepareBusWalk()
{
    std::call_once(usbInitOnce, [] { usb_init(); });
    usb_find_busses();
    usb_find_devices();
}

bool isSensor(const struct usb_device *device)
{
    return device->descriptor.idVendor == usb_comm_device::vendorId
           && device->descriptor.idProduct == usb_comm_device::productId;
}

const char *usbError()
{
    // The text goes to printf as %s, so a null pointer is replaced by an empty string.
    const char *text = usb_strerror();
    return text ? text : "";
}

// Reads the serial string of an opened device; false when it cannot be read.
bool readSerial(usb_dev_handle *handle, const struct usb_device *device, char *buffer, size_t size)
{
    std::memset(buffer, 0, size);
    const int n = usb_get_string_simple(handle, device->descriptor.iSerialNumber, buffer, size);
    // Forces an end inside the buffer, since the callers use strlen and strcmp on it.
    buffer[size - 1] = '\0';
    return n >= 0;
}

void reportLockError(const QByteArray &name, int error)
{
    std::printf("Lock file %s cannot be used: %s\n",
                QFile::encodeName(zelmor_platform::lock_file_path(name)).constData(), std::strerror(error));
}

} // namespace

// probe and open must build the same name, or a sensor held by open would be listed as available.
QByteArray usb_comm_device::lockName(const char *serial)
{
    return QByteArray("talvoren_") + QByteArray(serial);
}

// Takes ownership of the handle and the lock; close releases both. The endpoints stay 0 until
// setup finds them.
usb_comm_device::usb_comm_device(usb_dev_handle *handle_, named_lock *lock_)
    : handle(handle_), lock(lock_), inEndpoint(0), outEndpoint(0), writeIndex(0), readIndex(0),
      packetCount(0)
{
    std::memset(ring, 0, sizeof ring);
}

usb_comm_device::~usb_comm_device()
{
    close();
}

// Lists only sensors that can be opened and whose serial can be read. The usbDevice pointer in an
// entry belongs to libusb's own device list.
void usb_comm_device::enumerate(std::vector<usb_device_entry> &list)
{
    list.clear();
    prepareBusWalk();
    for (struct usb_bus *bus = usb_get_busses(); bus; bus = bus->next) {
        for (struct usb_device *device = bus->devices; device; device = device->next) {
            if (!isSensor(device))
                continue;
            usb_device_entry entry;
            std::memset(&entry, 0, sizeof entry);
            entry.usbDevice = device;
            if (!probe(device, entry))
                continue;
            list.push_back(entry);
            std::printf("[%x]\n", unsigned(list.size()));
        }
    }
}

// Opens the device just long enough to read its serial, then asks for the state of the lock
// without taking it. A held lock gives available false and lockError 0; an error number is set
// only when the lock is unusable.
bool usb_comm_device::probe(struct usb_device *device, usb_device_entry &entry)
{
    usb_dev_handle *h = usb_open(device);
    if (!h)
        return false;
    char serial[127];
    const bool haveSerial = readSerial(h, device, serial, sizeof serial);
    usb_close(h);
    if (!haveSerial)
        return false;
    const size_t n = qMin(std::strlen(serial), sizeof entry.serial - 1);
    std::memcpy(entry.serial, serial, n);
    entry.serial[n] = '\0';
    const QByteArray name = lockName(entry.serial);
    int error = 0;
    const named_lock::lock_state state = named_lock::state(name, &error);
    entry.available = state == named_lock::not_held;
    entry.lockError = state == named_lock::unusable ? error : 0;
    return true;
}

// The lock is taken before the bus is searched, so the device is not opened for use without it.
// From the constructor on, the new object owns it. Returns null when the lock is not obtained, no
// serial matches or setup fails.
usb_comm_device *usb_comm_device::open(const char *serial)
{
    if (!serial || std::strlen(serial) > size_t(maxSerialLength))
        return nullptr;
    named_lock::create_result result = named_lock::failed;
    int error = 0;
    const QByteArray name = lockName(serial);
    named_lock *lock = named_lock::create(name, &result, &error);
    if (!lock) {
        if (result == named_lock::failed)
            reportLockError(name, error);
        return nullptr;
    }

    prepareBusWalk();
    for (struct usb_bus *bus = usb_get_busses(); bus; bus = bus->next) {
        for (struct usb_device *device = bus->devices; device; device = device->next) {
            if (!isSensor(device))
                continue;
            usb_dev_handle *h = usb_open(device);
            if (!h)
                continue;
            char found[127];
            if (!readSerial(h, device, found, sizeof found) || std::strcmp(found, serial) != 0) {
                usb_close(h);
                continue;
            }
            std::printf("Found Device with serial [%s]\n", serial);
            usb_comm_device *link = new usb_comm_device(h, lock);
            std::printf("Ready for setup.\n");
            if (link->setup())
                return link;
            std::printf("Setup fail\n");
            link->close();
            delete link;
            return nullptr;
        }
    }
    // No device matched, so no object has taken over the lock and it is released here.
    delete lock;
    return nullptr;
}

// Accepts a single vendor-specific interface with two endpoints, one for each direction. The
// direction bit sorts them: 0x81 is for reading, 0x02 for writing. With another layout the
// endpoints stay 0 and the test below ends the setup. The configuration must be set before the
// interface is claimed.
bool usb_comm_device::setup()
{
    const struct usb_device *device = usb_device(handle);
    const struct usb_config_descriptor *config = device ? device->config : nullptr;
    if (config && config->bNumInterfaces == 1 && config->interface
        && config->interface[0].num_altsetting >= 1 && config->interface[0].altsetting) {
        const struct usb_interface_descriptor &alt = config->interface[0].altsetting[0];
        if (alt.bInterfaceClass == USB_CLASS_VENDOR_SPEC && alt.bNumEndpoints == 2 && alt.endpoint) {
            for (int i = 0; i < 2; ++i) {
                const quint8 address = alt.endpoint[i].bEndpointAddress;
                if (address & USB_ENDPOINT_DIR_MASK)
                    inEndpoint = address;
                else
                    outEndpoint = address;
            }
        }
    }
    std::printf("Interface using endpoints 0x%X, 0x%X\n", unsigned(outEndpoint), unsigned(inEndpoint));
    if (inEndpoint == 0 || outEndpoint == 0) {
        std::printf("Invalid interface endpoints.\n");
        return false;
    }
    if (usb_set_configuration(handle, 1) < 0)
        return false;
    if (usb_claim_interface(handle, 0) < 0)
        return false;
    reset();
    return true;
}

void usb_comm_device::reset()
{
    if (write("*", 1))
        initialise();
}

// Drops old input: after a short wait, one read with a 1 ms timeout takes what the device still
// had to send, and the ring is emptied. A failed read is only printed, since having nothing to
// read is normal here.
bool usb_comm_device::initialise()
{
    zelmor_platform::sleep_ms(10);
    if (handle) {
        char scratch[transferSize];
        const int r = usb_bulk_read(handle, inEndpoint, scratch, transferSize, 1);
        if (r < 0)
            std::printf("usb_comm_device::initialise() %d\n%s\n", r, usbError());
    }
    writeIndex = 0;
    readIndex = 0;
    return true;
}

bool usb_comm_device::write(const void *bytes, int n)
{
    if (!handle || !bytes || n < 0)
        return false;
    int r;
    {
        QMutexLocker locker(&writeLock);
        r = usb_bulk_write(handle, outEndpoint, static_cast<const char *>(bytes), n, writeTimeoutMs);
    }
    if (r < 0) {
        std::printf("error writing (%d bytes):\n%s\n", n, usbError());
        return false;
    }
    // A partial transfer counts as failure; the rest is not sent.
    if (r == n)
        return true;
    std::printf("Write (Req: %d Wrote: %d)\n", n, r);
    return false;
}

// Adding ringSize keeps the difference positive after a wrap: in a ring of 100, write index 5 and
// read index 95 give 10. Equal indexes mean empty, so the ring must never be filled completely.
int usb_comm_device::bytesWaiting() const
{
    return (writeIndex - readIndex + ringSize) % ringSize;
}

// The length is little-endian and follows the packet's first byte: 2C 01 means 300. It counts the
// payload without the 3 header bytes, and the caller makes sure that those are in the ring.
int usb_comm_device::lengthAtReadIndex() const
{
    const int low = ring[(readIndex + 1) % ringSize];
    const int high = ring[(readIndex + 2) % ringSize];
    return low | (high << 8);
}

// Delivers one packet, header included, so the buffer needs room for maxPayload + 3 bytes. Bytes
// beyond it stay in the ring for the next call, which may then need no transfer at all.
bool usb_comm_device::read_packet(packet_buffer &buffer, qint32 *size)
{
    if (!handle)
        return false;

    // Stays -1 until the three header bytes have arrived, which keeps the loop below reading.
    int length = -1;
    if (bytesWaiting() >= 3) {
        length = lengthAtReadIndex();
        if (length < 1 || length > maxPayload) {
            std::printf("usb_comm_device::read_packet(): Invalid packet size %d (max %d)\n", length, maxPayload);
            return false;
        }
    }

    while (length < 0 || bytesWaiting() < length + 3) {
        int space = (readIndex - writeIndex + ringSize) % ringSize;
        if (space == 0)
            space = ringSize;
        // One byte is kept free, and a whole transfer must fit because the amount that will arrive
        // is not known beforehand.
        if (space - 1 < transferSize) {
            std::printf("\r\nTransfer Buffer full. Must have lost communication sync.\r\n");
            return false;
        }
        // The transfer goes to writeIndex in one stretch even near the end, so the array must
        // extend beyond ringSize by up to a transfer.
        const int got = usb_bulk_read(handle, inEndpoint, reinterpret_cast<char *>(ring + writeIndex),
                                      transferSize, readTimeoutMs);
        if (got <= 0) {
            std::printf("usb_comm_device::read_packet(): no data from usb_bulk_read():\n%s\n", usbError());
            std::printf("Failed read\r\n");
            return false;
        }
        if (got > transferSize) { // more than asked for: the transfer cannot be trusted
            std::printf("Failed read\r\n");
            return false;
        }
        writeIndex += got;
        // Moves what ran past the end to the front. With a ring of 100, 20 bytes written at 90 put
        // the last ten at 0..9 and leave writeIndex at 10.
        if (writeIndex > ringSize)
            std::memcpy(ring, ring + ringSize, size_t(writeIndex - ringSize));
        if (writeIndex >= ringSize)
            writeIndex -= ringSize;

        if (bytesWaiting() >= 3) {
            length = lengthAtReadIndex();
            if (length < 1 || length > maxPayload) {
                std::printf("\r\nusb_comm_device::read_packet(): (Req:%d Got: %d)", transferSize, got);
                std::printf("Invalid packet size: %d (max %d)\n", length, maxPayload);
                return false;
            }
        }
    }

    const int total = length + 3;
    // A packet that wraps round the end of the ring is copied in two parts.
    const int first = qMin(total, ringSize - readIndex);
    std::memcpy(buffer, ring + readIndex, size_t(first));
    if (first < total)
        std::memcpy(buffer + first, ring, size_t(total - first));
    if (size)
        *size = total;
    readIndex = (readIndex + total) % ringSize;
    ++packetCount;
    return true;
}

// Looks only at what is already buffered and does not read from the device. The result is the
// payload length, without the 3 header bytes; 0 means the header is not complete yet.
int usb_comm_device::peek_packet_size() const
{
    if (bytesWaiting() < 3)
        return 0;
    return lengthAtReadIndex();
}

// The device is closed before the lock is released, so nobody can get the lock while the handle is
// still open. Both pointers are cleared, which makes the second call from the destructor harmless.
void usb_comm_device::close()
{
    if (handle) {
        usb_close(handle);
        handle = nullptr;
    }
    delete lock;
    lock = nullptr;
}
