// The help window on the manual compiled by the build, offscreen.
#include "MainWindow.h"

#include "device/DeviceList.h"
#include "dialogs/help/Help.h"
#include "dialogs/help/HelpBrowser.h"
#include "protocol/tavrix_protocol.h"

#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QHelpContentModel>
#include <QHelpEngine>
#include <QHelpIndexModel>
#include <QHelpSearchEngine>
#include <QHelpSearchQueryWidget>
#include <QLineEdit>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <memory>

namespace {

// Receives the links handed to the desktop's default handler.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    // QDesktopServices calls this slot by its name, given as the string "open" on registration, so
    // the two must be renamed together.
    void open(const QUrl& url) { urls << url; }
};

} // namespace

class TestHelp : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void opensOnTheStartPageWithContentsAndIndex();
    void searchFindsThePageOfAWord();
    void webLinkGoesToTheDesktopAndThePageStays();
    void returnFindsTheNextOccurrenceRespectingCase();
    void originalSizeUndoesZoom();
    void pagesTakeTheManualsStyleSheet();
    void missingPageSaysPageNotFound();
    void russianManualIsRussian();
    void collectionLookup_data();
    void collectionLookup();
    void withoutCollectionsTheWindowSaysHelpFilesNotFound();

private:
    // Declared before the window, so that even the implicit destruction removes the window first
    // and the directory after it.
    std::unique_ptr<QTemporaryDir> cache;
    std::unique_ptr<Help> help;
    // Finds the engine among the window's child objects, so it can be called only after open() has
    // created the window.
    QHelpEngine* engine() const { return help->findChild<QHelpEngine*>(); }
    void open(const char* lang)
    {
        // The engine writes its search index beside the collection: work on a copy.
        const QString dir = cache->filePath(QLatin1String(lang));
        QDir().mkpath(dir);
        // QFile::copy does not overwrite an existing file; the copies succeed because init() gives
        // each test a new, empty directory.
        for (const QString& name : {QStringLiteral("help.qhc"), QStringLiteral("tavrix-manager.qch")})
            QVERIFY(QFile::copy(QStringLiteral(TAVRIX_HELP_DIR "/") + QLatin1String(lang) + QLatin1Char('/') + name,
                                dir + QLatin1Char('/') + name));
        help = std::make_unique<Help>(dir + QStringLiteral("/help.qhc"));
        QVERIFY2(help->setupError().isEmpty(), qPrintable(help->setupError()));
        // The window has to be on show for the tests that ask isVisible() of its children, as a
        // child of a hidden window is never visible.
        help->show();
    }
};

void TestHelp::init()
{
    cache = std::make_unique<QTemporaryDir>();
    QVERIFY(cache->isValid());
}

void TestHelp::cleanup()
{
    // The window goes before the directory, because its engine works on the files that
    // QTemporaryDir deletes on destruction. In tests that never call open() the pointer is null
    // and the reset does nothing.
    help.reset();
    cache.reset();
}

void TestHelp::opensOnTheStartPageWithContentsAndIndex()
{
    open("en");
    QCOMPARE(help->windowTitle(), QStringLiteral("Tavrix_manager help"));
    QVERIFY(help->browser()->source().toString().endsWith(QStringLiteral("/index.html")));
    QCOMPARE(help->browser()->documentTitle(), QStringLiteral("Tavrix manager manual"));

    QHelpContentModel* contents = engine()->contentModel();
    // The contents are built in the background. The flag alone would also pass before the work has
    // begun, so the row count is checked with it.
    QTRY_VERIFY_WITH_TIMEOUT(!contents->isCreatingContents() && contents->rowCount() > 0, 20000);
    const QModelIndex top = contents->index(0, 0);
    // A lower bound, so chapters can be added under the manual's top entry without touching this
    // test.
    QVERIFY(contents->rowCount(top) >= 14);

    QHelpIndexModel* index = engine()->indexModel();
    QTRY_VERIFY_WITH_TIMEOUT(!index->isCreatingIndex() && index->rowCount() > 0, 20000);
    // Each window title has to be a whole keyword with the same case, since QStringList::contains
    // does not match parts of strings. The message names the first one that is absent.
    const QStringList keywords = index->stringList();
    for (const char* window : {"Synchro key manager", "Corporate key managing", "Authentication data storage",
                               "Storage managing", "Tavrix initialization wizard", "Tavrix firmware update wizard",
                               "Event log", "Device background tasks"})
        QVERIFY2(keywords.contains(QLatin1String(window)), window);
}

