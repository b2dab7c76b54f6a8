#ifndef TESTSUPPORT_H
#define TESTSUPPORT_H

#include "inspector.h"

#include <QAbstractButton>
#include <QApplication>
#include <QByteArray>
#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QTest>
#include <QTimer>
#include <QTranslator>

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
            // selectFile leaves the name alone once the name field has the
            // focus, which the dialog gives it when it turns active.
            if (auto *nameEdit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                nameEdit->setText(path);
            static_cast<QDialog *>(dialog)->accept();
        }
    });
    timer->start();
    return seen;
}

// Opens a book the way the user does: the open command, then the path chosen
// in the real file dialog. False when no dialog came up.
inline bool openThroughDialog(BookWindowInspector &in, const QString &path)
{
    const auto dialog = answerNextFileDialog(path);
    in.openAction()->trigger();
    return dialog->shown;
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

// While it lives, every text the window translates comes out as «source», so
// that a test can tell how many separately translated pieces a message joins.
// The book format's own texts stay as they are, or no book would read.
class PieceMarkingTranslator : public QTranslator
{
public:
    PieceMarkingTranslator() { QCoreApplication::installTranslator(this); }

    bool isEmpty() const override { return false; }
    QString translate(const char *context, const char *sourceText, const char *disambiguation,
                      int n) const override
    {
        Q_UNUSED(disambiguation);
        Q_UNUSED(n);
        if (qstrcmp(context, "BookWindow") != 0)
            return QString();
        for (const char *formatText : { "####", ",", "\n", "####\n", "\n####\n" }) {
            if (qstrcmp(sourceText, formatText) == 0)
                return QString();
        }
        return QChar(0x00ab) + QString::fromUtf8(sourceText) + QChar(0x00bb);
    }
};

// The number of marked pieces that text is made of, or -1 when anything
// stands outside them.
inline int markedPieces(const QString &text)
{
    int pieces = 0;
    qsizetype pos = 0;
    while (pos < text.size()) {
        if (text.at(pos) != QChar(0x00ab))
            return -1;
        const qsizetype end = text.indexOf(QChar(0x00bb), pos);
        if (end < 0)
            return -1;
        ++pieces;
        pos = end + 1;
    }
    return pieces;
}

// A message box as a watch saw it, with what only the watch records.
struct WatchedBox : SeenBox
{
    QWidget *parent = nullptr;
    bool overrideCursor = false;
};

// While it lives, answers every modal message box (its first button) and
// records each, so that a test can also tell that none came, or only one.
class MessageBoxWatch
{
public:
    MessageBoxWatch()
    {
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, &timer, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || box == answered)
                return;
            answered = box;
            WatchedBox seen;
            seen.shown = true;
            seen.title = box->windowTitle();
            seen.text = box->text();
            seen.icon = box->icon();
            seen.parent = box->parentWidget();
            seen.overrideCursor = QApplication::overrideCursor() != nullptr;
            const QList<QAbstractButton *> buttons = box->buttons();
            for (QAbstractButton *button : buttons)
                seen.buttons << box->standardButton(button);
            if (box->defaultButton())
                seen.defaultButton = box->standardButton(box->defaultButton());
            boxes << seen;
            if (!buttons.isEmpty())
                buttons.first()->click();
            else
                box->reject();
        });
        timer.start();
    }
    MessageBoxWatch(const MessageBoxWatch &) = delete;
    MessageBoxWatch &operator=(const MessageBoxWatch &) = delete;

    QList<WatchedBox> boxes;

private:
    QTimer timer;
    QPointer<QMessageBox> answered;
};

} // namespace TestSupport

#endif // TESTSUPPORT_H
