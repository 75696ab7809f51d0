// The USB link: bus walk, open and setup, the named lock, writes and packet framing.

#include "usb_comm_device.h"
#include "zelmor_platform.h"
#include "zelmor_test_support.h"

#include <QDir>
#include <QProcess>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <grp.h>
#include <memory>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using fakeusb::packet;
using fakeusb::packetWithLength;

namespace {

// Closes the link before deleting it. QVERIFY and QCOMPARE return from the test on failure, so
// links are kept in a link_ptr to be closed on that path too; otherwise cleanup() would report an
// open handle. unique_ptr does not call this for a null pointer.
struct link_deleter
{
    void operator()(usb_comm_device *link) const
    {
        link->close();
        delete link;
    }
};
using link_ptr = std::unique_ptr<usb_comm_device, link_deleter>;

// The result is null when open() refuses. A link_ptr that is not stored is closed at the end of
// its statement, which lets a test try an open and free the sensor again in one line.
link_ptr openLink(const char *serial)
{
    return link_ptr(usb_comm_device::open(serial));
}

// Compares the whole serial with case. The pointer leads into the list, so it must not be used
// after the list is filled again.
const usb_device_entry *findEntry(const std::vector<usb_device_entry> &list, const char *serial)
{
    for (const usb_device_entry &e : list) {
        if (std::strcmp(e.serial, serial) == 0)
            return &e;
    }
    return nullptr;
}

// Second process: plugs its own fake sensor of that serial, lists and opens it.
// Exit code: 1 when it opened, plus 2 when the listing called it available.
int lockChild(const char *serial, const char *lockFolder)
{
    // Both processes have to use the same lock folder before the first listing or open, as the
    // lock file is the one thing they share; each has its own fake bus in its own memory.
    zelmor_platform::set_lock_directory(QFile::decodeName(lockFolder));
    fakeusb::plug(serial);
    std::vector<usb_device_entry> list;
    usb_comm_device::enumerate(list);
    const usb_device_entry *entry = findEntry(list, serial);
    // Availability is taken from the listing made before open(), because afterwards this process
    // would hold the lock itself.
    const bool available = entry && entry->available;
    usb_comm_device *link = usb_comm_device::open(serial);
    const bool opened = link != nullptr;
    if (link) {
        link->close();
        delete link;
    }
    // 3 means free and opened, 0 means taken and refused. 1 or 2 would show that the listing and
    // open() disagree.
    return (opened ? 1 : 0) + (available ? 2 : 0);
}

// The highest uid_t value serves as the mark for "do not change user", since it does not name a
// real user.
const uid_t sameUser = uid_t(-1);
// A second user besides "nobody"; it needs no account.
const uid_t accountlessUser = 54321;

// Gives null unless the process is root and the account exists, as switching to another user needs
// root. The structure belongs to the C library and a later lookup may overwrite it, so callers
// copy pw_uid.
struct passwd *nobodyUser()
{
    return ::geteuid() == 0 ? ::getpwnam("nobody") : nullptr;
}

// Starts fn in a forked child, as user uid unless sameUser; its result is the exit
// code. The child works from inside the lock folder, as the folders above it may be
// closed to that user.
pid_t startChild(const QString &lockFolder, uid_t uid, const std::function<int()> &fn)
{
    // Text still waiting in the buffer would be copied by fork() and printed by both processes.
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        // The folder is entered while the process still has its old rights. 120 and 121 mark a
        // failed preparation, to keep it apart from the small results of fn.
        if (::chdir(QFile::encodeName(lockFolder).constData()) != 0)
            ::_exit(120);
        // The relative path works because of the chdir() before it, and it spares the new user a
        // walk through the folders above.
        zelmor_platform::set_lock_directory(QStringLiteral("."));
        if (uid != sameUser) {
            const gid_t gid = uid; // a group of the same number; no supplementary ones
            // The order matters: groups can be changed only with root's rights, and setuid() gives
            // those up, so it comes last. Without supplementary groups the child has no access
            // left over from root's groups.
            if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
                ::_exit(121);
        }
        // fn starts with a copy of the parent's memory, so sensors plugged before the fork are on
        // the child's fake bus as well.
        const int code = fn();
        // _exit() does not flush stdio, so this is done by hand. It also skips exit handlers and
        // static destructors, which belong to the parent's test run.
        std::fflush(stdout);
        ::_exit(code);
    }
    return pid;
}

