/*
 * Reads a token's state into JSON and renders that JSON as text for people. summary() collects the
 * basics and details() extends it with security, read-only, storage and disconnection sections,
 * while events() reads the event log into an array. A query that fails in summary() or details()
 * leaves an error object in its own section and the rest still gets filled. hasFailure(),
 * summaryTable(), detailsText() and eventsTable() work only from the JSON, so the key names and
 * the "error" marker are the contract between the two halves.
 */
#include "TokenReport.h"

#include "protocol/tavrix_bytes.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QStringList>

#include <cstring>

namespace {

// The "error" key is what marks a section as failed: hasFailure() and detailsText() test for it,
// so a successful section must not use that key.
QJsonObject failure(int code)
{
    return QJsonObject{{"error", code}, {"errorText", QString::fromLatin1(error_text(code))}};
}

// Error codes 19..22 (a PIN, the name or the keys not set) describe a token
// not yet set up rather than a failed read.
bool isStateNotFailure(int code)
{
    return code >= 19 && code <= 22;
}

// Seconds count from 1970 in UTC: 86400 gives 1970-01-02T00:00:00Z. The unsigned 32-bit input
// reaches into the year 2106.
QString utcText(uint32_t seconds)
{
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString(Qt::ISODate);
}

QString yesNo(bool value)
{
    return value ? TokenReport::tr("yes") : TokenReport::tr("no");
}

// One shape serves both the USB flash and the SD card, so storageText() can print either. The
// counts are cast to qint64 because QJsonValue has no constructor for unsigned 32-bit numbers and
// the call would be ambiguous.
QJsonObject storageSection(bool present, uint8_t state, bool mounted, bool fresh, uint32_t sectorSize,
                           uint32_t sectorCount, uint32_t publicSectors, uint32_t privateSectors,
                           const char* publicLabel, const char* privateLabel)
{
    // The labels are NUL-terminated in StorageInfo.
    return QJsonObject{
        {"present", present},
        {"initialized", (state & TAVRIX_SS_INITIALIZED) != 0},
        {"ownKeys", (state & TAVRIX_SS_OWN_KEYS) != 0},
        {"privateMounted", mounted},
        {"newlyConnected", fresh},
        {"sectorSize", (qint64)sectorSize},
        {"sectorCount", (qint64)sectorCount},
        {"publicSectors", (qint64)publicSectors},
        {"privateSectors", (qint64)privateSectors},
        {"publicLabel", QString::fromUtf8(publicLabel)},
        {"privateLabel", QString::fromUtf8(privateLabel)},
    };
}

QString errorOf(const QJsonObject& section)
{
    return section.value("errorText").toString();
}

// The label is padded to 26 characters after a two-space indent, so values line up at the
// thirtieth column. A longer label is not cut; it pushes its value to the right.
QString line(const QString& label, const QString& value)
{
    return QStringLiteral("  %1 %2\n").arg(label.leftJustified(26), value);
}

QString mebibytes(const QJsonObject& storage, const char* sectorsKey)
{
    // The numbers are read as doubles because toInt() gives 0 for values beyond the int range. For
    // example, 2097152 sectors of 512 bytes are 1073741824 bytes, shown as 1024.0 MiB.
    const double bytes = storage.value(sectorsKey).toDouble() * storage.value("sectorSize").toDouble();
    return TokenReport::tr("%1 sectors (%2 MiB)")
        .arg((qint64)storage.value(sectorsKey).toDouble())
        .arg(bytes / (1024.0 * 1024.0), 0, 'f', 1);
}

QString storageText(const QString& title, const QJsonObject& storage)
{
    QString out;
    // An absent storage takes a single line; its other fields are not looked at.
    if (!storage.value("present").toBool())
        return line(title, TokenReport::tr("not present"));
    QStringList state;
    state << (storage.value("initialized").toBool() ? TokenReport::tr("initialized") : TokenReport::tr("not initialized"));
    if (storage.value("ownKeys").toBool())
        state << TokenReport::tr("private disk made with this token's keys");
    if (storage.value("privateMounted").toBool())
        state << TokenReport::tr("private disk mounted");
    if (storage.value("newlyConnected").toBool())
        state << TokenReport::tr("newly connected");
    out += line(title, state.join(QStringLiteral(", ")));
    // Only the USB section carries this key. The two extra spaces before a sub-label count towards
    // the padding in line(), so the values stay in the same column.
    if (storage.contains("flashName"))
        out += line(QStringLiteral("  ") + TokenReport::tr("flash name"), storage.value("flashName").toString());
    out += line(QStringLiteral("  ") + TokenReport::tr("capacity"), mebibytes(storage, "sectorCount"));
    // The sizes and labels of the two disks are printed only for an initialized storage; the
    // capacity above is shown either way.
    if (!storage.value("initialized").toBool())
        return out;
    out += line(QStringLiteral("  ") + TokenReport::tr("public disk"),
                mebibytes(storage, "publicSectors") + QStringLiteral(" \"%1\"").arg(storage.value("publicLabel").toString()));
    out += line(QStringLiteral("  ") + TokenReport::tr("private disk"),
                mebibytes(storage, "privateSectors") + QStringLiteral(" \"%1\"").arg(storage.value("privateLabel").toString()));
    return out;
}

} // namespace

