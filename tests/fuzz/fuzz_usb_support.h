#ifndef FUZZ_USB_SUPPORT_H
#define FUZZ_USB_SUPPORT_H

// The device library over the fake libusb: one fake sensor of a chosen model on
// the bus, opened through zelmor2_base::openDevice, pauses skipped.

#include "fuzz_support.h"

#include "fake_libusb.h"
#include "zelmor2_base.h"
#include "zelmor_platform.h"

#include <memory>

namespace fuzzusb {

const char *const serial = "FZ0001";

inline void init()
{
    fuzzsupport::init();
    static bool done = false;
    if (!done) {
        done = true;
        zelmor_platform::set_sleep_hook([](quint32) {});
        // Sensor locks stay in this process's folder: harnesses running side by
        // side must not take each other's sensor, nor leave files in /run/lock.
        const QString locks = fuzzsupport::root() + QStringLiteral("/locks");
        QDir(fuzzsupport::root()).mkpath(QStringLiteral("locks"));
        zelmor_platform::set_lock_directory(locks);
    }
}

struct model
{
    const char *ident;
    fakeusb::ident_layout layout;
};

constexpr int modelCount = 4;
inline model modelAt(int i)
{
    static const model models[modelCount] = {{"Dunel 5.16", fakeusb::ident_layout::dunel},
                                             {"Ravix 5.1", fakeusb::ident_layout::ravix},
                                             {"Quentar 5.1", fakeusb::ident_layout::ravix},
                                             {"Corvane 5.16", fakeusb::ident_layout::dunel}};
    return models[((i % modelCount) + modelCount) % modelCount];
}

// A bus holding one sensor of model m (see modelAt).
inline fakeusb::sensor_ptr plugModel(int m)
{
    init();
    fakeusb::reset();
    fakeusb::ident_spec spec;
    spec.text = modelAt(m).ident;
    spec.layout = modelAt(m).layout;
    return fakeusb::plug(serial, spec);
}

inline std::unique_ptr<zelmor2_base> open()
{
    return std::unique_ptr<zelmor2_base>(zelmor2_base::openDevice(serial));
}

// A sensor of model data[0] (see modelAt), opened; the rest of the input waits
// in its output ahead of anything it answers. No device for an empty input.
struct opened
{
    fakeusb::sensor_ptr sensor;
    std::unique_ptr<zelmor2_base> device;
};
inline opened openStreaming(const uint8_t *data, size_t size)
{
    opened o;
    if (size < 1)
        return o;
    o.sensor = plugModel(data[0]);
    o.device = open();
    FUZZ_CHECK(o.device);
    o.sensor->send(fuzzsupport::bytes(data + 1, size - 1));
    return o;
}

} // namespace fuzzusb

#endif