void TestHelp::searchFindsThePageOfAWord()
{
    open("en");
    QHelpSearchEngine* search = engine()->searchEngine();
    // The window has the manual indexed as it opens.
    QSignalSpy indexed(search, &QHelpSearchEngine::indexingFinished);
    // wait() runs the event loop until the signal arrives and gives false after 60 seconds. The
    // search below needs the finished index.
    QVERIFY(indexed.wait(60000));

    QSignalSpy searched(search, &QHelpSearchEngine::searchingFinished);
    search->queryWidget()->setSearchInput(QStringLiteral("sentence"));
    // The field's clear button fades in; the animation must end before the
    // window goes, or it outlives it (seen when this test runs alone).
    for (QToolButton* button : search->queryWidget()->findChildren<QToolButton*>()) {
        // Buttons without an "opacity" property have no fade to wait for and are passed over.
        if (button->metaObject()->indexOfProperty("opacity") >= 0)
            QTRY_COMPARE_WITH_TIMEOUT(button->property("opacity").toReal(), 1.0, 5000);
    }
    help->onSearch();
    QVERIFY(searched.wait(30000));
    // The signal carries the number of hits as its argument: the first emission's first value.
    // That number is then the end of the range asked of searchResults().
    const int hits = searched.first().first().toInt();
    QVERIFY(hits > 0);
    QStringList pages;
    for (const QHelpSearchResult& r : search->searchResults(0, hits))
        pages << r.url().fileName();
    QVERIFY2(pages.contains(QStringLiteral("synchro-keys.html")), qPrintable(pages.join(QLatin1Char(' '))));
    // A page without the word must stay out of the results; otherwise a search that returned every
    // page would pass too.
    QVERIFY(!pages.contains(QStringLiteral("firmware.html")));
}

void TestHelp::webLinkGoesToTheDesktopAndThePageStays()
{
    open("en");
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
    const QUrl before = help->browser()->source();
    const QUrl web(QStringLiteral("https://example.org/tokens"));
    help->browser()->onAnchorClicked(web);
    // Unregistered ahead of the comparisons, because a failing QCOMPARE leaves the function at
    // once and would skip this line.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QCOMPARE(catcher.urls, QList<QUrl>{web});
    QCOMPARE(help->browser()->source(), before);

    // A page of the manual is shown in the window instead.
    const QUrl page = before.resolved(QUrl(QStringLiteral("pins.html")));
    // The link is passed in relative form, as a page would hold it, so the browser has to resolve
    // it against the current page to arrive at the same URL as above.
    help->browser()->onAnchorClicked(QUrl(QStringLiteral("pins.html")));
    QCOMPARE(help->browser()->source(), page);
    // The count is still one, from the web link, so the manual's own page was not handed to the
    // desktop as well.
    QCOMPARE(catcher.urls.size(), 1);
}

void TestHelp::returnFindsTheNextOccurrenceRespectingCase()
{
    open("en");
    auto* edit = help->findChild<QLineEdit*>(QStringLiteral("findEdit"));
    auto* caseBox = help->findChild<QCheckBox*>(QStringLiteral("caseSensitiveCheckBox"));
    QVERIFY(edit && caseBox);
    QVERIFY(!edit->isVisible());
    help->onFindWidgetShow();
    QVERIFY(edit->isVisible());

    // The start page names "Tavrix" long before it names "tavrixctl".
    edit->setText(QStringLiteral("tavrix"));
    QTest::keyClick(edit, Qt::Key_Return);
    const QTextCursor first = help->browser()->textCursor();
    // The box for case is not ticked yet, so the lower-case text typed above matches the
    // capitalised name.
    QCOMPARE(first.selectedText(), QStringLiteral("Tavrix"));
    QTest::keyClick(edit, Qt::Key_Return);
    // Strictly greater: finding the same occurrence again would give an equal position, and
    // wrapping round to an earlier one a smaller position.
    QVERIFY(help->browser()->textCursor().selectionStart() > first.selectionStart());

    // Back to the top, so the case-sensitive search passes over the capitalised names met before
    // rather than starting beyond them.
    help->browser()->moveCursor(QTextCursor::Start);
    caseBox->setChecked(true);
    QTest::keyClick(edit, Qt::Key_Return);
    const QTextCursor exact = help->browser()->textCursor();
    QCOMPARE(exact.selectedText(), QStringLiteral("tavrix"));
    // Nine characters is the length of "tavrixctl": the selection covers the first six, and the
    // text after it shows which occurrence was found.
    QVERIFY(help->browser()->toPlainText().mid(exact.selectionStart(), 9) == QLatin1String("tavrixctl"));
}

void TestHelp::originalSizeUndoesZoom()
{
    open("en");
    const qreal start = help->browser()->font().pointSizeF();
    help->onZoomIn();
    help->onZoomIn();
    // Each step adds two points, so a start size of 10 would become 14 after the two calls.
    QCOMPARE(help->browser()->font().pointSizeF(), start + 4);
    help->onOriginalFont();
    QCOMPARE(help->browser()->font().pointSizeF(), start);
}

