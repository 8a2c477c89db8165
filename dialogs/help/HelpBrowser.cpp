/*
 * Feeds QTextBrowser from the help engine. A clicked link is either handed to the desktop or made
 * the new source, and loadResource() then fetches that page and the pictures and style sheets it
 * refers to.
 */
#include "HelpBrowser.h"

#include <QDesktopServices>
#include <QHelpEngine>
#include <QTextDocument>

HelpBrowser::HelpBrowser(QHelpEngine* helpEngine, QWidget* parent) : QTextBrowser(parent), helpEngine(helpEngine)
{
    // Keeps QTextBrowser from following a clicked link itself; anchorClicked is still emitted, and
    // onAnchorClicked() decides.
    setOpenLinks(false);
    connect(this, &QTextBrowser::anchorClicked, this, &HelpBrowser::onAnchorClicked);
}

void HelpBrowser::onAnchorClicked(const QUrl& url)
{
    // Links to the outside world belong to the desktop's own handler; the
    // current page stays where it is.
    if (!url.isRelative() && url.scheme() != QLatin1String("qthelp")) {
        QDesktopServices::openUrl(url);
        return;
    }
    setSource(url.isRelative() ? source().resolved(url) : url);
}

QVariant HelpBrowser::loadResource(int type, const QUrl& name)
{
    if (type != QTextDocument::HtmlResource && type != QTextDocument::ImageResource
        && type != QTextDocument::StyleSheetResource)
        return QTextBrowser::loadResource(type, name);

    // A relative name, such as a picture's path inside a page, is resolved against the current
    // page.
    const QUrl url = name.isRelative() ? source().resolved(name) : name;
    if (url.scheme() != QLatin1String("qthelp"))
        return QTextBrowser::loadResource(type, url);

    const QUrl found = helpEngine->findFile(url);
    // An empty file counts as missing: a page gets the notice below, a picture or style sheet an
    // invalid QVariant.
    const QByteArray data = found.isValid() ? helpEngine->fileData(found) : QByteArray();
    if (!data.isEmpty())
        return data;
    if (type == QTextDocument::HtmlResource)
        return tr("<h1 align=center>Page not found</h1><p></p><p align=center>%1</p>").arg(url.toString().toHtmlEscaped());
    return QVariant();
}
