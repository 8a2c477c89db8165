#ifndef TAVRIX_TESTS_CORPORATE_MODAL_SCRIPT_H
#define TAVRIX_TESTS_CORPORATE_MODAL_SCRIPT_H

// Answers the modal dialogs and message boxes a slot opens, in order, from
// inside their event loops. Each step gets the modal widget that came up;
// a widget that comes up with no step left is recorded and closed, so a
// test fails instead of hanging.
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <functional>

class ModalScript : public QObject
{
public:
    typedef std::function<void(QWidget*)> Step;

    ModalScript()
    {
        timer.setInterval(5);
        connect(&timer, &QTimer::timeout, this, &ModalScript::tick);
        timer.start();
    }

    void add(const Step& step) { steps.append(step); }

    // A message box: its title and text go to `boxes`, then `button` is clicked.
    void answerBox(QMessageBox::StandardButton button)
    {
        add([this, button](QWidget* w) {
            QMessageBox* box = qobject_cast<QMessageBox*>(w);
            if (!box) {
                unexpected << QStringLiteral("not a message box: ") + w->metaObject()->className();
                w->close();
                return;
            }
            boxes << box->windowTitle() + QStringLiteral("|") + box->text();
            box->button(button)->click();
        });
    }

    bool done() const { return steps.isEmpty(); }

    QStringList boxes;       // "title|text" of every box answered
    QStringList unexpected;  // widgets that came up with no step for them

private:
    void tick()
    {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || w == current || !w->isVisible())
            return;
        current = w;
        if (steps.isEmpty()) {
            QMessageBox* box = qobject_cast<QMessageBox*>(w);
            unexpected << (box ? box->text() : QString::fromLatin1(w->metaObject()->className()));
            if (QDialog* dialog = qobject_cast<QDialog*>(w))
                dialog->done(QDialog::Rejected);
            else
                w->close();
            return;
        }
        const Step step = steps.takeFirst();
        step(w);
    }

    QTimer timer;
    QList<Step> steps;
    QPointer<QWidget> current;
};

#endif
