/*
 * Shows the manual in a window with a tool bar, a page browser with a find bar under it, and tabs
 * for contents, index and search, all fed by one QHelpEngine. The constructor first picks a
 * collection path for the engine, then builds and connects the widgets, and only then loads the
 * help data. Links chosen in the contents, the index or the search hits end in
 * showActivatedLink(), which sets the browser's page. Indexing and searching report back through
 * signals that drive the status bar.
 */
#include "Help.h"

#include "HelpBrowser.h"

#include "dialogs/common/ToolBarExtension.h"

#include <QAction>
#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHelpContentWidget>
#include <QHelpContentModel>
#include <QHelpEngine>
#include <QHelpIndexWidget>
#include <QHelpLink>
#include <QHelpSearchEngine>
#include <QHelpSearchQueryWidget>
#include <QHelpSearchResultWidget>
#include <QIcon>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTextDocument>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The manual's pages are registered under this identifier; its first link is
// the start page.
const char* const mainIdentifier = "Tavrix_manager::main";
constexpr int zoomStepPoints = 2;

QIcon icon(const char* name)
{
    return QIcon(QStringLiteral(":/images/icons/") + QLatin1String(name));
}

// The help engine writes its search index beside the collection. An
// installed manual sits in a folder the user cannot write to, so it is read
// from a copy in the user's cache folder, refreshed when the installed one
// changes.
QString usableCollection(const QString& collectionFile)
{
    const QFileInfo info(collectionFile);
    // The installed path is returned whenever no copy is needed or none can be made: the file is
    // missing, its folder is writable, or a later step fails. The caller thus gets a path to try
    // in each case.
    if (!info.isFile() || QFileInfo(info.absolutePath()).isWritable())
        return collectionFile;
    const QString cacheDir = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (cacheDir.isEmpty())
        return collectionFile;
    // The copy's folder takes the name of the collection's own folder: a collection in
    // /usr/share/doc/en is copied to help/en under the cache folder. Collections from folders of
    // the same name share one place there.
    const QDir target(cacheDir + QStringLiteral("/help/") + info.dir().dirName());
    if (!target.mkpath(QStringLiteral(".")))
        return collectionFile;
    // A .qhc collection registers its .qch help files rather than containing them, so both kinds
    // are copied and lie side by side as in the installed folder.
    const QStringList files = info.dir().entryList({QStringLiteral("*.qhc"), QStringLiteral("*.qch")}, QDir::Files);
    for (const QString& name : files) {
        const QFileInfo source(info.dir().filePath(name));
        const QFileInfo copy(target.filePath(name));
        // A copy counts as current when it has the same size and is not older than its source.
        // Copied at 12:00 from a file of 10:00, it is kept; once the installed file is replaced at
        // 14:00, it is made again. Equal times pass too, since some systems keep the source's time
        // when copying.
        if (copy.exists() && copy.size() == source.size() && copy.lastModified() >= source.lastModified())
            continue;
        // QFile::copy() does not overwrite an existing file, so an outdated copy has to go first.
        QFile::remove(copy.filePath());
        if (!QFile::copy(source.filePath(), copy.filePath()))
            return collectionFile;
        // Copies keep the installed file's read-only mode; the engine writes.
        QFile::setPermissions(copy.filePath(), QFile::ReadOwner | QFile::WriteOwner);
    }
    return target.filePath(info.fileName());
}

} // namespace