int finish(pid_t pid)
{
    if (pid < 0)
        return -1;
    int status = 0;
    // A signal can interrupt the wait before the child has ended, so it is started again in that
    // case.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal has no exit code and gives -1, the same as a failed fork.
    // killedHolder() expects exactly this.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int inChild(const QString &lockFolder, uid_t uid, const std::function<int()> &fn)
{
    return finish(startChild(lockFolder, uid, fn));
}

mode_t fileMode(const QString &path)
{
    struct stat st;
    // lstat() looks at the entry itself and does not follow a symbolic link. The mask drops the
    // file type, and an entry that cannot be read gives a value that no real mode equals.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : mode_t(-1);
}

// Bit i of the result is set when check i failed.
int failures(std::initializer_list<bool> checks)
{
    // Turns a list of checks into one exit code, as a child cannot use QCOMPARE for the parent. If
    // the first and third check fail, the result is 1 + 4 = 5; 0 means no bit was set.
    int bits = 0;
    int i = 0;
    for (bool ok : checks) {
        if (!ok)
            bits |= 1 << i;
        ++i;
    }
    return bits;
}

} // namespace

// Each test plugs fake sensors, opens them through usb_comm_device and looks at what the fake bus
// recorded. The environment with the lock folder lasts for the whole run, while the fake bus is
// reset before each test and each data row. Tests of the lock add a second process: a new start of
// this program for another process of the same user, or a fork where another user is needed or the
// holder is to be killed.
class tst_zelmor_transport : public QObject
{
    Q_OBJECT

    zelmortest::environment env;

    // Starts this same program with the switch that main() hands to lockChild(), and returns its
    // exit code. A crash or 60 seconds without an end gives -1, which is not one of lockChild()'s
    // results. The child's output goes straight to that of the test.
    int runChild(const char *serial)
    {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {"--lock-child", QString::fromLatin1(serial), env.lockPath()});
        if (!child.waitForFinished(60000) || child.exitStatus() != QProcess::NormalExit)
            return -1;
        return child.exitCode();
    }

