#ifndef TESTSUPPORT_H
#define TESTSUPPORT_H

#include "inspector.h"
#include "testfiles.h"

#include <QAbstractButton>
#include <QApplication>
#include <QByteArray>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QList>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QTranslator>

namespace TestSupport {

// A temporary folder for a test's files, gone with the test.
class ScratchFolder
{
public:
    bool isValid() const { return dir.isValid(); }
    QString path() const { return dir.path(); }
    QString filePath(const QString &name) const { return dir.filePath(name); }

    // Writes the file and returns its path. No test can go on without the
    // files it writes, so a failure ends the run.
    QString write(const QString &name, const QByteArray &bytes)
    {
        const QString path = dir.filePath(name);
        if (!writeFile(path, bytes))
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    // The same under a name not used before in this folder.
    QString write(const QByteArray &bytes)
    {
        return write(QStringLiteral("book%1.txt").arg(++files), bytes);
    }

private:
    QTemporaryDir dir;
    int files = 0;
};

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

// What a modal window showed when it came up, and the answer it got.
struct SeenModal
{
    QString className;
    QWidget *parent = nullptr;
    QString title;
    bool overrideCursor = false;

    // A message box's.
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QList<QMessageBox::StandardButton> buttons;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    QMessageBox::StandardButton escapeButton = QMessageBox::NoButton;
    QMessageBox::StandardButton pressed = QMessageBox::NoButton;

    // A file dialog's; an empty file chosen means the dialog was cancelled.
    QString directory;
    QStringList nameFilters;
    QString chosenFile;
};

// While it lives, answers every modal window of one kind (QMessageBox,
// QFileDialog, or QWidget for any) and records each: a message box gets its
// first button pressed, a file dialog the chosen file or, without one, Cancel,
// and any other modal window is closed. A test can so also tell that none
// came, or only one, and nothing is left behind to catch a later test's box.
class ModalAnswerer
{
public:
    explicit ModalAnswerer(const QMetaObject &kind, const QString &chosenFile = QString())
        : kind(kind),
          chosenFile(chosenFile)
    {
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, &timer, [this] { answerActive(); });
        timer.start();
    }
    // Answers message boxes with the given button, or with the Escape key
    // when it is NoButton.
    explicit ModalAnswerer(QMessageBox::StandardButton button)
        : kind(QMessageBox::staticMetaObject),
          choosesButton(true),
          button(button)
    {
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, &timer, [this] { answerActive(); });
        timer.start();
    }
    ModalAnswerer(const ModalAnswerer &) = delete;
    ModalAnswerer &operator=(const ModalAnswerer &) = delete;

    // A window shown without an event loop of its own is up as soon as the
    // call that showed it returns, so a last look comes first.
    QList<SeenModal> seen()
    {
        answerActive();
        return answered;
    }

private:
    void answerActive()
    {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || !kind.cast(modal) || modal == lastAnswered)
            return;
        lastAnswered = modal;
        answered << record(modal);
        answer(modal);
    }

    SeenModal record(QWidget *modal) const
    {
        SeenModal seen;
        seen.className = QString::fromLatin1(modal->metaObject()->className());
        seen.parent = modal->parentWidget();
        seen.title = modal->windowTitle();
        seen.overrideCursor = QApplication::overrideCursor() != nullptr;
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            seen.text = box->text();
            seen.icon = box->icon();
            const QList<QAbstractButton *> buttons = box->buttons();
            for (QAbstractButton *button : buttons)
                seen.buttons << box->standardButton(button);
            if (box->defaultButton())
                seen.defaultButton = box->standardButton(box->defaultButton());
            if (box->escapeButton())
                seen.escapeButton = box->standardButton(box->escapeButton());
            if (choosesButton)
                seen.pressed = button == QMessageBox::NoButton ? seen.escapeButton : button;
            else if (!buttons.isEmpty())
                seen.pressed = seen.buttons.first();
        } else if (auto *dialog = qobject_cast<QFileDialog *>(modal)) {
            seen.directory = dialog->directory().absolutePath();
            seen.nameFilters = dialog->nameFilters();
            seen.chosenFile = chosenFile;
        }
        return seen;
    }

    void answer(QWidget *modal) const
    {
        if (auto *box = qobject_cast<QMessageBox *>(modal); box && choosesButton) {
            if (button == QMessageBox::NoButton)
                QTest::keyClick(box, Qt::Key_Escape);
            else
                box->button(button)->click();
        } else if (box) {
            const QList<QAbstractButton *> buttons = box->buttons();
            if (buttons.isEmpty())
                box->reject();
            else
                buttons.first()->click();
        } else if (auto *dialog = qobject_cast<QFileDialog *>(modal)) {
            if (chosenFile.isEmpty()) {
                dialog->reject();
                return;
            }
            dialog->selectFile(chosenFile);
            // selectFile leaves the name alone once the name field has the
            // focus, which the dialog gives it when it turns active.
            if (auto *nameEdit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                nameEdit->setText(chosenFile);
            // Through QDialog, where accept() is public; the dialog's own runs.
            static_cast<QDialog *>(dialog)->accept();
        } else if (auto *dialog = qobject_cast<QDialog *>(modal)) {
            dialog->reject();
        } else {
            modal->close();
        }
    }

    const QMetaObject &kind;
    const QString chosenFile;
    const bool choosesButton = false;
    const QMessageBox::StandardButton button = QMessageBox::NoButton;
    QTimer timer;
    QPointer<QWidget> lastAnswered;
    QList<SeenModal> answered;
};

