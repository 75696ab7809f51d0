#ifndef DISCOVERYPORTSTESTUTIL_H
#define DISCOVERYPORTSTESTUTIL_H

// The discovery reply ports are the machine's: test programs running side by
// side (copies of the suite) take turns with them through this lock.
#include <QtTest>

#include <cstddef>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace discoveryports {

// Held while it lives, or until the bound has passed (held() says which). An
// abstract socket name is the lock: nothing on disk, freed when the process ends.
class lock
{
public:
    explicit lock(int waitMs = 120000) { static_cast<void>(QTest::qWaitFor([this]() { return tryTake(); }, waitMs)); }
    ~lock()
    {
        if (fd >= 0)
            ::close(fd);
    }
    lock(const lock &) = delete;
    lock &operator=(const lock &) = delete;
    bool held() const { return fd >= 0; }

private:
    bool tryTake()
    {
        static const char name[] = "corvane-tests-discovery-ports";
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path + 1, name, sizeof(name) - 1);
        const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + sizeof(name) - 1);
        if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), length) == 0)
            return true;
        ::close(fd);
        fd = -1;
        return false;
    }

    int fd = -1;
};

} // namespace discoveryports

#endif
