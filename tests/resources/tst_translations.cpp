// The Russian translation source must be complete and current: no entry
// left unfinished, none kept for a text the code no longer has, and no text
// of the code missing from it.

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

namespace {

// One message element of the translation file, with the name of the context it stands in copied
// into it, so that it can be identified by itself.
struct Message
{
    QString context, source, comment, type, translation;
    // The same source text may occur in several contexts or with different disambiguating
    // comments, so all three parts go into the key. Context "Dlg", source "Open" and comment
    // "verb" give: Dlg / "Open" (verb).
    QString key() const { return context + QLatin1String(" / \"") + source + QLatin1Char('"') + (comment.isEmpty() ? QString() : QLatin1String(" (") + comment + QLatin1Char(')')); }
    // These are the two marks lupdate puts on entries whose text it no longer finds in the
    // sources.
    bool dropped() const { return type == QLatin1String("obsolete") || type == QLatin1String("vanished"); }
};

// Writes to *error only on failure, so the caller must pass in an empty string and test it
// afterwards. After an XML error the entries read so far are still returned.
QList<Message> readTs(const QString& path, QString* error)
{
    QList<Message> result;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = path + QLatin1String(": ") + file.errorString();
        return result;
    }
    QXmlStreamReader xml(&file);
    QString context;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        const auto tag = xml.name();
        if (tag == QLatin1String("name")) {
            // A context's name comes before its messages, so the value is kept here and copied
            // into each message that follows.
            context = xml.readElementText();
        } else if (tag == QLatin1String("message")) {
            // The entry is added at the start tag, with its fields still empty; the child elements
            // read later fill in the last entry of the list.
            result.append(Message{context, {}, {}, {}, {}});
        } else if (!result.isEmpty() && tag == QLatin1String("source")) {
            result.last().source = xml.readElementText();
        } else if (!result.isEmpty() && tag == QLatin1String("comment")) {
            result.last().comment = xml.readElementText();
        } else if (!result.isEmpty() && tag == QLatin1String("translation")) {
            // The attributes must be taken before the text: readElementText() moves the reader on
            // to the end tag, where they are gone.
            result.last().type = xml.attributes().value(QLatin1String("type")).toString();
            // Plural translations hold their forms in child elements, which the default mode of
            // readElementText() would report as an error.
            result.last().translation = xml.readElementText(QXmlStreamReader::IncludeChildElements);
        }
    }
    // atEnd() also turns true on malformed XML, so only this check tells a broken file from one
    // read to its end.
    if (xml.hasError())
        *error = QStringLiteral("%1: %2 at line %3").arg(path, xml.errorString()).arg(xml.lineNumber());
    return result;
}

QString listed(const QStringList& items)
{
    // One line per entry, long texts cut, so that the list stays readable.
    const int shown = 40;
    QStringList lines;
    for (const QString& item : items.mid(0, shown)) {
        QString line = item;
        line.replace(QLatin1Char('\n'), QLatin1String("\\n"));
        // Measured after line feeds became two characters each. A line of 121 characters is cut to
        // 117 plus three dots, 120 in all.
        if (line.size() > 120)
            line = line.left(117) + QLatin1String("...");
        lines << line;
    }
    // The count is that of the whole list: 45 items give "45 entries:", 40 lines and a closing
    // "...".
    QString text = QStringLiteral("%1 entries:\n  ").arg(items.size()) + lines.join(QLatin1String("\n  "));
    if (items.size() > shown)
        text += QLatin1String("\n  ...");
    return text;
}

const QString tsFile = QStringLiteral(TAVRIX_SOURCE_DIR "/resources/translations/Tavrix_manager_ru.ts");

} // namespace

class TestTranslations : public QObject
{
    Q_OBJECT

private slots:
    void everyEntryIsTranslated();
    void entriesMatchTheSources();
    void translationsKeepPlaceholders();
};