Help::Help(const QString& collectionFile, QWidget* parent)
    : QWidget(parent), helpEngine(new QHelpEngine(usableCollection(collectionFile), this))
{
    setWindowTitle(tr("Tavrix_manager help"));

    helpBrowser = new HelpBrowser(helpEngine, this);
    helpBrowser->setAccessibleName(tr("Help page"));
    // Taken before any zooming, as the size that onOriginalFont() goes back to.
    originalFont = helpBrowser->font();

    toolBar = new QToolBar(this);
    QAction* backward = addToolAction(tr("Backward"), "backward_icon.png", QString());
    backward->setShortcut(QKeySequence::Back);
    // Nothing has been visited yet, so the action starts disabled; from then on the browser's
    // backwardAvailable signal switches it. Forward and Copy below follow the same pattern with
    // their own signals.
    backward->setEnabled(false);
    connect(backward, &QAction::triggered, helpBrowser, &QTextBrowser::backward);
    connect(helpBrowser, &QTextBrowser::backwardAvailable, backward, &QAction::setEnabled);

    QAction* forward = addToolAction(tr("Forward"), "forward_icon.png", QString());
    forward->setShortcut(QKeySequence::Forward);
    forward->setEnabled(false);
    connect(forward, &QAction::triggered, helpBrowser, &QTextBrowser::forward);
    connect(helpBrowser, &QTextBrowser::forwardAvailable, forward, &QAction::setEnabled);

    QAction* home = addToolAction(tr("Home"), "home_icon.png", QString());
    connect(home, &QAction::triggered, helpBrowser, &QTextBrowser::home);
    toolBar->addSeparator();

    QAction* copy = addToolAction(tr("Copy"), "copy_icon.png", tr("Copy the current selection's contents to the clipboard"));
    copy->setShortcut(QKeySequence::Copy);
    copy->setEnabled(false);
    connect(copy, &QAction::triggered, helpBrowser, &QTextBrowser::copy);
    connect(helpBrowser, &QTextBrowser::copyAvailable, copy, &QAction::setEnabled);

    QAction* findAction = addToolAction(tr("Find"), "find_icon.png", tr("Find text in the current document"));
    findAction->setShortcut(QKeySequence::Find);
    connect(findAction, &QAction::triggered, this, &Help::onFindWidgetShow);

    QAction* zoomIn = addToolAction(tr("Zoom in"), "zoom_in_icon.png", tr("Zoom in text size"));
    zoomIn->setShortcut(QKeySequence::ZoomIn);
    connect(zoomIn, &QAction::triggered, this, &Help::onZoomIn);

    QAction* zoomOut = addToolAction(tr("Zoom out"), "zoom_out_icon.png", tr("Zoom out text size"));
    zoomOut->setShortcut(QKeySequence::ZoomOut);
    connect(zoomOut, &QAction::triggered, this, &Help::onZoomOut);

    QAction* original = addToolAction(tr("Original size"), "zoom_original_icon.png", tr("Reset text size"));
    connect(original, &QAction::triggered, this, &Help::onOriginalFont);
    nameToolBarExtension(toolBar);

    // Find bar under the page, hidden until asked for.
    findWidget = new QWidget(this);
    auto* findLayout = new QHBoxLayout(findWidget);
    findLayout->setContentsMargins(0, 0, 0, 0);
    auto* closeButton = new QPushButton(icon("close.png"), QString(), findWidget);
    closeButton->setObjectName(QStringLiteral("findCloseButton"));
    closeButton->setToolTip(tr("Close"));
    closeButton->setAccessibleName(tr("Close the find bar"));
    findEdit = new QLineEdit(findWidget);
    findEdit->setObjectName(QStringLiteral("findEdit"));
    findEdit->setAccessibleName(tr("Text to find"));
    auto* previous = new QPushButton(icon("previous_icon.png"), tr("Previous"), findWidget);
    previous->setObjectName(QStringLiteral("findPreviousButton"));
    auto* next = new QPushButton(icon("next_icon.png"), tr("Next"), findWidget);
    next->setObjectName(QStringLiteral("findNextButton"));
    caseSensitive = new QCheckBox(tr("case sensitive"), findWidget);
    caseSensitive->setObjectName(QStringLiteral("caseSensitiveCheckBox"));
    for (QPushButton* b : {closeButton, previous, next}) {
        b->setFlat(true);
        // Makes Qt send hover events to the button, which eventFilter() uses to raise and flatten
        // it.
        b->setAttribute(Qt::WA_Hover);
        b->installEventFilter(this);
    }
    findLayout->addWidget(closeButton);
    findLayout->addWidget(findEdit, 1);
    findLayout->addWidget(previous);
    findLayout->addWidget(next);
    findLayout->addWidget(caseSensitive);
    findWidget->hide();
    connect(closeButton, &QPushButton::clicked, this, &Help::onFindWidgetHide);
    connect(previous, &QPushButton::clicked, this, &Help::onFindPrevious);
    connect(next, &QPushButton::clicked, this, &Help::onFindNext);
    connect(findEdit, &QLineEdit::returnPressed, this, &Help::onFindNext);

    // Contents, index and search on the left.
    QHelpSearchEngine* searchEngine = helpEngine->searchEngine();
    // The contents, index, query and result widgets are built by the help engine; adding them to
    // tabs and layouts here moves them into this window.
    tabs = new QTabWidget(this);
    tabs->addTab(helpEngine->contentWidget(), tr("Table of contents"));
    tabs->addTab(helpEngine->indexWidget(), tr("Index"));
    auto* searchPage = new QWidget(tabs);
    auto* searchLayout = new QVBoxLayout(searchPage);
    searchLayout->addWidget(searchEngine->queryWidget());
    searchLayout->addWidget(searchEngine->resultWidget(), 1);
    tabs->addTab(searchPage, tr("Search"));
    tabs->setAccessibleName(tr("Contents, index and search of the manual"));
    nameHelpEngineWidgets();

    auto* pageSide = new QWidget(this);
    auto* pageLayout = new QVBoxLayout(pageSide);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->addWidget(helpBrowser, 1);
    pageLayout->addWidget(findWidget);

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setChildrenCollapsible(false);
    splitter->addWidget(tabs);
    splitter->addWidget(pageSide);
    // Only the page side, at index 1, gets a stretch factor, so widening the window widens the
    // page and leaves the tabs as they are. The sizes 300 and 600 add up to the starting width of
    // 900.
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({300, 600});

    statusBar = new QStatusBar(this);
    statusBar->setSizeGripEnabled(false);

    auto* layout = new QVBoxLayout(this);
    // As the layout's menu bar, the tool bar spans the top of the window outside the layout's
    // margins.
    layout->setMenuBar(toolBar);
    layout->addWidget(splitter, 1);
    layout->addWidget(statusBar);

    // The manual's chapters are shown at once, not folded under its title.
    connect(helpEngine->contentModel(), &QHelpContentModel::contentsCreated, this,
            [this] { helpEngine->contentWidget()->expandToDepth(0); });
    // showActivatedLink() has two overloads, so the connection must name the one that takes just a
    // URL.
    connect(helpEngine->contentWidget(), &QHelpContentWidget::linkActivated, this,
            qOverload<const QUrl&>(&Help::showActivatedLink));
    connect(helpEngine->indexWidget(), &QHelpIndexWidget::documentActivated, this,
            [this](const QHelpLink& document, const QString& keyword) { showActivatedLink(document.url, keyword); });
    // A keyword may stand for several pages; the first is opened without asking, and an empty list
    // leaves the current page.
    connect(helpEngine->indexWidget(), &QHelpIndexWidget::documentsActivated, this,
            [this](const QList<QHelpLink>& documents, const QString& keyword) {
                if (!documents.isEmpty())
                    showActivatedLink(documents.first().url, keyword);
            });
    connect(searchEngine->resultWidget(), &QHelpSearchResultWidget::requestShowLink, this,
            qOverload<const QUrl&>(&Help::showActivatedLink));
    connect(searchEngine->queryWidget(), &QHelpSearchQueryWidget::search, this, &Help::onSearch);
    connect(searchEngine, &QHelpSearchEngine::indexingStarted, this, &Help::onIndexingStarted);
    connect(searchEngine, &QHelpSearchEngine::indexingFinished, this, &Help::onIndexingFinished);
    connect(searchEngine, &QHelpSearchEngine::searchingStarted, this, &Help::onSearchingStarted);
    connect(searchEngine, &QHelpSearchEngine::searchingFinished, this, &Help::onSearchingFinished);
    // The browser sends an empty URL when the mouse leaves a link, which is the moment to take the
    // link's address off the status bar.
    connect(helpBrowser, qOverload<const QUrl&>(&QTextBrowser::highlighted), this, [this](const QUrl& link) {
        if (link.isEmpty())
            statusBar->clearMessage();
        else
            statusBar->showMessage(link.toString());
    });

    resize(900, 640);

    // Loaded after the connections above, so that signals sent while the data is set up, such as
    // contentsCreated, find their receivers. On failure the window stays usable but empty: the
    // reason is kept in errorText, and neither a start page nor an index is requested.
    if (!helpEngine->setupData()) {
        errorText = tr("Failed to setup help data: %1").arg(helpEngine->error());
        return;
    }
    const QList<QHelpLink> start = helpEngine->documentsForIdentifier(QLatin1String(mainIdentifier));
    if (!start.isEmpty())
        helpBrowser->setSource(start.first().url);
    // Only scheduled here: the indexing starts later from the event loop, and its progress arrives
    // through the started and finished signals. It is requested even if no start page was found.
    searchEngine->scheduleIndexDocumentation();
}

