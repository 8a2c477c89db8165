// The compiled-in pictures and translations: every picture name the program
// uses must load, and the catalogues must load the way start-up loads them.

#include <QDirIterator>
#include <QFile>
#include <QIcon>
#include <QMap>
#include <QPixmap>
#include <QRegularExpression>
#include <QTranslator>
#include <QXmlStreamReader>
#include <QtTest>

namespace {

// Pictures the program is specified to carry, whether or not code using them
// exists yet.
const char* const requiredPictures[] = {
    ":/images/logo.png",
    ":/images/banner/osbanner.png",
    ":/images/icons/tavrix_tray_icon_gray.png",
    ":/images/icons/tavrix_tray_icon_red.png",
    // main window actions and the lock button
    ":/images/icons/close.png",
    ":/images/icons/quit.png",
    ":/images/icons/encrypt_file.png",
    ":/images/icons/decrypt_file.png",
    ":/images/icons/quick_cryptographic_transformation.png",
    ":/images/icons/mount_private_disk.png",
    ":/images/icons/unmount_private_disk.png",
    ":/images/icons/storage_management.png",
    ":/images/icons/add_synchro_key.png",
    ":/images/icons/authentication_data_storage_management.png",
    ":/images/icons/readonly_mode_state.png",
    ":/images/icons/update_firmware.png",
    ":/images/icons/initialize_device.png",
    ":/images/icons/reset_device_label.png",
    ":/images/icons/reset_admin_pin.png",
    ":/images/icons/reset_user_pin.png",
    ":/images/icons/reset_alarm_code.png",
    ":/images/icons/corporate_key_management.png",
    ":/images/icons/event_log.png",
    ":/images/icons/lock.png",
    ":/images/icons/unlock.png",
    // help window
    ":/images/icons/backward_icon.png",
    ":/images/icons/forward_icon.png",
    ":/images/icons/home_icon.png",
    ":/images/icons/copy_icon.png",
    ":/images/icons/find_icon.png",
    ":/images/icons/zoom_in_icon.png",
    ":/images/icons/zoom_out_icon.png",
    ":/images/icons/zoom_original_icon.png",
    ":/images/icons/previous_icon.png",
    ":/images/icons/next_icon.png",
    // transaction manager, quick transformation, corporate keys
    ":/images/icons/cancel_icon.png",
    ":/images/icons/undo_icon.png",
    ":/images/icons/redo_icon.png",
    ":/images/icons/select_all_icon.png",
    ":/images/icons/cut_icon.png",
    ":/images/icons/paste_icon.png",
    ":/images/icons/add_icon.png",
    ":/images/icons/remove_icon.png",
    ":/images/icons/edit_icon.png",
    ":/images/icons/ok_icon.png",
    ":/images/icons/add_to_icon.png",
    ":/images/icons/reset_icon.png",
    ":/images/icons/corporate_key_db_new.png",
    ":/images/icons/corporate_key_db_open.png",
    ":/images/icons/corporate_key_db_save.png",
};

const char* const sourceFolders[] = {"protocol", "device", "transactions", "dialogs", "app", "cli"};

// Every ":/images/..." file name written in the program's sources (code and
// forms), with the first place it appears.
QMap<QString, QString> picturesUsedInSources(const QString& root)
{
    static const QRegularExpression name(QStringLiteral(":/images/[A-Za-z0-9_./-]*[A-Za-z0-9_]\\.[A-Za-z]+"));
    QMap<QString, QString> found;
    for (const char* folder : sourceFolders) {
        QDirIterator it(root + QLatin1Char('/') + QLatin1String(folder),
                        {QStringLiteral("*.cpp"), QStringLiteral("*.h"), QStringLiteral("*.ui")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
                continue;
            int lineNo = 0;
            while (!file.atEnd()) {
                const QString line = QString::fromUtf8(file.readLine());
                ++lineNo;
                auto matches = name.globalMatch(line);
                while (matches.hasNext()) {
                    const QString picture = matches.next().captured();
                    if (!found.contains(picture))
                        found.insert(picture, QStringLiteral("%1:%2").arg(path.mid(root.size() + 1)).arg(lineNo));
                }
            }
        }
    }
    return found;
}

struct FinishedMessage
{
    QString context, source, comment, translation;
};

// Finished, singular messages of a .ts file: those lrelease compiles.
QList<FinishedMessage> finishedMessages(const QString& tsPath, QString* error)
{
    QList<FinishedMessage> result;
    QFile file(tsPath);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return result;
    }
    QXmlStreamReader xml(&file);
    QString context;
    FinishedMessage msg;
    bool usable = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        const auto tag = xml.name();
        if (tag == QLatin1String("context")) {
            context.clear();
        } else if (tag == QLatin1String("name")) {
            context = xml.readElementText();
        } else if (tag == QLatin1String("message")) {
            msg = FinishedMessage{context, {}, {}, {}};
            usable = xml.attributes().value(QLatin1String("numerus")) != QLatin1String("yes");
        } else if (tag == QLatin1String("source")) {
            msg.source = xml.readElementText();
        } else if (tag == QLatin1String("comment")) {
            msg.comment = xml.readElementText();
        } else if (tag == QLatin1String("translation")) {
            const QString type = xml.attributes().value(QLatin1String("type")).toString();
            msg.translation = xml.readElementText();
            if (usable && type.isEmpty() && !msg.translation.isEmpty())
                result.append(msg);
        }
    }
    if (xml.hasError())
        *error = QStringLiteral("%1 at line %2").arg(xml.errorString()).arg(xml.lineNumber());
    return result;
}

} // namespace

