#ifndef TAVRIX_HELP_BROWSER_H
#define TAVRIX_HELP_BROWSER_H

#include <QTextBrowser>

class QHelpEngine;

// The page view of the help window. Pages, pictures and style sheets come
// from the help collection; links are routed by the window, never opened by
// the browser on its own, so web links go to the desktop's browser.
class HelpBrowser : public QTextBrowser
{
    Q_OBJECT

public:
    HelpBrowser(QHelpEngine* helpEngine, QWidget* parent = nullptr);

    QVariant loadResource(int type, const QUrl& name) override;

public slots:
    void onAnchorClicked(const QUrl& url);

private:
    QHelpEngine* helpEngine;
};

#endif
