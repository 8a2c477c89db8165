// Not a test: saves pictures of the synchro key windows and of the two
// encryption dialogs in their main states, for looking at them by eye:
// encryption-preview LANG OUT_DIR
#include "tests/storage/StorageTestSupport.h"

#include "dialogs/encryption/CryptographicTransformationFileDialog.h"
#include "dialogs/encryption/PlainTextEdit.h"
#include "dialogs/encryption/QuickCryptographicTransformationDataDialog.h"
#include "dialogs/synchro/SynchrKeyAddingDialog.h"
#include "dialogs/synchro/SynchrKeyManager.h"
#include "tests/support/PreviewSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QTabWidget>
#include <QTableWidget>

#include <cstdio>

namespace {

// Answers each PIN request with the test PIN, so no prompt appears and the run needs nobody at the
// keyboard.
struct FixedPins : PinRequester
{
    bool requestPin(int, const QString&, int, uint8_t out[16]) override
    {
        toPinBuffer(StorageTest::userPin, out, 16);
        return true;
    }
};

// Fills a record with the label in the name field and the sentence right behind that field. The
// label is measured in UTF-8 bytes, not characters: "Архив" takes 10. It must fit the name field,
// or it would run into the sentence.
void addSynchroKey(const SPDevice& device, const QString& label)
{
    uint8_t record[TAVRIX_ADD_SIZE_SYNCHRO_KEY] = {};
    const QByteArray l = label.toUtf8();
    std::memcpy(record, l.constData(), size_t(l.size()));
    // 16 is the length of the text without its terminator.
    std::memcpy(record + TAVRIX_NAME_FIELD_SIZE, "preview sentence", 16);
    uint8_t pin[16];
    toPinBuffer(StorageTest::userPin, pin, 16);
    uint32_t number = 0;
    // The return code is not checked. A key that could not be added would be noticed as a row
    // missing from the pictures.
    synchro_key_add(device->slot(), pin, 0, record, &number);
    scrubBytes(pin, 16);
}

} // namespace

// Exits with 2 for missing arguments, with 1 when the protocol or the virtual token cannot be
// started, and with 0 after the last picture.
int main(int argc, char** argv)
{
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: encryption-preview LANG OUT_DIR\n");
        return 2;
    }
    const QString lang = QString::fromLatin1(argv[1]);
    const QDir out(QString::fromLocal8Bit(argv[2]));
    QDir().mkpath(out.path());
    // A named object, so it lives until main returns. A temporary would be gone before the first
    // dialog is built.
    const TavrixTest::Catalogues catalogues(lang);

    FixedPins pins;
    // The requester is registered by address and lives on this stack, so it is taken out again
    // before main ends.
    Device::setPinRequester(&pins);
    if (!DeviceTest::initProtocol())
        return 1;
    TavrixTest::EmulatorProcess emu;
    const SPDevice device = StorageTest::plugToken(emu, {});
    if (!device)
        return 1;
    // The window is shown and given time to settle before it is grabbed, otherwise the picture
    // could catch it half laid out. An existing picture of the same name is replaced.
    auto save = [&](QWidget& w, const char* name) {
        w.show();
        TavrixTest::settle(50);
        w.grab().save(out.filePath(QString::fromLatin1(name) + QStringLiteral(".png")));
    };

    {
        // The empty list has to be pictured before any key is added, as nothing here removes keys
        // again. Each dialog has its own block and is destroyed before the next one opens.
        NS_SynchroKeyManager::SynchrKeyManager empty(device);
        StorageTest::runDialog<NS_SynchroKeyManager::SynchrKeyManager>(empty, [&](auto& d) {
            save(d, "synchro-manager-empty");
            d.reject();
        });
    }
    for (const char* l : {"Mail with the office", "Chat", "Backup disk", "Архив"})
        addSynchroKey(device, QString::fromUtf8(l));
    {
        NS_SynchroKeyManager::SynchrKeyManager manager(device);
        StorageTest::runDialog<NS_SynchroKeyManager::SynchrKeyManager>(manager, [&](auto& d) {
            // The word template is required because the type of d is known only when the generic
            // lambda is instantiated.
            d.template findChild<QTableWidget*>()->selectRow(1);
            save(d, "synchro-manager");
            d.reject();
        });
    }
    {
        NS_SynchroKeyManager::SynchrKeyAddingDialog adding;
        StorageTest::runDialog<NS_SynchroKeyManager::SynchrKeyAddingDialog>(adding, [&](auto& d) {
            d.template findChild<QLineEdit*>("labelLineEdit")->setText(QStringLiteral("Project files"));
            auto* sentence = d.template findChild<QLineEdit*>("sentenceLineEdit");
            // The sentence is entered as key presses rather than set as text, so its field needs
            // the focus first.
            sentence->setFocus();
            TavrixTest::settle(50);
            // The QByteArray matters: looping over the bare literal would also send its
            // terminating zero as a key.
            for (char c : QByteArray("seven words"))
                d.keyPress(c);
            save(d, "synchro-adding");
            d.reject();
        });
    }
    for (bool encrypt : {true, false}) {
        NS_CryptographicTransformationFileDialog::CryptographicTransformationFileDialog dialog(device, encrypt);
        StorageTest::runDialog<NS_CryptographicTransformationFileDialog::CryptographicTransformationFileDialog>(
            dialog, [&](auto& d) {
                d.appendDirectory(QStringLiteral("/home/owner/Documents"));
                d.appendFile(QStringLiteral("/home/owner/Pictures/passport.jpg"));
                d.appendDirectory(QStringLiteral("/home/owner/Projects"));
                d.template findChild<QLineEdit*>("destinationLineEdit")->setText(QStringLiteral("/media/owner/OPEN"));
                auto* advanced = d.template findChild<QCheckBox*>("advancedOptionsCheckBox");
                advanced->setChecked(true);
                // Called directly because setChecked() emits toggled() but not clicked(), so the
                // table does not depend on which signal is connected.
                d.fileListAdvancedOptions(true);
                auto* table = d.template findChild<QTableWidget*>();
                table->item(0, 1)->setText(QStringLiteral("*.odt"));
                // Row 2 is the Projects directory. Only the encryption picture gets the unclosed
                // bracket, to show how an invalid pattern is marked.
                if (encrypt)
                    table->item(2, 1)->setText(QStringLiteral("[bad"));
                auto* type = d.template findChild<QComboBox*>("keyTypeComboBox");
                type->setCurrentIndex(1);
                // A selected row would be painted in the selection colour over the background that
                // marks a pattern.
                table->clearSelection();
                save(d, encrypt ? "file-dialog-encrypt" : "file-dialog-decrypt");
                d.reject();
            });
    }
    {
        NS_QuickCryptographicTransformationDataDialog::QuickCryptographicTransformationDataDialog quick(device);
        StorageTest::runDialog<NS_QuickCryptographicTransformationDataDialog::QuickCryptographicTransformationDataDialog>(
            quick, [&](auto& d) {
                d.sourceEditor()->setPlainText(QStringLiteral("The meeting moves to Thursday, 10:00."));
                save(d, "quick-source");
                d.encryptData();
                save(d, "quick-result");
                d.reject();
            });
    }
    emu.stop();
    // Unregisters the requester while it still exists.
    Device::setPinRequester(nullptr);
    return 0;
}
