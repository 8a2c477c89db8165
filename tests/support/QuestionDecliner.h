/*
 * Test support for suites that run the main window: answers No to the
 * window's questions to the user (plugging in an uninitialized token, a
 * blocked PIN, a blank storage), which come from the window's own timer and
 * would otherwise wait for an answer nobody gives.
 *
 *     TavrixTest::QuestionDecliner decliner; // lives as long as the window
 *
 * Only the window's question boxes are answered; every other box is left to
 * the test.
 */
#ifndef TAVRIX_TEST_QUESTIONDECLINER_H
#define TAVRIX_TEST_QUESTIONDECLINER_H

#include "BoxAnswerer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>
#include <QWidget>

namespace TavrixTest {

class QuestionDecliner : public QObject
{
public:
    // Texts of the questions declined so far.
    QStringList declined;

    QuestionDecliner()
    {
        QObject::connect(&timer, &QTimer::timeout, this, [this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(w);
                if (!box || !box->isVisible() || !BoxAnswerer::isWindowQuestion(box) ||
                    box->property("tavrixDeclined").toBool())
                    continue;
                box->setProperty("tavrixDeclined", true);
                declined << box->text();
                if (QAbstractButton* no = box->button(QMessageBox::No))
                    QTimer::singleShot(0, no, &QAbstractButton::click);
            }
        });
        timer.start(20);
    }

private:
    QTimer timer;
};

} // namespace TavrixTest

#endif
