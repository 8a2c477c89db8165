#ifndef TAVRIX_TOOL_BAR_EXTENSION_H
#define TAVRIX_TOOL_BAR_EXTENSION_H

class QToolBar;

// Gives the button a tool bar shows for the tools that do not fit (Qt makes
// it without any text) a name a screen reader can announce.
void nameToolBarExtension(QToolBar* toolBar);

#endif