void Help::nameHelpEngineWidgets()
{
    // The help engine builds its contents, index and search widgets itself,
    // without accessible names and with their inner parts private. They are
    // named here, once built, by walking their children by type: the query
    // line edit with its clear button, the arrow buttons that recall earlier
    // searches, the list of hits and its four paging buttons (first,
    // previous, next, last, in the order the engine lays them out).
    helpEngine->contentWidget()->setAccessibleName(tr("Table of contents"));
    helpEngine->indexWidget()->setAccessibleName(tr("Index"));

    QHelpSearchQueryWidget* query = helpEngine->searchEngine()->queryWidget();
    // The clear button is a child of the line edit, so it is looked up there and not among the
    // query widget's own buttons.
    for (QLineEdit* edit : query->findChildren<QLineEdit*>()) {
        edit->setAccessibleName(tr("Words to search for"));
        for (QToolButton* clear : edit->findChildren<QToolButton*>())
            clear->setAccessibleName(tr("Clear the words to search for"));
    }
    // Direct children only, which leaves out the clear button inside the line edit. The arrow
    // direction tells the two history buttons apart, and a button without such an arrow gets no
    // name here.
    for (QToolButton* button : query->findChildren<QToolButton*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (button->arrowType() == Qt::LeftArrow)
            button->setAccessibleName(tr("Previous search"));
        else if (button->arrowType() == Qt::RightArrow)
            button->setAccessibleName(tr("Next search"));
    }

    QHelpSearchResultWidget* results = helpEngine->searchEngine()->resultWidget();
    for (QTextBrowser* list : results->findChildren<QTextBrowser*>())
        list->setAccessibleName(tr("Search results"));
    const QList<QToolButton*> paging = results->findChildren<QToolButton*>();
    const QStringList pagingNames = {tr("First page of search results"), tr("Previous page of search results"),
                                     tr("Next page of search results"), tr("Last page of search results")};
    // The names are matched by position alone, so they are given only when exactly four buttons
    // are found. With another number a button could be announced as the wrong one; it is left
    // unnamed instead.
    if (paging.size() == pagingNames.size()) {
        for (int i = 0; i < paging.size(); ++i)
            paging[i]->setAccessibleName(pagingNames[i]);
    }
}

