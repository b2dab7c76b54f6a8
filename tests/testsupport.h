#ifndef TESTSUPPORT_H
#define TESTSUPPORT_H

#include <QAbstractButton>
#include <QApplication>
#include <QPushButton>
#include <QByteArray>
#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

namespace TestSupport {

// Writes bytes to a file and returns its path.
inline QString writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    file.write(bytes);
    return path;
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// What a modal message box showed, read when it came up.
struct SeenBox
{
    bool shown = false;
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QList<QMessageBox::StandardButton> buttons;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
};

// Arms a timer that waits for the next modal message box, records it and
// presses its first button. Keep the returned pointer until the box is gone.
inline std::shared_ptr<SeenBox> answerNextMessageBox(int timeoutMs = 5000)
{
    auto seen = std::make_shared<SeenBox>();
    auto *timer = new QTimer;
    auto waited = std::make_shared<int>(0);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, seen, waited, timeoutMs] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        *waited += 10;
        if (!box) {
            if (*waited > timeoutMs) {
                timer->stop();
                timer->deleteLater();
            }
            return;
        }
        timer->stop();
        timer->deleteLater();
        seen->shown = true;
        seen->title = box->windowTitle();
        seen->text = box->text();
        seen->icon = box->icon();
        const QList<QAbstractButton *> buttons = box->buttons();
        for (QAbstractButton *button : buttons)
            seen->buttons << box->standardButton(button);
        if (box->defaultButton())
            seen->defaultButton = box->standardButton(box->defaultButton());
        if (!buttons.isEmpty())
            buttons.first()->click();
        else
            box->reject();
    });
    timer->start();
    return seen;
}

// Arms a timer that waits for the next modal file dialog and answers it:
// with the path selected and accepted, or cancelled when path is empty.
// The dialog's start directory is recorded.
struct SeenDialog
{
    bool shown = false;
    QString title;
    QString directory;
    QStringList filters;
};

inline std::shared_ptr<SeenDialog> answerNextFileDialog(const QString &path, int timeoutMs = 5000)
{
    auto seen = std::make_shared<SeenDialog>();
    auto *timer = new QTimer;
    auto waited = std::make_shared<int>(0);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, seen, path, waited, timeoutMs] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        *waited += 10;
        if (!dialog) {
            if (*waited > timeoutMs) {
                timer->stop();
                timer->deleteLater();
            }
            return;
        }
        timer->stop();
        timer->deleteLater();
        seen->shown = true;
        seen->title = dialog->windowTitle();
        seen->directory = dialog->directory().absolutePath();
        seen->filters = dialog->nameFilters();
        if (path.isEmpty()) {
            dialog->reject();
        } else {
            dialog->selectFile(path);
            static_cast<QDialog *>(dialog)->accept();
        }
    });
    timer->start();
    return seen;
}

// Keeps Qt from showing a desktop's native file dialog, which a test cannot
// drive, and keeps the dialog's history out of the real home folder.
inline void useQtFileDialog(const QString &scratchDir)
{
    qunsetenv("XDG_CURRENT_DESKTOP");
    qunsetenv("QT_QPA_PLATFORMTHEME");
    qputenv("HOME", scratchDir.toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", scratchDir.toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", scratchDir.toLocal8Bit());
}

} // namespace TestSupport

#endif // TESTSUPPORT_H
