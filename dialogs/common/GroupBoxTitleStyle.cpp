/*
 * Widens a group box's title rectangle when the base style makes it narrower than the text, and
 * leaves other geometry to that style.
 */
#include "GroupBoxTitleStyle.h"

#include <QApplication>
#include <QGroupBox>
#include <QStyleFactory>
#include <QStyleOptionGroupBox>

void GroupBoxTitleStyle::apply(QGroupBox* box)
{
    // A proxy takes ownership of its base: give it its own copy of the
    // application's style.
    QStyle* base = QStyleFactory::create(QApplication::style()->objectName());
    auto* style = new GroupBoxTitleStyle;
    // An unknown style name gives null; the proxy then keeps its default base.
    if (base)
        style->setBaseStyle(base);
    // setStyle does not take ownership, so the box becomes the parent and deletes the style.
    style->setParent(box);
    box->setStyle(style);
}

QRect GroupBoxTitleStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                                         SubControl subControl, const QWidget* widget) const
{
    QRect rect = QProxyStyle::subControlRect(control, option, subControl, widget);
    if (control == CC_GroupBox && subControl == SC_GroupBoxLabel) {
        if (const auto* box = qstyleoption_cast<const QStyleOptionGroupBox*>(option)) {
            // A right-aligned title keeps its right edge. right() is the last pixel inside, hence
            // the + 1: with right() 99 and needed 40, left becomes 60.
            const int needed = box->fontMetrics.horizontalAdvance(box->text) + 2;
            if (rect.width() < needed) {
                // Grows away from the title's alignment side.
                if (box->textAlignment & Qt::AlignRight)
                    rect.setLeft(rect.right() - needed + 1);
                else
                    rect.setWidth(needed);
            }
        }
    }
    return rect;
}
