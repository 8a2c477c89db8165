// A second process for the single-instance tests.
//   single-instance-peer PROGRAM send MESSAGE  -> exit 0 delivered, 2 not;
//       sends the activation token of its environment as the program does
//   single-instance-peer PROGRAM hold          -> prints "primary" or
//       "secondary", then one "message:<text>" line per message received
#include "SingleInstance.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3)
        return 64;
    SingleInstance instance(args.at(1));
    QTextStream out(stdout);
    if (args.at(2) == QLatin1String("send") && args.size() == 4)
        return instance.sendMessage(args.at(3), 5000, SingleInstance::launchActivationToken()) ? 0 : 2;
    if (args.at(2) != QLatin1String("hold"))
        return 64;
    out << (instance.isPrimary() ? "primary" : "secondary") << Qt::endl;
    QObject::connect(&instance, &SingleInstance::messageReceived, [&out](const QString& message) {
        out << "message:" << message << Qt::endl;
    });
    return app.exec();
}
