#ifndef TAVRIX_KEY_CHOOSER_H
#define TAVRIX_KEY_CHOOSER_H

#include "device/Device.h"
#include "transactions/CryptographicKeyType.h"

#include <QCoreApplication>

class QComboBox;
class QWidget;

// Fills the key combo box of the encryption dialogs with the token's keys of
// a kind: one item per used synchro key slot or corporate group slot, its
// name as text and its number as data. Asks for the user PIN when it is not
// cached; a canceled PIN leaves the combo empty without a message.
class KeyChooser
{
    Q_DECLARE_TR_FUNCTIONS(KeyChooser)

public:
    // Returns false when nothing could be read (the error was shown, parent
    // `parent`); a random key needs no list and leaves the combo empty.
    static bool fill(QComboBox* combo, const SPDevice& device, CryptographicKeyType type, QWidget* parent);
};

#endif
