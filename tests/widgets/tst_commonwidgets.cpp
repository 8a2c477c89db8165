#include "dialogs/common/GroupBoxTitleStyle.h"
#include "dialogs/common/LineEdit.h"
#include "dialogs/common/TreeView.h"

#include <QGroupBox>
#include <QSignalSpy>
#include <QStyleOptionGroupBox>
#include <QStandardItemModel>
#include <QtTest>

class TestCommonWidgets : public QObject
{
    Q_OBJECT

private slots:
    void lineEditLimitsInEitherOrder()
    {
        const LineEdit a(255, 1);
        QCOMPARE(a.minimumLength(), 1);
        QCOMPARE(a.maximumLength(), 255);
        const LineEdit b(0, 127);
        QCOMPARE(b.minimumLength(), 0);
        QCOMPARE(b.maximumLength(), 127);
        LineEdit c;
        c.setLengthLimits(128, 0);
        QCOMPARE(c.minimumLength(), 0);
        QCOMPARE(c.maximumLength(), 128);
    }

    void clipping_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<QString>("expected");
        QTest::newRow("fits") << "abc" << 3 << "abc";
        QTest::newRow("one byte over") << "abcd" << 3 << "abc";
        // Two-byte characters are dropped whole: 5 bytes hold two of them.
        QTest::newRow("two-byte characters") << QString::fromUtf8("жжж") << 5 << QString::fromUtf8("жж");
        // A character outside the BMP is a surrogate pair of four UTF-8 bytes.
        QTest::newRow("surrogate pair kept whole") << QString::fromUtf8("a\xF0\x9F\x94\x91") << 4 << "a";
        QTest::newRow("nothing fits") << QString::fromUtf8("\xF0\x9F\x94\x91") << 3 << "";
        QTest::newRow("empty") << "" << 3 << "";
    }

    void clipping()
    {
        QFETCH(QString, text);
        QFETCH(int, maximum);
        QFETCH(QString, expected);
        const QString result = LineEdit::clipped(text, maximum);
        QCOMPARE(result, expected);
        QVERIFY(result.toUtf8().size() <= maximum);
        // The result is valid UTF-16: it survives the round trip.
        QCOMPARE(QString::fromUtf8(result.toUtf8()), result);

        LineEdit edit(1, maximum);
        edit.setText(text);
        QCOMPARE(edit.clippedText(), expected);
        QCOMPARE(edit.fitsMaximum(), text == expected);
        QCOMPARE(edit.reachesMinimum(), !text.isEmpty());
    }

    // Moves of the current row by the user are reported once each; moves by
    // code and keys that do not move are not.
    void treeViewReportsUserMoves()
    {
        QStandardItemModel model;
        for (const char* name : {"alpha", "beta", "gamma"})
            model.appendRow(new QStandardItem(QString::fromLatin1(name)));
        TreeView view;
        view.setModel(&model);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QSignalSpy spy(&view, &TreeView::itemSelectionChanged);

        view.setCurrentIndex(model.index(0, 0));
        QCOMPARE(spy.count(), 0);

        QTest::keyClick(&view, Qt::Key_Down);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).value<QModelIndex>().row(), 1);

        QTest::keyClick(&view, Qt::Key_End);
        QCOMPARE(spy.count(), 2);
        QCOMPARE(spy.at(1).at(0).value<QModelIndex>().row(), 2);
        // Already at the end: no move, no signal.
        QTest::keyClick(&view, Qt::Key_Down);
        QCOMPARE(spy.count(), 2);
        // A letter moves by keyboard search but is not one of the keys.
        QTest::keyClick(&view, Qt::Key_A);
        QCOMPARE(view.currentIndex().row(), 0);
        QCOMPARE(spy.count(), 2);

        const QRect second = view.visualRect(model.index(1, 0));
        QTest::mousePress(view.viewport(), Qt::LeftButton, Qt::NoModifier, second.center());
        QCOMPARE(spy.count(), 3);
        QCOMPARE(spy.at(2).at(0).value<QModelIndex>().row(), 1);
        QTest::mouseRelease(view.viewport(), Qt::LeftButton, Qt::NoModifier, second.center());
        // Pressing the current row again changes nothing.
        QTest::mousePress(view.viewport(), Qt::LeftButton, Qt::NoModifier, second.center());
        QCOMPARE(spy.count(), 3);
    }

    void groupBoxTitleGetsItsWholeWidth_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("alignment");
        // The Russian title's last glyph ends before its advance: the
        // application's style cuts it off by itself.
        QTest::newRow("ink narrower than advance") << QString::fromUtf8("Каталоги и файлы для шифрования")
                                                   << int(Qt::AlignLeft);
        QTest::newRow("right aligned") << QString::fromUtf8("Каталоги и файлы для шифрования") << int(Qt::AlignRight);
        QTest::newRow("latin") << "Source directories and files to encrypt" << int(Qt::AlignLeft);
    }

    void groupBoxTitleGetsItsWholeWidth()
    {
        QFETCH(QString, title);
        QFETCH(int, alignment);
        QGroupBox box(title);
        box.setAlignment(alignment);
        box.resize(600, 120);
        GroupBoxTitleStyle::apply(&box);
        QStyleOptionGroupBox option;
        option.initFrom(&box);
        option.text = title;
        option.textAlignment = Qt::Alignment(alignment);
        option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
        const QRect label = box.style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, &box);
        QVERIFY2(label.width() >= box.fontMetrics().horizontalAdvance(title),
                 qPrintable(QStringLiteral("%1 < %2").arg(label.width()).arg(box.fontMetrics().horizontalAdvance(title))));
        QVERIFY(box.rect().contains(label));
        // Only the box got the style; the application keeps its own.
        QVERIFY(box.style() != QApplication::style());
        QCOMPARE(box.style()->parent(), &box);
    }
};

QTEST_MAIN(TestCommonWidgets)
#include "tst_commonwidgets.moc"