class TestResources : public QObject
{
    Q_OBJECT

private slots:
    void sourceScanFindsTheTree();
    void pictureLoads_data();
    void pictureLoads();
    void translatorLoads_data();
    void translatorLoads();
    void compiledCatalogueMatchesTranslationSource();
};

void TestResources::sourceScanFindsTheTree()
{
    // The scan below would silently find nothing in a wrong folder.
    QVERIFY2(QFile::exists(QStringLiteral(TAVRIX_SOURCE_DIR "/protocol/tavrix_constants.h")), TAVRIX_SOURCE_DIR);
}

void TestResources::pictureLoads_data()
{
    QTest::addColumn<QString>("picture");
    QTest::addColumn<QString>("usedAt");

    QMap<QString, QString> all;
    for (const char* picture : requiredPictures)
        all.insert(QLatin1String(picture), QStringLiteral("required"));
    const auto used = picturesUsedInSources(QStringLiteral(TAVRIX_SOURCE_DIR));
    for (auto it = used.cbegin(); it != used.cend(); ++it)
        all.insert(it.key(), it.value());
    // The row is named without the ':' of the resource path: a run of one
    // row names it as function:row, and QtTest splits that at the last ':'.
    for (auto it = all.cbegin(); it != all.cend(); ++it)
        QTest::newRow(qPrintable(QString(it.key()).remove(QLatin1Char(':')))) << it.key() << it.value();
}

void TestResources::pictureLoads()
{
    QFETCH(QString, picture);
    QFETCH(QString, usedAt);

    QVERIFY2(QFile::exists(picture), qPrintable(QStringLiteral("%1 (used at %2) is not in the resources").arg(picture, usedAt)));
    const QPixmap pixmap(picture);
    QVERIFY2(!pixmap.isNull(), qPrintable(QStringLiteral("%1 is not a readable picture").arg(picture)));

    if (picture.startsWith(QLatin1String(":/images/icons/"))) {
        // Tool bar and button icons: square, drawn for 24 pixels and up.
        QCOMPARE(pixmap.width(), pixmap.height());
        QVERIFY2(pixmap.width() >= 24, qPrintable(QString::number(pixmap.width())));
        const QPixmap small = QIcon(picture).pixmap(16, 16);
        QVERIFY(!small.isNull());
        QCOMPARE(small.size(), QSize(16, 16));
    } else if (picture == QLatin1String(":/images/banner/osbanner.png")) {
        // Stands at the right edge of wizard pages: tall and narrow.
        QVERIFY2(pixmap.height() >= 2 * pixmap.width(),
                 qPrintable(QStringLiteral("%1x%2").arg(pixmap.width()).arg(pixmap.height())));
    } else if (picture == QLatin1String(":/images/logo.png")) {
        QVERIFY(pixmap.width() >= 64);
    }
}

void TestResources::translatorLoads_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("context");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("translation");

    // Start-up asks for prefix + the locale's full name and relies on the
    // fallback to the language alone.
    QTest::newRow("own catalogue, ru_RU") << "Tavrix_manager_ru_RU" << QString() << QString() << QString();
    QTest::newRow("own catalogue, ru") << "Tavrix_manager_ru" << QString() << QString() << QString();
    // qt_ru is an index of module catalogues: loading it proves they came along.
    QTest::newRow("Qt widgets, ru_RU") << "qt_ru_RU" << "QPlatformTheme" << "&Yes" << QString::fromUtf8("&Да");
    QTest::newRow("Qt help, ru_RU") << "qt_help_ru_RU" << "QHelpSearchQueryWidget" << "Search"
                                    << QString::fromUtf8("Поиск");
}

void TestResources::translatorLoads()
{
    QFETCH(QString, fileName);
    QFETCH(QString, context);
    QFETCH(QString, source);
    QFETCH(QString, translation);

    QTranslator translator;
    QVERIFY2(translator.load(fileName, QStringLiteral(":/translations")), qPrintable(fileName));
    if (!context.isEmpty())
        QCOMPARE(translator.translate(context.toUtf8().constData(), source.toUtf8().constData()), translation);
}

void TestResources::compiledCatalogueMatchesTranslationSource()
{
    // Every finished entry of the .ts must come back from the compiled-in
    // catalogue: catches a stale or missing lrelease step.
    QString error;
    const auto messages = finishedMessages(QStringLiteral(TAVRIX_TS_FILE), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    if (messages.isEmpty())
        QSKIP("the translation source has no finished entries yet");

    QTranslator translator;
    QVERIFY(translator.load(QStringLiteral(":/translations/Tavrix_manager_ru.qm")));
    QStringList wrong;
    for (const auto& m : messages) {
        const QByteArray context = m.context.toUtf8(), source = m.source.toUtf8(), comment = m.comment.toUtf8();
        const QString got = translator.translate(context.constData(), source.constData(),
                                                 m.comment.isEmpty() ? nullptr : comment.constData());
        if (got != m.translation)
            wrong << QStringLiteral("%1 / \"%2\": \"%3\"").arg(m.context, m.source, got);
    }
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.mid(0, 20).join(QLatin1Char('\n'))));
}

QTEST_MAIN(TestResources)
#include "tst_resources.moc"