// The book a window holds.
struct Book
{
    int count = 0;
    QStringList texts;
    QStringList links;
};

// One reader window, driven as the user drives it: books come in through
// Book > Open and the real file dialog, keys go where a real key press goes.
class Reader
{
public:
    Reader()
    {
        window.show();
        window.activateWindow();
    }

    // False when no file dialog came up.
    bool open(const QString &path)
    {
        ModalAnswerer dialog(QFileDialog::staticMetaObject, path);
        in.openAction()->trigger();
        return dialog.seen().size() == 1;
    }

    // Opens the bytes from a new file of the reader's own folder.
    bool openBytes(const QByteArray &bytes) { return open(files.write(bytes)); }

    // Loads the file by the slot alone, without the display that opening
    // brings, as the meta-object may call it.
    bool load(const QString &path)
    {
        in.fileName() = path;
        return window.loadBook();
    }

    // Saves through the slot, as the save action does. The result starts as
    // the given value, so that a failure test sees the slot's false and not
    // the initial one.
    bool save(bool before = false)
    {
        bool saved = before;
        if (!QMetaObject::invokeMethod(&window, "saveBook", Qt::DirectConnection,
                                       Q_RETURN_ARG(bool, saved)))
            qFatal("saveBook cannot be invoked");
        return saved;
    }

    void toggleMode() { in.editModeAction()->trigger(); }

    // Entering and leaving the mode offers saving without changing a text.
    void offerSaving()
    {
        toggleMode();
        toggleMode();
    }

    bool saveEnabled() const { return in.saveAction()->isEnabled(); }

    // Gives the widget the focus, where a real key press arrives. The window
    // gets its activation back only some time after a modal dialog closed.
    QWidget *focus(QWidget *widget)
    {
        if (!window.isActiveWindow()) {
            window.activateWindow();
            if (!QTest::qWaitForWindowActive(&window))
                qFatal("the window does not become active");
        }
        widget->setFocus();
        if (QApplication::focusWidget() != widget)
            qFatal("the widget does not take the focus");
        return widget;
    }

    void typeAtEnd(const QString &text)
    {
        QWidget *view = focus(in.textView());
        QTest::keyClick(view, Qt::Key_End, Qt::ControlModifier);
        QTest::keyClicks(view, text);
    }

    // Sets the entry box the way the user types a number into it.
    void typeIntoBox(const QString &digits)
    {
        QWidget *box = focus(in.entryBox());
        in.entryBox()->selectAll();
        QTest::keyClicks(box, digits);
    }

    void stepBox(Qt::Key key) { QTest::keyClick(focus(in.entryBox()), key); }

    // In the mode: goes to the entry by the entry box and pastes the text over
    // the whole shown text.
    void replaceText(int entry, const QString &text)
    {
        in.entryBox()->setValue(entry);
        in.textView()->selectAll();
        in.textView()->insertPlainText(text);
    }

    Book book() const { return { in.entryCount(), in.texts(), in.linkLines() }; }

    ScratchFolder files;
    BookWindow window;
    BookWindowInspector in { window };
};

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

} // namespace TestSupport

#endif // TESTSUPPORT_H