QAction* Help::addToolAction(const QString& text, const char* iconName, const QString& statusTip)
{
    QAction* action = toolBar->addAction(icon(iconName), text);
    // Tab reaches the tool bar too: Home and Original size have no shortcut.
    if (QWidget* button = toolBar->widgetForAction(action))
        button->setFocusPolicy(Qt::TabFocus);
    // Passing an empty status tip, as the navigation actions do, leaves the action without one.
    if (!statusTip.isEmpty())
        action->setStatusTip(statusTip);
    return action;
}

void Help::showActivatedLink(const QUrl& url)
{
    helpBrowser->setSource(url);
}

// Serves the index, which also hands over the keyword; the keyword is not used, so the page opens
// without marking it.
void Help::showActivatedLink(const QUrl& url, const QString&)
{
    helpBrowser->setSource(url);
}

void Help::onFindWidgetShow()
{
    findWidget->show();
    findEdit->setFocus();
    // With the earlier text selected, typing replaces it, while Return searches for it again.
    findEdit->selectAll();
}

void Help::onFindWidgetHide()
{
    // Only hides the bar: the text and the case setting are still there when it is shown again.
    findWidget->hide();
}

void Help::onFindPrevious()
{
    find(true);
}

void Help::onFindNext()
{
    find(false);
}