// These words are data in the JSON, so they are not translated. detailsText() compares against
// "loader" and "firmware", and changing either word here alone would send it down the wrong
// branch.
QString TokenReport::modeName(uint32_t mode)
{
    switch (mode) {
    case TAVRIX_MODE_LOADER:
        return QStringLiteral("loader");
    case TAVRIX_MODE_FIRMWARE:
        return QStringLiteral("firmware");
    default:
        return QStringLiteral("invalid");
    }
}

QString TokenReport::eventText(uint32_t type)
{
    switch (type) {
    case TAVRIX_EVENT_CONNECTED:
        return tr("Tavrix device is connected");
    case TAVRIX_EVENT_DISCONNECTED:
        return tr("Tavrix device is disconnected");
    default:
        // An empty text tells eventsTable() to print the numeric type instead.
        return QString();
    }
}

QJsonObject TokenReport::summary(const ScannedToken& token)
{
    QJsonArray slotNumbers;
    for (int slot : token.slotNumbers)
        slotNumbers.append(slot);
    QJsonObject out{
        {"serial", token.serialHex()},
        {"slots", slotNumbers},
        {"mode", modeName(token.info.mode)},
        {"firmwareVersion", (qint64)token.info.firmwareVersion},
    };
    // The name has four outcomes that readers must tell apart: a string, null when it was never
    // set, an error object when the read failed, and no key at all outside firmware mode.
    if (token.isFirmwareMode()) {
        char name[TAVRIX_DEVICE_NAME_SIZE];
        const int code = get_device_name(token.firstSlot(), name);
        // A name may fill the whole buffer with no terminating NUL, so the length is bounded by
        // the buffer size.
        if (code == 0)
            out.insert("name", QString::fromUtf8(name, (int)strnlen(name, sizeof name)));
        else if (code == TAVRIX_E_NAME_NOT_SET)
            out.insert("name", QJsonValue()); // never set
        else
            out.insert("name", failure(code));
    }
    return out;
}

QJsonObject TokenReport::details(const ScannedToken& token)
{
    QJsonObject out = summary(token);
    // Outside firmware mode the report stays a plain summary, without the sections below.
    if (!token.isFirmwareMode())
        return out;
    const int slot = token.firstSlot();

    SecurityInfo security;
    int code = get_security_info(slot, reinterpret_cast<uint8_t*>(&security));
    // The struct has no initial values, so its fields are read only when the call succeeded; the
    // conditional evaluates just the branch it takes. The read-only section below works the same
    // way.
    out.insert("security", code != 0 ? failure(code)
                                     : QJsonObject{{"initialized", security.initialized != 0},
                                                   {"userAttempts", security.userAttempts},
                                                   {"adminAttempts", security.adminAttempts}});

    ReadOnlyInfo readOnly;
    code = get_read_only_info(slot, &readOnly.userSwitchAllowed, &readOnly.readOnlyOn);
    out.insert("readOnly", code != 0 ? failure(code)
                                     : QJsonObject{{"on", readOnly.readOnlyOn != 0},
                                                   {"userSwitchAllowed", readOnly.userSwitchAllowed != 0}});

    StorageInfo storage;
    code = get_storage_info(slot, &storage);
    if (code != 0) {
        out.insert("storage", failure(code));
    } else {
        // Each flag test becomes a bool on the way into storageSection(), so any nonzero bit
        // counts as true.
        QJsonObject usb = storageSection(
            storage.flags & TAVRIX_SF_USB_PRESENT, storage.usbState, storage.flags & TAVRIX_SF_USB_PRIVATE_MOUNTED,
            storage.flags & TAVRIX_SF_NEW_USB, storage.usbSectorSize, storage.usbSectorCount,
            storage.usbPublicSectors, storage.usbPrivateSectors, storage.usbPublicLabel, storage.usbPrivateLabel);
        usb.insert("flashName", QString::fromUtf8(storage.usbFlashName));
        const QJsonObject sd = storageSection(
            storage.flags & TAVRIX_SF_SD_PRESENT, storage.sdState, storage.flags & TAVRIX_SF_SD_PRIVATE_MOUNTED,
            storage.flags & TAVRIX_SF_NEW_SD, storage.sdSectorSize, storage.sdSectorCount, storage.sdPublicSectors,
            storage.sdPrivateSectors, storage.sdPublicLabel, storage.sdPrivateLabel);
        out.insert("storage", QJsonObject{{"flags", storage.flags}, {"usb", usb}, {"sd", sd}});
    }

    uint32_t seconds = 0;
    // Three results are kept apart: an error object, null for a stored time of 0, which
    // detailsText() prints as "never", and otherwise the seconds together with their UTC text.
    code = get_last_disconnection_time(slot, &seconds);
    if (code != 0)
        out.insert("lastDisconnection", failure(code));
    else if (seconds == 0)
        out.insert("lastDisconnection", QJsonValue());
    else
        out.insert("lastDisconnection", QJsonObject{{"seconds", (qint64)seconds}, {"utc", utcText(seconds)}});
    return out;
}

