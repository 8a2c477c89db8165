#ifndef TAVRIX_HELP_H
#define TAVRIX_HELP_H

#include <QFont>
#include <QWidget>

class HelpBrowser;
class QAction;
class QCheckBox;
class QHelpEngine;
class QKeyEvent;
class QLineEdit;
class QPushButton;
class QStatusBar;
class QTabWidget;
class QToolBar;
class QUrl;

// The manual's window: table of contents, index and full-text search on the
// left, the page with its find bar on the right. It opens the compiled help
// collection given to it; setupError() tells the caller when that failed.
class Help : public QWidget
{
    Q_OBJECT

public:
    explicit Help(const QString& collectionFile, QWidget* parent = nullptr);

    // Empty when the collection was opened, otherwise the text to show.
    QString setupError() const { return errorText; }

    HelpBrowser* browser() const { return helpBrowser; }

public slots:
    void showActivatedLink(const QUrl& url);
    void showActivatedLink(const QUrl& url, const QString& keyword);
    void onFindWidgetShow();
    void onFindWidgetHide();
    void onFindPrevious();
    void onFindNext();
    void onIndexingStarted();
    void onIndexingFinished();
    void onSearchingStarted();
    void onSearchingFinished(int hits);
    void showSearchingResults(int hits);
    void onSearch();
    void onZoomIn();
    void onZoomOut();
    void onOriginalFont();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void nameHelpEngineWidgets();
    QAction* addToolAction(const QString& text, const char* icon, const QString& statusTip);
    void find(bool backward);
    void showStatus(const QString& text);
    void clearStatus(const QString& text);

    QHelpEngine* helpEngine;
    HelpBrowser* helpBrowser;
    QToolBar* toolBar;
    QStatusBar* statusBar;
    QTabWidget* tabs;
    QWidget* findWidget;
    QLineEdit* findEdit;
    QCheckBox* caseSensitive;
    QFont originalFont;
    QString errorText;
};

#endif
