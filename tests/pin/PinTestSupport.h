#ifndef TAVRIX_PIN_TEST_SUPPORT_H
#define TAVRIX_PIN_TEST_SUPPORT_H

#include "dialogs/pin/VirtualKeyboard.h"
#include "dialogs/pin/VirtualKeyboardButton.h"

#include <QByteArray>
#include <QtTest>

namespace PinTest {

// Types `text` by clicking the on-screen keys, using Shift for capitals.
// Returns false when a character has no key.
inline bool typeOnKeyboard(VirtualKeyboard* keyboard, const QByteArray& text)
{
    for (char c : text) {
        const bool capital = c >= 'A' && c <= 'Z';
        if (capital != keyboard->isUpperCase() && ((c >= 'a' && c <= 'z') || capital))
            keyboard->leftShiftKey()->click();
        VirtualKeyboardButton* key = keyboard->key(capital ? char(c + 32) : c);
        if (!key)
            return false;
        key->click();
    }
    return true;
}

} // namespace PinTest

#endif
