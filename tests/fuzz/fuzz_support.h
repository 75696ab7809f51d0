#ifndef FUZZ_SUPPORT_H
#define FUZZ_SUPPORT_H

// Shared by the fuzz harnesses: one quiet Qt application per process with its
// home, settings and runtime folders in a private temporary folder, and small
// file helpers. Each harness defines LLVMFuzzerTestOneInput; libFuzzer drives it
// in the fuzzing build, fuzz_replay.cpp in the normal one.

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace fuzzsupport {

inline void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

// The process's private folder, removed at exit; everything a harness writes goes below it.
inline const QString &root()
{
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/corvane-fuzz-XXXXXX"));
    static const QString path = [] {
        if (!dir.isValid()) {
            std::fprintf(stderr, "fuzz: no temporary folder\n");
            std::abort();
        }
        return dir.path();
    }();
    return path;
}

// Once per process: the application object, settings and runtime folders under
// root(), messages off (set FUZZ_VERBOSE to keep them).
inline void init()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    const QByteArray home = QFile::encodeName(root());
    for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        qputenv(name, home);
    QDir(root()).mkpath(QStringLiteral("runtime"));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(root() + QStringLiteral("/runtime")));
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "corvane-fuzz";
    static char *argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("CorvaneFuzz"));
    QCoreApplication::setApplicationName(QStringLiteral("CorvaneFuzz"));
    if (qgetenv("FUZZ_VERBOSE").isEmpty())
        qInstallMessageHandler(quiet);
}

inline QByteArray bytes(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), int(size));
}

inline bool writeFile(const QString &path, const QByteArray &content)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(content) == content.size();
}

inline QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// An empty folder below root() for one input; the previous one is removed.
inline QString freshFolder(const QString &name = QStringLiteral("work"))
{
    const QString path = root() + QLatin1Char('/') + name;
    QDir(path).removeRecursively();
    QDir().mkpath(path);
    return path;
}

// A broken promise of a reader: reported and ended like a crash.
#define FUZZ_CHECK(cond)                                                                   \
    do {                                                                                   \
        if (!(cond)) {                                                                     \
            std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
            std::abort();                                                                  \
        }                                                                                  \
    } while (0)

} // namespace fuzzsupport

#endif
