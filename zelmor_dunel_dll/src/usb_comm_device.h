#ifndef USB_COMM_DEVICE_H
#define USB_COMM_DEVICE_H

#include <QMutex>
#include <QtGlobal>

#include <usb.h>
#include <vector>

class named_lock;

// One sensor found on the bus.
struct usb_device_entry
{
    bool available;              // no process holds the sensor's lock
    struct usb_device *usbDevice; // valid until the next bus walk
    char serial[23];             // NUL-terminated; as long as open() accepts
    int lockError;               // errno when the lock file cannot be used, else 0
};

// The USB link to one sensor: lock, vendor interface, raw writes and the packet
// stream (type letter, 16-bit little-endian length 1..1000, payload).
class usb_comm_device
{
public:
    static constexpr int vendorId = 0x1CBE;
    static constexpr int productId = 0x0168;
    static constexpr int ringSize = 16384;
    static constexpr int spillSize = 1024;
    static constexpr int transferSize = 1024;
    static constexpr int maxPayload = 1000;
    static constexpr int maxPacketSize = maxPayload + 3;
    static constexpr int maxSerialLength = 22; // "talvoren_" + serial fits 31 characters
    static constexpr int writeTimeoutMs = 2000;
    static constexpr int readTimeoutMs = 1500;

    using packet_buffer = quint8[maxPacketSize];

    static void enumerate(std::vector<usb_device_entry> &list);
    static bool probe(struct usb_device *device, usb_device_entry &entry);
    static usb_comm_device *open(const char *serial);

    usb_comm_device(usb_dev_handle *handle, named_lock *lock);
    ~usb_comm_device();

    bool setup();
    void reset();
    bool initialise();
    bool write(const void *bytes, int n);
    bool read_packet(packet_buffer &buffer, qint32 *size);
    int peek_packet_size() const;
    void close();

    bool isOpen() const { return handle != nullptr; }
    quint32 getPacketCount() const { return packetCount; }
    quint8 getInEndpoint() const { return inEndpoint; }
    quint8 getOutEndpoint() const { return outEndpoint; }

    static QByteArray lockName(const char *serial);

private:
    usb_comm_device(const usb_comm_device &) = delete;
    usb_comm_device &operator=(const usb_comm_device &) = delete;

    int bytesWaiting() const;
    int lengthAtReadIndex() const;

    usb_dev_handle *handle;
    named_lock *lock;
    quint8 inEndpoint;
    quint8 outEndpoint;
    QMutex writeLock;
    quint8 ring[ringSize + spillSize];
    qint32 writeIndex;
    qint32 readIndex;
    quint32 packetCount;
};

#endif // USB_COMM_DEVICE_H
