#ifndef TAVRIX_GROUP_BOX_TITLE_STYLE_H
#define TAVRIX_GROUP_BOX_TITLE_STYLE_H

#include <QProxyStyle>

class QGroupBox;

// The application's style with room for the whole title of a group box.
// Some styles (Fusion among them) size the title's rectangle by the text's
// ink and then clip the text to it, which cuts off the last letter of a
// title whose glyphs end before their advance ("...шифрования" loses its
// "я"). This style makes the rectangle as wide as the text's advance.
class GroupBoxTitleStyle : public QProxyStyle
{
    Q_OBJECT

public:
    // Gives `box` a style of this kind, owned by the box.
    static void apply(QGroupBox* box);

    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl subControl,
                         const QWidget* widget = nullptr) const override;
};

#endif