// Records are appended to the array without clearing it. When a request fails, its code is
// returned at once and the records of earlier requests stay in the array, so the caller has to
// look at the return value before using them.
int TokenReport::events(const ScannedToken& token, const uint8_t adminPin[TAVRIX_PIN_SIZE], QJsonArray* events)
{
    // The log is read in requests of at most 255 slots (the count is one byte).
    uint8_t buffer[255 * TAVRIX_LIST_SIZE_EVENT];
    for (uint32_t first = 0; first < TAVRIX_SLOTS_EVENT_LOG;) {
        const uint32_t left = TAVRIX_SLOTS_EVENT_LOG - first;
        // The last request takes what is left: a log of 600 slots would be read as 255, 255 and
        // 90.
        const uint8_t count = (uint8_t)(left < 255 ? left : 255);
        const int code = event_list(token.firstSlot(), adminPin, first, count, buffer);
        if (code != 0)
            return code;
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* record = buffer + i * TAVRIX_LIST_SIZE_EVENT;
            // Empty slots are skipped but still counted, so the reported slot numbers can have
            // gaps.
            if (get_le16(record) == TAVRIX_RECORD_EMPTY)
                continue;
            // Within a record the 16-bit field tested above is at offset 0, the time at offset 6
            // and the event type at offset 10, all little-endian.
            const uint32_t seconds = get_le32(record + 6);
            const uint32_t type = get_le32(record + 10);
            // The slot is the position in the whole log, not in the buffer: entry 3 of the second
            // request is slot 255 + 3 = 258.
            events->append(QJsonObject{{"slot", (qint64)(first + i)},
                                       {"seconds", (qint64)seconds},
                                       {"utc", utcText(seconds)},
                                       {"type", (qint64)type},
                                       {"text", eventText(type)}});
        }
        first += count;
    }
    return 0;
}

bool TokenReport::hasFailure(const QJsonObject& report)
{
    // These are the keys under which summary() and details() may store an error object; a new
    // section that can fail has to be added here too. A missing key or a null is not an object and
    // so does not count. Codes 19 to 22 are passed over, so a token that is not yet set up does
    // not make the report a failure.
    for (const char* key : {"name", "security", "readOnly", "storage", "lastDisconnection"}) {
        const QJsonValue value = report.value(key);
        if (value.isObject() && value.toObject().contains("error") &&
            !isStateNotFailure(value.toObject().value("error").toInt()))
            return true;
    }
    return false;
}

QString TokenReport::summaryTable(const QJsonArray& tokens)
{
    if (tokens.isEmpty())
        return tr("No Tavrix token found.\n");
    // The headings are an ordinary first row, so they take part in the width calculation below.
    QList<QStringList> rows = {{tr("SERIAL"), tr("MODE"), tr("FIRMWARE"), tr("SLOTS"), tr("NAME")}};
    for (const QJsonValue& value : tokens) {
        const QJsonObject token = value.toObject();
        QStringList slotNumbers;
        for (const QJsonValue& slot : token.value("slots").toArray())
            slotNumbers << QString::number(slot.toInt());
        // The cell stays empty when the name is null or missing; a failed read shows its error
        // text in parentheses.
        QString name;
        if (token.value("name").isString())
            name = token.value("name").toString();
        else if (token.value("name").isObject())
            name = tr("(%1)").arg(errorOf(token.value("name").toObject()));
        rows << QStringList{token.value("serial").toString(), token.value("mode").toString(),
                            QString::number((qint64)token.value("firmwareVersion").toDouble()),
                            slotNumbers.join(QLatin1Char(',')), name};
    }
    // The usual widths, widened where a cell (a token's odd firmware version,
    // many slots, a longer translated heading) would run into the next one.
    int widths[] = {26, 10, 10, 10};
    // Two is added to leave a gap between columns: a 30-character serial widens the first column
    // from 26 to 32. The name comes last and is neither measured nor padded, so it leaves no
    // trailing spaces.
    for (const QStringList& row : rows)
        for (int column = 0; column < 4; ++column)
            widths[column] = qMax(widths[column], row.at(column).size() + 2);
    QString out;
    for (const QStringList& row : rows) {
        for (int column = 0; column < 4; ++column)
            out += row.at(column).leftJustified(widths[column]);
        out += row.at(4) + QLatin1Char('\n');
    }
    return out;
}

