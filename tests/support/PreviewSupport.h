/*
 * Test support for the preview and screenshot programs: the catalogues of a
 * language installed as the program installs them, and waits that keep the
 * event loop running (pictures are taken of windows that paint, tokens that
 * arrive through the device list's timers), and filler files for jobs.
 *
 *     TavrixTest::Catalogues catalogues;            // the system's language
 *     TavrixTest::Catalogues catalogues("ru");      // or one named
 *     TavrixTest::settleUntil([&] { return combo->count() == 1; });
 *     TavrixTest::settle(300);
 */
#ifndef TAVRIX_TEST_PREVIEWSUPPORT_H
#define TAVRIX_TEST_PREVIEWSUPPORT_H

#include <QLocale>
#include <QString>
#include <QTranslator>

#include <functional>

namespace TavrixTest {

// Qt's own, its help widgets' and the program's catalogues for `language`
// (a locale name such as "ru_RU" or "ru"), installed for as long as the
// object lives. A language without catalogues leaves the English texts.
class Catalogues
{
public:
    explicit Catalogues(const QString& language = QLocale::system().name());
    Catalogues(const Catalogues&) = delete;
    Catalogues& operator=(const Catalogues&) = delete;

private:
    QTranslator m_qt;
    QTranslator m_help;
    QTranslator m_program;
};

// Writes a file of `size` filler bytes, for a job to work on.
bool writeFiller(const QString& path, qint64 size);

// Runs the event loop for `ms` milliseconds.
void settle(int ms);

// Runs the event loop until `condition` holds or `ms` milliseconds have gone
// by; returns whether it holds.
bool settleUntil(const std::function<bool()>& condition, int ms = 15000);

} // namespace TavrixTest

#endif
