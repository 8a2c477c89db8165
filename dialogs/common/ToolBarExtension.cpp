#include "dialogs/common/ToolBarExtension.h"

#include <QCoreApplication>
#include <QToolBar>
#include <QToolButton>

void nameToolBarExtension(QToolBar* toolBar)
{
    // Qt creates the button with the tool bar under this object name.
    auto* extension = toolBar->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"), Qt::FindDirectChildrenOnly);
    if (extension)
        extension->setAccessibleName(QCoreApplication::translate("ToolBarExtension", "More tools"));
}
