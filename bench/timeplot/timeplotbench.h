#ifndef TIMEPLOTBENCH_H
#define TIMEPLOTBENCH_H

#include "benchsettings.h"
#include "timeplot/timeplottestutil.h"

#include <QApplication>
#include <QLoggingCategory>
#include <algorithm>

inline double medianMs(QVector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.at(v.size() / 2);
}

// The application of a time plot benchmark: offscreen unless told otherwise, settings in a
// temporary folder, debug output off.
struct benchApplication
{
    benchApplication(int& argc, char** argv, const char* name) : settings(), app(prepared(argc), argv)
    {
        QCoreApplication::setOrganizationName("CorvaneBench");
        QCoreApplication::setApplicationName(name);
        QLoggingCategory::setFilterRules("*.debug=false");
    }
    // Before QApplication: the platform and the settings' place.
    static int& prepared(int& argc)
    {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        return argc;
    }
    benchSettings settings;
    QApplication app;
};

#endif // TIMEPLOTBENCH_H