// Both directions share this search. It starts at the browser's text cursor and selects the hit,
// so repeated calls step from one hit to the next. If there is no further hit in that direction,
// the selection stays where it is.
void Help::find(bool backward)
{
    QTextDocument::FindFlags flags;
    if (backward)
        flags |= QTextDocument::FindBackward;
    if (caseSensitive->isChecked())
        flags |= QTextDocument::FindCaseSensitively;
    helpBrowser->find(findEdit->text(), flags);
    // A click on Previous or Next may have taken the focus; giving it back lets the user edit the
    // text or press Return right away.
    findEdit->setFocus();
}

void Help::showStatus(const QString& text)
{
    statusBar->showMessage(text);
}

void Help::clearStatus(const QString& text)
{
    // Clears only the message it is asked about. If "searching started" has replaced "indexing
    // started" by the time indexing finishes, it stays on screen. The started and finished
    // handlers must therefore use the same text.
    if (statusBar->currentMessage() == text)
        statusBar->clearMessage();
}

void Help::onIndexingStarted()
{
    showStatus(tr("indexing started"));
}

void Help::onIndexingFinished()
{
    clearStatus(tr("indexing started"));
}

void Help::onSearchingStarted()
{
    showStatus(tr("searching started"));
}

void Help::onSearchingFinished(int hits)
{
    clearStatus(tr("searching started"));
    showSearchingResults(hits);
}

void Help::showSearchingResults(int)
{
    // The result widget lists the engine's hits by itself, from the first.
}

void Help::onSearch()
{
    QHelpSearchEngine* searchEngine = helpEngine->searchEngine();
    // Only starts the search; onSearchingStarted() and onSearchingFinished() follow through the
    // engine's signals.
    searchEngine->search(searchEngine->queryWidget()->searchInput());
}

void Help::onZoomIn()
{
    QFont f = helpBrowser->font();
    // Adds two points to the current size, so 10 becomes 12 and then 14; no upper limit is set.
    f.setPointSizeF(f.pointSizeF() + zoomStepPoints);
    helpBrowser->setFont(f);
}

void Help::onZoomOut()
{
    QFont f = helpBrowser->font();
    // Shrinks only above 3 points, so the size stays positive. From 10 the steps are 8, 6, 4 and
    // 2, and at 2 a further call changes nothing.
    if (f.pointSizeF() > zoomStepPoints + 1)
        f.setPointSizeF(f.pointSizeF() - zoomStepPoints);
    helpBrowser->setFont(f);
}

void Help::onOriginalFont()
{
    helpBrowser->setFont(originalFont);
}

bool Help::eventFilter(QObject* watched, QEvent* event)
{
    // The find bar's buttons look like buttons under the mouse or with the focus.
    if (auto* button = qobject_cast<QPushButton*>(watched)) {
        // A button is raised while it has the mouse or the focus and flattened only when it has
        // neither. One that was clicked keeps its focus, so it stays raised when the mouse leaves
        // and turns flat when the focus moves on.
        if (event->type() == QEvent::HoverEnter || event->type() == QEvent::Enter || event->type() == QEvent::FocusIn)
            button->setFlat(false);
        else if ((event->type() == QEvent::HoverLeave || event->type() == QEvent::Leave) && !button->hasFocus())
            button->setFlat(true);
        else if (event->type() == QEvent::FocusOut && !button->underMouse())
            button->setFlat(true);
    }
    // The event is only observed: passing it to the base class lets the button still handle it.
    return QWidget::eventFilter(watched, event);
}

void Help::keyPressEvent(QKeyEvent* event)
{
    // Escape closes the find bar first, then the window, as a dialog closes.
    if (event->matches(QKeySequence::Cancel)) {
        if (findWidget->isVisible())
            onFindWidgetHide();
        else
            close();
        // Escape ends here and stays accepted; the base class would ignore it and so pass it on to
        // a parent widget.
        return;
    }
    QWidget::keyPressEvent(event);
}