// Expects a report from details(). A firmware-mode report from summary() lacks the later sections,
// and the missing keys would read as "no", 0 and "not present" instead of as unknown.
QString TokenReport::detailsText(const QJsonObject& report)
{
    QString out = tr("Token %1\n").arg(report.value("serial").toString());
    QStringList slotNumbers;
    for (const QJsonValue& slot : report.value("slots").toArray())
        slotNumbers << QString::number(slot.toInt());
    out += line(tr("slots"), slotNumbers.join(QStringLiteral(", ")));
    const QString mode = report.value("mode").toString();
    out += line(tr("mode"), mode);
    // Up to 2^32 - 1: toInt() would make anything from 2^31 on a 0.
    const qint64 version = (qint64)report.value("firmwareVersion").toDouble();
    // In loader mode the version tells two cases apart: 0 means there is no firmware, and another
    // number names firmware that is present but did not start.
    if (mode == QLatin1String("loader"))
        out += line(tr("firmware"), version == 0 ? tr("none installed") : tr("%1 (failed to start)").arg(version));
    else
        out += line(tr("firmware version"), QString::number(version));
    // The remaining sections are filled only in firmware mode, so printing stops here for the
    // other modes.
    if (mode != QLatin1String("firmware"))
        return out;

    const QJsonValue name = report.value("name");
    out += line(tr("name"), name.isString() ? name.toString()
                            : name.isObject() ? tr("unavailable: %1").arg(errorOf(name.toObject()))
                                              : tr("not set"));

    const QJsonObject security = report.value("security").toObject();
    if (security.contains("error")) {
        out += line(tr("security"), tr("unavailable: %1").arg(errorOf(security)));
    } else {
        out += line(tr("initialized"), yesNo(security.value("initialized").toBool()));
        out += line(tr("user PIN attempts left"), QString::number(security.value("userAttempts").toInt()));
        out += line(tr("admin PIN attempts left"), QString::number(security.value("adminAttempts").toInt()));
    }

    const QJsonObject readOnly = report.value("readOnly").toObject();
    if (readOnly.contains("error"))
        out += line(tr("read-only mode"), tr("unavailable: %1").arg(errorOf(readOnly)));
    else
        out += line(tr("read-only mode"), tr("%1 (user may switch: %2)")
                                              .arg(readOnly.value("on").toBool() ? tr("on") : tr("off"),
                                                   yesNo(readOnly.value("userSwitchAllowed").toBool())));

    const QJsonValue last = report.value("lastDisconnection");
    // Null has to be tested first: toObject() turns it into an empty object, which would print as
    // a blank time instead of "never".
    out += line(tr("last disconnection"), last.isNull() ? tr("never")
                                          : last.toObject().contains("error")
                                              ? tr("unavailable: %1").arg(errorOf(last.toObject()))
                                              : last.toObject().value("utc").toString());

    // A failed read replaces the whole storage section, so the USB and SD parts exist only when
    // there is no "error" key.
    const QJsonObject storage = report.value("storage").toObject();
    if (storage.contains("error")) {
        out += line(tr("storage"), tr("unavailable: %1").arg(errorOf(storage)));
    } else {
        out += storageText(tr("USB flash"), storage.value("usb").toObject());
        out += storageText(tr("SD card"), storage.value("sd").toObject());
    }
    return out;
}

QString TokenReport::eventsTable(const QJsonArray& events)
{
    if (events.isEmpty())
        return tr("The event log is empty.\n");
    // The time column is 22 wide: a UTC time such as 1970-01-02T00:00:00Z takes 20 characters and
    // leaves two spaces before the event text.
    QString out = QStringLiteral("%1%2%3\n").arg(tr("SLOT").leftJustified(6), tr("TIME (UTC)").leftJustified(22), tr("EVENT"));
    for (const QJsonValue& value : events) {
        const QJsonObject event = value.toObject();
        QString text = event.value("text").toString();
        // The type is an unsigned 32-bit number, so it is read as a double and cast to qint64 to
        // keep large values intact.
        if (text.isEmpty())
            text = tr("(type %1)").arg((qint64)event.value("type").toDouble());
        out += QStringLiteral("%1%2%3\n")
                   .arg(QString::number(event.value("slot").toInt()).leftJustified(6),
                        event.value("utc").toString().leftJustified(22), text);
    }
    return out;
}