private slots:
    // When this fails, Qt Test runs none of the tests, so they can rely on the environment.
    void initTestCase() { QVERIFY(env.setUp()); }
    void init() { fakeusb::reset(); }
    // This runs after the test function has returned and its local link_ptr objects are gone, so a
    // handle still open here was left behind by the code under test or by a raw pointer.
    void cleanup() { QCOMPARE(fakeusb::openHandles(), 0); }

    // Qt Test runs the slots in the order of their declaration, so this is the first test to walk
    // the bus. Both enumerate() and open() may be the first caller, and together they must
    // initialise the USB library once.
    void usbInitOnceBeforeFirstWalk()
    {
        std::vector<usb_device_entry> list;
        usb_comm_device::enumerate(list);
        QVERIFY(!fakeusb::walkedBeforeInit());
        QCOMPARE(fakeusb::initCalls(), 1);
        QVERIFY(!openLink("absent"));
        usb_comm_device::enumerate(list);
        QCOMPARE(fakeusb::initCalls(), 1);
    }

    void listing()
    {
        // Four of the six devices on the bus must stay out of the list: the foreign one, the one
        // that cannot be opened, the one whose serial cannot be read and the one with another
        // product number.
        fakeusb::addForeignDevice();
        fakeusb::plug("A1");
        auto unopenable = fakeusb::plug("B2");
        unopenable->failOpen = true;
        auto noSerial = fakeusb::plug("C3");
        noSerial->failSerial = true;
        auto otherProduct = fakeusb::plug("D4");
        otherProduct->product = 0x0169;
        fakeusb::plug("E5-LONG-SERIAL-22CHARS"); // as long as open() accepts

        std::vector<usb_device_entry> list;
        list.resize(3); // emptied first
        usb_comm_device::enumerate(list);
        QCOMPARE(int(list.size()), 2);
        QCOMPARE(QByteArray(list[0].serial), QByteArray("A1"));
        QCOMPARE(QByteArray(list[1].serial), QByteArray("E5-LONG-SERIAL-22CHARS"));
        QVERIFY(list[0].available && list[1].available);
        QVERIFY(list[0].usbDevice != nullptr);

        // A serial from the listing can be passed straight to open(), here at the greatest length
        // that is accepted.
        link_ptr link = openLink(list[1].serial);
        QVERIFY(link);
    }

    void openAndSetup_data()
    {
        QTest::addColumn<QByteArray>("change");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<int>("in");
        QTest::addColumn<int>("out");
        // No branch in openAndSetup() matches this word, so the row runs with the fake sensor as
        // plugged. Bit 7 of an endpoint address marks the IN direction: 0x81 is IN and 0x02 is
        // OUT.
        QTest::newRow("IN endpoint first") << QByteArray("in-first") << true << 0x81 << 0x02;
        // The order in the descriptor is reversed, so the endpoints have to be told apart by
        // direction and not by position.
        QTest::newRow("OUT endpoint first") << QByteArray("out-first") << true << 0x83 << 0x01;
        // Both have bit 7 set, which leaves no endpoint to write to.
        QTest::newRow("two IN endpoints") << QByteArray("two-in") << false << 0 << 0;
        QTest::newRow("three endpoints") << QByteArray("three") << false << 0 << 0;
        QTest::newRow("not vendor class") << QByteArray("class") << false << 0 << 0;
        QTest::newRow("two interfaces") << QByteArray("interfaces") << false << 0 << 0;
        QTest::newRow("no configuration") << QByteArray("no-config") << false << 0 << 0;
        QTest::newRow("configuration refused") << QByteArray("set-config") << false << 0 << 0;
        QTest::newRow("claim refused") << QByteArray("claim") << false << 0 << 0;
        QTest::newRow("serial differs in case") << QByteArray("case") << false << 0 << 0;
        // 23 characters are one more than open() accepts. The sensor gets the same long serial, so
        // the refusal is due to the length and not to a missing device.
        QTest::newRow("serial of 23 characters") << QByteArray("too-long") << false << 0 << 0;
    }
    void openAndSetup()
    {
        QFETCH(QByteArray, change);
        QFETCH(bool, opens);
        auto s = fakeusb::plug("ZS0001");
        QByteArray serial = "ZS0001";
        // Each word alters one property of an otherwise good sensor, or the serial asked for, so a
        // refusal has a single cause.
        if (change == "out-first")
            s->endpoints = {0x01, 0x83};
        else if (change == "two-in")
            s->endpoints = {0x81, 0x82};
        else if (change == "three")
            s->endpoints = {0x81, 0x02, 0x03};
        else if (change == "class")
            s->interfaceClass = 0x08;
        else if (change == "interfaces")
            s->interfaceCount = 2;
        else if (change == "no-config")
            s->hasConfig = false;
        else if (change == "set-config")
            s->failSetConfiguration = true;
        else if (change == "claim")
            s->failClaim = true;
        else if (change == "case")
            serial = "zs0001";
        else if (change == "too-long")
            s->serial = (serial = "ZS0001-0123456789ABCDEF").constData();

        link_ptr link = openLink(serial.constData());
        QCOMPARE(bool(link), opens);
        // The lock must be held exactly when the open worked. A set-up that fails halfway has to
        // give it back, or the sensor would stay blocked for later attempts.
        QCOMPARE(named_lock::is_held(usb_comm_device::lockName(serial.constData())), opens);
        // The refused rows carry 0 for both endpoints, which are not meant to be compared.
        if (!opens)
            return;
        QFETCH(int, in);
        QFETCH(int, out);
        QCOMPARE(int(link->getInEndpoint()), in);
        QCOMPARE(int(link->getOutEndpoint()), out);
        QCOMPARE(s->configuration, 1);
        QVERIFY(s->claimed);
        // The set-up sends exactly one command, a single asterisk. Tests that count writes
        // therefore take their starting value after opening.
        QCOMPARE(s->commands, QList<QByteArray>{"*"});
    }

    void serialAttachedLater()
    {
        // Failing to find a sensor must leave no lock behind, and the second open() has to look at
        // the bus afresh to see the sensor plugged in between.
        QVERIFY(!openLink("LATE01"));
        QVERIFY(!named_lock::is_held(usb_comm_device::lockName("LATE01")));
        fakeusb::plug("LATE01");
        QVERIFY(openLink("LATE01"));
    }

    void lockInThisProcess()
    {
        fakeusb::plug("LOCK01");
        fakeusb::plug("FREE01");
        link_ptr link = openLink("LOCK01");
        QVERIFY(link);
        // The lock also works between two links in one process, not just between processes.
        QVERIFY(!openLink("LOCK01"));

        std::vector<usb_device_entry> list;
        usb_comm_device::enumerate(list);
        QVERIFY(findEntry(list, "LOCK01"));
        QVERIFY(!findEntry(list, "LOCK01")->available);
        QVERIFY(findEntry(list, "FREE01")->available);
        QVERIFY(openLink("LOCK01") == nullptr); // the probe took nothing away

        link.reset();
        // The available flag is a snapshot from the time of the listing, so the list is filled
        // again after the link is closed.
        usb_comm_device::enumerate(list);
        QVERIFY(findEntry(list, "LOCK01")->available);
        QVERIFY(openLink("LOCK01"));
    }

    void lockAcrossProcesses()
    {
        fakeusb::plug("SHARED1");
        link_ptr link = openLink("SHARED1");
        // The parent keeps its link while the child runs. The child has a fake sensor of its own
        // that would open, so only the lock can make it refuse.
        QVERIFY(link);
        QCOMPARE(runChild("SHARED1"), 0); // listed as taken, and not opened
        link.reset();
        QCOMPARE(runChild("SHARED1"), 3); // available and opened
        QVERIFY(openLink("SHARED1"));     // the child let go when it ended
    }

    void lockFileNames_data()
    {
        QTest::addColumn<QByteArray>("serial");
        // Used as a file name without change, this serial and the next two would lead out of the
        // folder or into a subfolder.
        QTest::newRow("parent folder") << QByteArray("../escape");
        QTest::newRow("slash") << QByteArray("a/b");
        QTest::newRow("dot dot") << QByteArray("..");
        QTest::newRow("control characters") << QByteArray("tab\there\nnl");
        QTest::newRow("percent") << QByteArray("%41");
        // An empty serial must also produce a usable lock file name, and the sensor opens like the
        // others.
        QTest::newRow("empty") << QByteArray("");
    }
    void lockFileNames()
    {
        QFETCH(QByteArray, serial);
        fakeusb::plug(serial.toStdString());
        fakeusb::plug("A"); // "%41" must not share the lock of "A"
        link_ptr link = openLink(serial.constData());
        QVERIFY(link);
        // 0x41 is the letter A, so a name scheme that left the percent sign as it is could give
        // both serials one file. Both links are open at the same time, which works only with
        // separate locks.
        link_ptr other = openLink("A");
        QVERIFY(other);

        // The lock lies directly in the lock folder, under a name without separators.
        const QString lockFile = zelmor_platform::lock_file_name(usb_comm_device::lockName(serial.constData()));
        QVERIFY(!lockFile.contains('/'));
        QVERIFY(lockFile != "." && lockFile != "..");
        const QFileInfo info(QDir(env.lockPath()).filePath(lockFile));
        // The file is looked up while the link is open, which ties the computed name to a file
        // that exists in the folder.
        QVERIFY(info.isFile());
        QCOMPARE(info.absolutePath(), QDir(env.lockPath()).absolutePath());
        QVERIFY(!openLink(serial.constData()));
    }

    // Two users take turns on one sensor: the lock file is open to both whatever the
    // umask, a lock held by one is "held" for the other, and a holder that ended
    // leaves nothing that blocks the other.
    void lockOfTwoUsers()
    {
        const struct passwd *nobody = nobodyUser();
        if (!nobody)
            QSKIP("needs root and the user nobody");
        // The number is copied at once, as the structure may be overwritten by a later account
        // lookup.
        const uid_t other = nobody->pw_uid;
        const QString folder = env.lockPath();
        // Both sensors are plugged before the first fork, so the children find them on their copy
        // of the bus.
        fakeusb::plug("TWO1");
        fakeusb::plug("TWO2");

        // Under this mask a file asked for with 0666 would be created as 0600. The old mask is put
        // back before the first check, since a failing QVERIFY returns and would leave the tight
        // mask to the following tests.
        const mode_t oldMask = ::umask(077);
        link_ptr link = openLink("TWO1");
        ::umask(oldMask);
        QVERIFY(link);
        QCOMPARE(fileMode(zelmor_platform::lock_file_path(usb_comm_device::lockName("TWO1"))), mode_t(0666));

        // Builds the check that a child runs for one serial. Captures are by value, because the
        // outer call has returned by the time the inner function runs.
        const auto listAndOpen = [](const char *serial, bool expectOpen) {
            return [serial, expectOpen] {
                std::vector<usb_device_entry> list;
                usb_comm_device::enumerate(list);
                const usb_device_entry *e = findEntry(list, serial);
                int error = -1;
                // The error starts at -1, so a 0 afterwards shows that state() has set it.
                const named_lock::lock_state state = named_lock::state(usb_comm_device::lockName(serial), &error);
                usb_comm_device *l = usb_comm_device::open(serial);
                const bool opened = l != nullptr;
                delete l;
                // The bits in order: sensor listed, availability as expected, no lock error in the
                // listing, lock state, no error from state(), open as expected. An exit code of 32
                // thus means that only the open went wrong.
                return failures({e != nullptr, e && e->available == expectOpen, e && e->lockError == 0,
                                 state == (expectOpen ? named_lock::not_held : named_lock::held), error == 0,
                                 opened == expectOpen});
            };
        };
        QCOMPARE(inChild(folder, other, listAndOpen("TWO1", false)), 0);
        link.reset();
        QCOMPARE(inChild(folder, other, listAndOpen("TWO1", true)), 0);

        // The other user opens a sensor first, under a tight umask, and ends without closing.
        QCOMPARE(inChild(folder, other, [] {
                     ::umask(077);
                     // The pointer is dropped on purpose. The child ends with the link still open,
                     // so the lock has to vanish with the process.
                     return usb_comm_device::open("TWO2") ? 0 : 1;
                 }),
                 0);
        const QString two2 = zelmor_platform::lock_file_path(usb_comm_device::lockName("TWO2"));
        // The file itself stays behind and belongs to the other user. What frees the sensor is the
        // end of the holder, not the removal of the file.
        QCOMPARE(QFileInfo(two2).ownerId(), uint(other));
        QCOMPARE(fileMode(two2), mode_t(0666));
        // The third user is neither the owner nor in a group of the file, so the access has to
        // come from the permissions for others.
        QCOMPARE(inChild(folder, accountlessUser, listAndOpen("TWO2", true)), 0);
        QVERIFY(openLink("TWO2"));
    }

    // A lock file that cannot be used is reported with its cause, never as "held".
    void lockFileErrors_data()
    {
        QTest::addColumn<QByteArray>("kind");
        QTest::addColumn<int>("error");
        QTest::newRow("file of another user, mode 0600") << QByteArray("foreign") << int(EACCES);
        QTest::newRow("symbolic link") << QByteArray("symlink") << int(ELOOP);
        QTest::newRow("FIFO") << QByteArray("fifo") << int(EINVAL);
        QTest::newRow("folder") << QByteArray("folder") << int(EISDIR);
    }
    void lockFileErrors()
    {
        QFETCH(QByteArray, kind);
        QFETCH(int, error);
        const QByteArray serial = "BAD-" + kind;
        // The path is worked out before any lock exists, so that an unusable object can be put
        // exactly where the lock file would be created.
        const QByteArray path = QFile::encodeName(zelmor_platform::lock_file_path(usb_comm_device::lockName(serial)));
        fakeusb::plug(serial.toStdString());
        uid_t user = sameUser;
        if (kind == "foreign") {
            QFile f(QFile::decodeName(path));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.close();
            // As root the file is closed to others and the check runs as nobody. Without that
            // choice the file loses all permissions and the check runs as the same user; if it can
            // still be read, the case cannot be produced and is skipped.
            if (const struct passwd *nobody = nobodyUser()) {
                QCOMPARE(::chmod(path.constData(), 0600), 0); // root's, closed to nobody
                user = nobody->pw_uid;
            } else {
                QCOMPARE(::chmod(path.constData(), 0), 0); // closed even to its owner
                if (::access(path.constData(), R_OK) == 0)
                    QSKIP("this user can read any file");
            }
        } else if (kind == "symlink") {
            // The target exists and is an ordinary file, so following the link would succeed. The
            // refusal must come from the link itself.
            const QString target = QDir(env.folderPath()).filePath("target");
            QFile f(target);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.close();
            QCOMPARE(::symlink(QFile::encodeName(target).constData(), path.constData()), 0);
        } else if (kind == "fifo") {
            // Opening a FIFO for reading normally waits for a writer, and none exists here. The
            // lock code has to report an error and not hang.
            QCOMPARE(::mkfifo(path.constData(), 0666), 0);
        } else {
            QCOMPARE(::mkdir(path.constData(), 0777), 0);
        }

        const auto check = [serial, error] {
            int stateError = 0;
            const named_lock::lock_state state =
                named_lock::state(usb_comm_device::lockName(serial), &stateError);
            // The starting values are the opposite of what is expected: created for the result and
            // 0 for the errors. A function that forgot to set them would be caught.
            named_lock::create_result result = named_lock::created;
            int createError = 0;
            named_lock *lock =
                named_lock::create(usb_comm_device::lockName(serial), &result, &createError);
            const bool created = lock != nullptr;
            delete lock;
            std::vector<usb_device_entry> list;
            usb_comm_device::enumerate(list);
            const usb_device_entry *e = findEntry(list, serial);
            usb_comm_device *l = usb_comm_device::open(serial);
            const bool opened = l != nullptr;
            delete l;
            // A sensor with an unusable lock file still appears in the listing. It is marked as
            // not available and carries the error, so a user interface can tell this from a sensor
            // in use.
            return failures({state == named_lock::unusable, stateError == error, !created,
                             result == named_lock::failed, createError == error, e != nullptr,
                             e && !e->available, e && e->lockError == error, !opened});
        };
        QCOMPARE(inChild(env.lockPath(), user, check), 0); // bit i set: check i failed
    }

    // A holder killed without a chance to clean up leaves no lock behind.
    void killedHolder()
    {
        fakeusb::plug("DEAD1");
        // The child reports through this pipe that it holds the sensor, so the parent does not
        // have to guess how long opening takes.
        int ready[2];
        QCOMPARE(::pipe(ready), 0);
        // startChild() is used and not inChild(), because the child has to keep running while the
        // parent looks at the lock.
        const pid_t pid = startChild(env.lockPath(), sameUser, [&ready] {
            ::close(ready[0]);
            if (!usb_comm_device::open("DEAD1"))
                return 1;
            const char byte = 1;
            if (::write(ready[1], &byte, 1) != 1)
                return 2;
            // The child sleeps with the link open until it is killed, so none of its own clean-up
            // code runs.
            for (;;)
                ::pause();
        });
        ::close(ready[1]);
        QVERIFY(pid > 0);
        char byte = 0;
        // The read waits until the child has written its byte. It returns 0 if the child ended
        // without writing, which works because the parent has closed its own write end above;
        // otherwise the read would wait for ever.
        const bool holding = ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
        // The results are only noted here and checked after the kill. A failing QVERIFY at this
        // point would return and leave the child running with the lock.
        const bool heldMeanwhile = named_lock::is_held(usb_comm_device::lockName("DEAD1"));
        const bool refusedMeanwhile = !openLink("DEAD1");
        ::kill(pid, SIGKILL);
        // Waiting matters as much as the signal: once the child has been collected, the system has
        // closed its files and with them dropped the lock. The -1 confirms that it ended by the
        // signal.
        QCOMPARE(finish(pid), -1);
        QVERIFY(holding);
        QVERIFY(heldMeanwhile);
        QVERIFY(refusedMeanwhile);

        QCOMPARE(named_lock::state(usb_comm_device::lockName("DEAD1")), named_lock::not_held);
        std::vector<usb_device_entry> list;
        usb_comm_device::enumerate(list);
        QVERIFY(findEntry(list, "DEAD1") && findEntry(list, "DEAD1")->available);
        QVERIFY(openLink("DEAD1"));
    }

    void writes_data()
    {
        QTest::addColumn<int>("reported");
        QTest::addColumn<bool>("ok");
        // 0 leaves the fake's own result in place, so this row is the ordinary case of four bytes
        // written out of four.
        QTest::newRow("whole") << 0 << true;
        QTest::newRow("short") << 2 << false;
        QTest::newRow("error") << -32 << false;
    }
    void writes()
    {
        QFETCH(int, reported);
        QFETCH(bool, ok);
        auto s = fakeusb::plug("W1");
        link_ptr link = openLink("W1");
        QVERIFY(link);
        s->writeResultOverride = reported;
        // Opening has already written one command, so the count is compared with this value and
        // not with zero.
        const int writesBefore = s->bulkWrites;
        // The length is given because the command contains a zero byte. The fake records all four
        // bytes even when it reports a short write or an error, and a write that fell short counts
        // as failed.
        QCOMPARE(link->write("g\x10\x00\x04", 4), ok);
        QCOMPARE(s->bulkWrites, writesBefore + 1); // never retried
        QCOMPARE(s->commands.last(), QByteArray("g\x10\x00\x04", 4));
    }

    void framing_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<int>("maxTransfer");
        QTest::addColumn<QList<QByteArray>>("packets");
        QTest::addColumn<int>("bulkReads");
        QTest::addColumn<bool>("thenBadLength");

        // packet() adds three bytes to its payload, so a has 4 bytes and b has 43.
        const QByteArray a = packet('S', "\x01");
        const QByteArray b = packet('g', QByteArray(40, 'x'));
        const QByteArray largest = packet('D', QByteArray(1000, '\x7F'));
        QTest::newRow("two packets in one transfer") << a + b << 1024 << QList<QByteArray>{a, b} << 1 << false;
        // 43 bytes in pieces of 7 need seven reads, the last one bringing a single byte.
        QTest::newRow("packet over several transfers") << b << 7 << QList<QByteArray>{b} << 7 << false;
        // 47 bytes in pieces of 5 need ten reads. The first brings all of a and one byte of b, so
        // the header of b is cut.
        QTest::newRow("header split") << a + b << 5 << QList<QByteArray>{a, b} << 10 << false;
        QTest::newRow("largest packet") << largest << 1024 << QList<QByteArray>{largest} << 1 << false;
        QTest::newRow("length 0") << a + packetWithLength('D', 0, "zz") << 1024 << QList<QByteArray>{a} << 1
                                  << true;
        // 1001 is one more than the largest payload, which the row above the bad lengths shows to
        // be accepted. The 0 for the reads means that they are not compared.
        QTest::newRow("length 1001") << packetWithLength('D', 1001, QByteArray(1001, 'z')) << 1024
                                     << QList<QByteArray>{} << 0 << true;
    }
    void framing()
    {
        QFETCH(QByteArray, stream);
        QFETCH(int, maxTransfer);
        QFETCH(QList<QByteArray>, packets);
        QFETCH(int, bulkReads);
        QFETCH(bool, thenBadLength);
        auto s = fakeusb::plug("F1");
        link_ptr link = openLink("F1");
        QVERIFY(link);
        s->maxTransfer = maxTransfer;
        s->send(stream);
        // Reads made while opening must not count towards the expected number.
        s->bulkReads = 0;

        usb_comm_device::packet_buffer buffer;
        for (const QByteArray &expected : packets) {
            qint32 size = 0;
            QVERIFY(link->read_packet(buffer, &size));
            // The size returned covers the whole packet with its header, not just the payload.
            QCOMPARE(QByteArray(reinterpret_cast<const char *>(buffer), size), expected);
        }
        if (bulkReads > 0)
            QCOMPARE(s->bulkReads, bulkReads);
        QCOMPARE(int(link->getPacketCount()), packets.size());

        if (thenBadLength) {
            qint32 size = 0;
            QVERIFY(!link->read_packet(buffer, &size));
            // A bad length is not skipped: the bytes stay buffered, and a second call fails on
            // them without another transfer. initialise() is what clears them, as the good packet
            // at the end can be read afterwards.
            const int reads = s->bulkReads;
            QVERIFY(!link->read_packet(buffer, &size)); // the same bytes fail again
            QCOMPARE(s->bulkReads, reads);
            QVERIFY(link->initialise());
        }
        // Nothing more waiting: the read fails on the time-out.
        qint32 size = 0;
        QVERIFY(!link->read_packet(buffer, &size));
        // A time-out does not spoil the link, and the next packet is read as usual. Its size of 4
        // is one payload byte and three bytes of header.
        s->send(packet('S', "\x02"));
        QVERIFY(link->read_packet(buffer, &size));
        QCOMPARE(size, 4);
    }

    void ringWraps()
    {
        auto s = fakeusb::plug("R1");
        link_ptr link = openLink("R1");
        QVERIFY(link);
        QList<QByteArray> sent;
        int total = 0;
        // Packets are made until they fill the ring three times over. Payload sizes go 1, 98, 195
        // and so on within 1 to 1000, so packets meet the end of the ring at changing positions,
        // some with the header and some with the payload.
        for (int i = 0; total < 3 * usb_comm_device::ringSize; ++i) {
            QByteArray payload(1 + (i * 97) % 1000, '\0');
            // The contents start one higher in each packet, so stale bytes or bytes shifted by one
            // do not pass for the right ones.
            for (int k = 0; k < payload.size(); ++k)
                payload[k] = char((i + k) & 0xFF);
            sent.append(packet(char('A' + i % 26), payload));
            total += sent.last().size();
        }
        // The whole stream is queued before the first read, so the link can fetch more than one
        // packet at a time and has to keep the rest in the ring.
        for (const QByteArray &p : sent)
            s->send(p);
        usb_comm_device::packet_buffer buffer;
        for (const QByteArray &expected : sent) {
            qint32 size = 0;
            QVERIFY(link->read_packet(buffer, &size));
            QCOMPARE(QByteArray(reinterpret_cast<const char *>(buffer), size), expected);
        }
        QCOMPARE(int(link->getPacketCount()), sent.size());
    }

    void unplugged()
    {
        auto s = fakeusb::plug("U1");
        link_ptr link = openLink("U1");
        QVERIFY(link);
        s->send(packet('S', "\x01").left(2)); // half a packet, then the cable is pulled
        s->unplug();
        usb_comm_device::packet_buffer buffer;
        qint32 size = 0;
        // The two bytes that did arrive must not be returned as a packet.
        QVERIFY(!link->read_packet(buffer, &size));
        QVERIFY(!link->write("i", 1));
        std::vector<usb_device_entry> list;
        usb_comm_device::enumerate(list); // the bus forgets the device
        QVERIFY(list.empty());
        // The link still refers to a device that the bus has dropped, so the read has to fail
        // cleanly once more after the new walk.
        QVERIFY(!link->read_packet(buffer, &size));
        link.reset(); // closing after the device is gone is safe
        // The lock goes with the link, even though the sensor itself can no longer be reached.
        QVERIFY(!named_lock::is_held(usb_comm_device::lockName("U1")));
    }
};

// A main() of its own is needed because the child mode must be caught before Qt Test reads the
// arguments and rejects the unknown switch. The four arguments are the program, the switch, the
// serial and the lock folder, as runChild() passes them.
int main(int argc, char *argv[])
{
    if (argc == 4 && std::strcmp(argv[1], "--lock-child") == 0)
        return lockChild(argv[2], argv[3]);
    QCoreApplication app(argc, argv);
    // Declared after app, so the test object and its environment are destroyed while the
    // application still exists.
    tst_zelmor_transport test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_zelmor_transport.moc"
