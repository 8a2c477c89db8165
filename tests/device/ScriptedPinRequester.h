#ifndef TAVRIX_TESTS_SCRIPTED_PIN_REQUESTER_H
#define TAVRIX_TESTS_SCRIPTED_PIN_REQUESTER_H

#include "device/ByteHelpers.h"
#include "device/PinRequester.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>

// Answers PIN requests from a script instead of a dialog and records what it
// was asked. An empty script (or a null entry) means the user cancels.
class ScriptedPinRequester : public PinRequester
{
public:
    struct Ask
    {
        int purpose;
        QString deviceName;
        int attemptsLeft;
    };

    QList<QByteArray> answers; // null QByteArray = cancel
    QList<Ask> asks;
    int finishes = 0;

    bool requestPin(int purpose, const QString& deviceName, int attemptsLeft, uint8_t pin[16]) override
    {
        asks.append(Ask{purpose, deviceName, attemptsLeft});
        if (answers.isEmpty())
            return false;
        const QByteArray answer = answers.takeFirst();
        if (answer.isNull())
            return false;
        toPinBuffer(answer, pin, 16);
        return true;
    }

    void finish() override { ++finishes; }

    void reset()
    {
        answers.clear();
        asks.clear();
        finishes = 0;
    }
};

#endif
