/*
 * Test support: plays the person in front of the message boxes. Every modal
 * box that comes up is recorded and answered with `answer` (NoButton: its
 * first button; a box without that button gets its escape button, else its
 * first one).
 *
 *     TavrixTest::BoxAnswerer boxes(QMessageBox::Yes);
 *     ... // whatever opens boxes
 *     QCOMPARE(boxes.texts(), QStringList{"Done."});
 *
 * Beside a main window, LeaveWindowQuestions leaves the window's own
 * questions to a QuestionDecliner.
 */
#ifndef TAVRIX_TEST_BOXANSWERER_H
#define TAVRIX_TEST_BOXANSWERER_H

#include <QAbstractButton>
#include <QApplication>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QTimer>

namespace TavrixTest {

class BoxAnswerer : public QObject
{
public:
    enum Questions { AnswerWindowQuestions, LeaveWindowQuestions };

    struct Seen
    {
        QString title;
        QString text;
        QMessageBox::Icon icon;
        QMessageBox::StandardButton defaultButton;
    };

    explicit BoxAnswerer(QMessageBox::StandardButton answer = QMessageBox::Ok,
                         Questions questions = AnswerWindowQuestions)
        : answer(answer)
    {
        connect(&timer, &QTimer::timeout, this, [this, questions] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible() || box == last)
                return;
            if (questions == LeaveWindowQuestions && isWindowQuestion(box))
                return;
            last = box;
            QPushButton* def = box->defaultButton();
            seen.append({box->windowTitle(), box->text(), box->icon(),
                         def ? box->standardButton(def) : QMessageBox::NoButton});
            QTimer::singleShot(0, buttonFor(box, this->answer), &QAbstractButton::click);
        });
        timer.start(20);
    }

    QStringList titles() const
    {
        QStringList list;
        for (const Seen& s : seen)
            list << s.title;
        return list;
    }

    QStringList texts() const
    {
        QStringList list;
        for (const Seen& s : seen)
            list << s.text;
        return list;
    }

    // One of the main window's questions to the user (the QuestionDecliner's).
    static bool isWindowQuestion(const QWidget* box)
    {
        return box && box->objectName() == QLatin1String("requestQuestionBox");
    }

    // The button that answers `box` with `answer`, as described above.
    static QAbstractButton* buttonFor(QMessageBox* box, QMessageBox::StandardButton answer)
    {
        if (answer == QMessageBox::NoButton)
            return box->buttons().value(0);
        if (QAbstractButton* button = box->button(answer))
            return button;
        return box->escapeButton() ? box->escapeButton() : box->buttons().value(0);
    }

    QMessageBox::StandardButton answer;
    QList<Seen> seen;

private:
    QTimer timer;
    QPointer<QMessageBox> last;
};

} // namespace TavrixTest

#endif