void TestHelp::pagesTakeTheManualsStyleSheet()
{
    // The first page shown and one followed from it: each has its title in
    // the style sheet's colour and its pictures centred.
    open("en");
    // The empty string stands for the start page, which open() already shows, so no link is
    // followed for it.
    for (const char* page : {"", "encryption.html"}) {
        if (*page)
            help->browser()->onAnchorClicked(QUrl(QLatin1String(page)));
        QTextCursor title(help->browser()->document()->firstBlock());
        // charFormat() describes the character before the cursor, so the cursor moves past the
        // title's first letter to read its colour.
        title.movePosition(QTextCursor::NextCharacter);
        QCOMPARE(title.charFormat().foreground().color(), QColor(0x7a, 0x1f, 0x1f));
        bool pictureSeen = false;
        for (QTextBlock b = help->browser()->document()->firstBlock(); b.isValid(); b = b.next()) {
            // A picture is a fragment inside a text block, while centring belongs to the block, so
            // the fragment is tested for being an image and its block for the alignment.
            for (auto it = b.begin(); !it.atEnd(); ++it)
                if (it.fragment().charFormat().isImageFormat()) {
                    pictureSeen = true;
                    QVERIFY2(b.blockFormat().alignment() & Qt::AlignHCenter, page);
                }
        }
        // Without this check a page with no pictures would pass, as the loop would have nothing to
        // test.
        QVERIFY2(pictureSeen, page);
    }
}

void TestHelp::missingPageSaysPageNotFound()
{
    open("en");
    // Resolved against the start page, so the URL lies inside the manual and differs from a real
    // one only in its file name.
    const QUrl missing = help->browser()->source().resolved(QUrl(QStringLiteral("no-such-page.html")));
    help->showActivatedLink(missing);
    QVERIFY(help->browser()->toPlainText().contains(QStringLiteral("Page not found")));
    QVERIFY(help->browser()->toPlainText().contains(missing.toString()));
}

void TestHelp::russianManualIsRussian()
{
    open("ru");
    QCOMPARE(help->browser()->documentTitle(), QStringLiteral("Руководство Tavrix manager"));
}

// Folders are relative to the test's temporary root. An empty "expected" means that no collection
// is to be found.
void TestHelp::collectionLookup_data()
{
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("expected");
    const QStringList both{QStringLiteral("help/en"), QStringLiteral("help/ru")};
    QTest::newRow("russian") << both << "ru_RU" << "help/ru";
    QTest::newRow("english") << both << "en_GB" << "help/en";
    // A language with no folder of its own falls back to English: de_DE gives help/en, as does the
    // C locale in the next row.
    QTest::newRow("language without manual") << both << "de_DE" << "help/en";
    QTest::newRow("C locale") << both << "C" << "help/en";
    QTest::newRow("installed layout") << QStringList{QStringLiteral("share/tavrix-manager/help/ru")} << "ru_RU"
                                      << "share/tavrix-manager/help/ru";
    QTest::newRow("none") << QStringList{} << "ru_RU" << "";
}

void TestHelp::collectionLookup()
{
    QFETCH(QStringList, present);
    QFETCH(QString, locale);
    QFETCH(QString, expected);
    const QDir root(cache->path());
    // "bin" plays the application's folder, and the lookup has to find the manuals in folders
    // beside it.
    QVERIFY(root.mkpath(QStringLiteral("bin")));
    for (const QString& dir : present) {
        QVERIFY(root.mkpath(dir));
        // Opening for writing creates an empty file, which is enough here because the lookup is
        // tested on paths and not on contents.
        QFile f(root.filePath(dir + QStringLiteral("/help.qhc")));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    const QString found = MainWindow::helpCollectionFile(root.filePath(QStringLiteral("bin")), locale);
    // For "russian" the result is help/ru/help.qhc under the root. The empty case is kept apart,
    // or it would turn into a path to /help.qhc under the root.
    QCOMPARE(found, expected.isEmpty() ? QString() : root.filePath(expected + QStringLiteral("/help.qhc")));
}

void TestHelp::withoutCollectionsTheWindowSaysHelpFilesNotFound()
{
    // This suite's own folder has no manual above it.
    QVERIFY(MainWindow::helpCollectionFile(QCoreApplication::applicationDirPath(), QLocale::system().name()).isEmpty());
    QCOMPARE(protocol_init(DeviceList::callbacks()), 0);
    {
        // The inner block destroys the window before protocol_deinit() runs.
        MainWindow window(false);
        QString shown;
        // The message box blocks helpTableOfContents() in its own event loop. The timer is set
        // beforehand and fires inside that loop, where it notes the text and closes the box so
        // that the call can return.
        QTimer::singleShot(0, [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(w)) {
                    shown = box->windowTitle() + QLatin1Char('|') + box->text();
                    box->accept();
                }
        });
        window.helpTableOfContents();
        // If no box appears, "shown" stays empty and the comparison fails.
        QCOMPARE(shown, QStringLiteral("Error|Help files not found"));
        QVERIFY(window.helpWindow() == nullptr);
    }
    protocol_deinit();
}

QTEST_MAIN(TestHelp)
#include "tst_help.moc"
