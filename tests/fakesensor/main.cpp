// A stand-in sensor for trying the program by hand:
//   fakesensor --port P --serial S [--bind 127.0.0.1] [--discovery-port 1799] [--backlog N]
#include "fakesensor.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

// Serial and backlog are set before start(), and then the event loop answers requests until the
// process ends. Only a failed HTTP listen ends the program with 1.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Fake Corvane sensor (HTTP services and UDP discovery)"));
    parser.addHelpOption();
    const QCommandLineOption portOpt(QStringLiteral("port"), QStringLiteral("HTTP port (0: any free port)."),
                                     QStringLiteral("P"), QStringLiteral("8080"));
    const QCommandLineOption serialOpt(QStringLiteral("serial"), QStringLiteral("Serial number."),
                                       QStringLiteral("S"), QStringLiteral("KX507-0001-T-001"));
    const QCommandLineOption bindOpt(QStringLiteral("bind"), QStringLiteral("Address to listen on."),
                                     QStringLiteral("ADDR"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption udpOpt(QStringLiteral("discovery-port"),
                                    QStringLiteral("UDP discovery port (0: no discovery)."),
                                    QStringLiteral("U"), QStringLiteral("1799"));
    const QCommandLineOption backlogOpt(QStringLiteral("backlog"),
                                        QStringLiteral("Samples waiting at start."),
                                        QStringLiteral("N"), QStringLiteral("0"));
    parser.addOptions({portOpt, serialOpt, bindOpt, udpOpt, backlogOpt});
    // process() itself ends the program on --help or an unknown option, so the code below sees
    // only options that parsed.
    parser.process(app);

    QTextStream out(stdout);
    QTextStream err(stderr);
    FakeSensor sensor;
    sensor.setSerial(parser.value(serialOpt));
    // toLongLong() gives 0 for text that is not a number, so "abc", "0" and "-5" all leave the
    // backlog unset.
    if (parser.value(backlogOpt).toLongLong() > 0)
        sensor.setBacklog(parser.value(backlogOpt).toLongLong());
    const QHostAddress address(parser.value(bindOpt));
    if (!sensor.start(quint16(parser.value(portOpt).toUInt()), address)) {
        err << "fakesensor: cannot listen on " << parser.value(bindOpt) << ":" << parser.value(portOpt) << "\n";
        return 1;
    }
    // The port comes from the sensor, not the option: with --port 0 the number is known only once
    // start() has succeeded.
    out << "fakesensor " << sensor.serial() << " serving http://" << sensor.host() << ":" << sensor.port()
        << "/service/\n";
    const quint16 udp = quint16(parser.value(udpOpt).toUInt());
    // Discovery is optional: 0 skips it, and a port that cannot be had is reported while HTTP goes
    // on being served.
    if (udp) {
        if (sensor.startDiscovery(udp, address))
            out << "discovery on udp " << sensor.host() << ":" << sensor.discoveryPort() << "\n";
        else
            err << "fakesensor: discovery port " << udp << " not available\n";
    }
    // The stream buffers its text and exec() blocks, so without this flush the lines above could
    // stay unseen while the sensor runs.
    out.flush();
    return app.exec();
}