void TestTranslations::everyEntryIsTranslated()
{
    QString error;
    const auto messages = readTs(tsFile, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));

    QStringList unfinished, dropped;
    for (const auto& m : messages) {
        // A finished entry has no type attribute and so falls through both branches.
        if (m.dropped())
            dropped << m.key();
        else if (m.type == QLatin1String("unfinished"))
            unfinished << m.key();
    }
    QVERIFY2(dropped.isEmpty(), qPrintable(QLatin1String("entries for texts gone from the code (run scripts/update-translations), ") + listed(dropped)));
    QVERIFY2(unfinished.isEmpty(), qPrintable(QLatin1String("untranslated ") + listed(unfinished)));
}

void TestTranslations::entriesMatchTheSources()
{
    // Let lupdate refresh a scratch copy the way the update script does, then
    // compare which texts each side holds.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString copy = dir.filePath(QStringLiteral("Tavrix_manager_ru.ts"));
    QVERIFY(QFile::copy(tsFile, copy));

    QProcess lupdate;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LUPDATE"), QStringLiteral(TAVRIX_LUPDATE));
    lupdate.setProcessEnvironment(env);
    // With both channels merged, readAll() below puts lupdate's error output into the failure
    // message as well.
    lupdate.setProcessChannelMode(QProcess::MergedChannels);
    lupdate.start(QStringLiteral("bash"), {QStringLiteral(TAVRIX_SOURCE_DIR "/scripts/update-translations"), QStringLiteral("--ts"), copy});
    QVERIFY2(lupdate.waitForFinished(150000), "lupdate did not finish");
    QVERIFY2(lupdate.exitStatus() == QProcess::NormalExit && lupdate.exitCode() == 0, lupdate.readAll().constData());

    QString error;
    const auto committed = readTs(tsFile, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const auto fresh = readTs(copy, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));

    QSet<QString> inCommitted, inSources;
    for (const auto& m : committed)
        if (!m.dropped())
            inCommitted.insert(m.key());
    // An entry that the refresh has just marked as vanished is left out here but is still in
    // inCommitted, and so turns up as stale.
    for (const auto& m : fresh)
        if (!m.dropped())
            inSources.insert(m.key());

    QStringList missing = (inSources - inCommitted).values();
    QStringList stale = (inCommitted - inSources).values();
    // QSet has no defined order; sorting keeps the failure message the same from run to run.
    missing.sort();
    stale.sort();
    QVERIFY2(missing.isEmpty(), qPrintable(QLatin1String("texts of the code missing from the translation source (run scripts/update-translations), ") + listed(missing)));
    QVERIFY2(stale.isEmpty(), qPrintable(QLatin1String("translation source entries whose text the code no longer has, ") + listed(stale)));
}

void TestTranslations::translationsKeepPlaceholders()
{
    // A dropped "%1" loses the file name or error text at run time; a lost
    // trailing line feed runs the command-line tool's lines together.
    static const QRegularExpression placeholder(QStringLiteral("%L?([0-9]+)"));
    auto placeholders = [](const QString& text) {
        QStringList found;
        auto it = placeholder.globalMatch(text);
        while (it.hasNext())
            found << it.next().captured(1);
        // Sorted and without repeats, since a translation may reorder or repeat arguments: "%1 of
        // %2" and "%2: %1" both give 1 and 2.
        found.sort();
        found.removeDuplicates();
        return found;
    };

    QString error;
    const auto messages = readTs(tsFile, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QStringList broken;
    for (const auto& m : messages) {
        // Only finished entries that have a text are compared.
        if (!m.type.isEmpty() || m.translation.isEmpty())
            continue;
        if (placeholders(m.source) != placeholders(m.translation))
            broken << m.key() + QLatin1String(": placeholders differ");
        else if (m.source.endsWith(QLatin1Char('\n')) != m.translation.endsWith(QLatin1Char('\n')))
            broken << m.key() + QLatin1String(": trailing line feed differs");
    }
    QVERIFY2(broken.isEmpty(), qPrintable(listed(broken)));
}

QTEST_GUILESS_MAIN(TestTranslations)
#include "tst_translations.moc"
