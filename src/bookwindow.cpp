#include "bookwindow.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QScopedValueRollback>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStatusBar>
#include <QTextEdit>
#include <QThreadPool>
#include <QToolBar>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>
#include <utility>

namespace {

// Shows the wait cursor for as long as it lives, so that every return takes
// it down.
class WaitCursor
{
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor &) = delete;
    WaitCursor &operator=(const WaitCursor &) = delete;
};

BookFormat::Terms bookTerms()
{
    return { BookWindow::tr("####"), BookWindow::tr(","), BookWindow::tr("\n"),
             BookWindow::tr("####\n"), BookWindow::tr("\n####\n") };
}

QString fileErrorTitle()
{
    return BookWindow::tr("Book File Error");
}

// The end that the not-found messages of loading and saving share.
QString notFoundTail()
{
    return BookWindow::tr(" Check that it has not been moved, renamed or deleted,")
            + BookWindow::tr(" and that its folder can be reached.");
}

// The reason the system gave, after a message of the program's own.
QString systemSays(const QString &reason)
{
    return reason.isEmpty() ? QString() : BookWindow::tr(" (%1)").arg(reason);
}

QString tooLargeForMemory()
{
    return BookWindow::tr("There is not enough memory to hold the book file;")
            + BookWindow::tr(" the book shown was kept.");
}

QString leftAsItWas()
{
    return BookWindow::tr(" The file was left as it was.");
}

// What a book that another replaced held. A large one is freed on a pooled
// thread: giving its memory back takes a good part of what reading it took,
// and the new book is to be shown first.
struct RetiredBook
{
    QString text;
    std::unique_ptr<QString[]> texts; // slices of text, so they go first
    std::unique_ptr<QString[]> links;
};

void freeBook(std::unique_ptr<RetiredBook> book)
{
    if (book->text.size() < (1 << 18))
        return;
    try {
        std::shared_ptr<RetiredBook> shared(std::move(book));
        QThreadPool::globalInstance()->start(
                [shared = std::move(shared)]() mutable { shared.reset(); });
    } catch (const std::bad_alloc &) {
        // Freed here, then.
    }
}

void reportFileError(QWidget *parent, const QString &text,
                     QMessageBox::StandardButton button = QMessageBox::Close)
{
    QMessageBox::critical(parent, fileErrorTitle(), text, button, QMessageBox::NoButton);
}

} // namespace

BookWindow::BookWindow(QWidget *parent)
    : QMainWindow(parent)
{
    setMinimumSize(160, 160);
    resize(600, 600);
    move(30, 30);
    setWindowTitle(tr("Branching Book") + tr(" Reader"));

    textView = new QTextEdit(tr("<h2>Branching Book Reader</h2>"
                                "<p>Open a book from the <b>Book</b> menu to start reading"
                                " at its first entry.</p>"),
                             this);
    textView->setObjectName(QStringLiteral("textView"));
    textView->setReadOnly(true);
    textView->setAlignment(Qt::AlignJustify);
    textView->setLayoutDirection(Qt::RightToLeft);
    textView->setFontPointSize(12.0);
    textView->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    setCentralWidget(textView);
    connect(textView, &QTextEdit::textChanged, this, &BookWindow::entryTextChanged);

    createActionsAndMenus();
    createNavigationBar();

    windowStatusBar = new QStatusBar(this);
    windowStatusBar->setObjectName(QStringLiteral("windowStatusBar"));
    setStatusBar(windowStatusBar);

    history = new QStack<int>;
    history->push(-1);
}

BookWindow::~BookWindow()
{
    delete[] entryTexts;
    delete[] entryLinks;
    delete history;
}

void BookWindow::createActionsAndMenus()
{
    // No slot runs while the window is built: nothing an action is connected
    // to is triggered or toggled here.
    const auto makeAction = [this](const char *name, const QString &text, const QString &shortcut,
                                   const QString &statusTip) {
        auto *action = new QAction(text, this);
        action->setObjectName(QLatin1String(name));
        if (!shortcut.isEmpty())
            action->setShortcut(QKeySequence(shortcut));
        action->setStatusTip(statusTip);
        return action;
    };

    openAction = makeAction("openAction", tr("&Open..."), tr("Ctrl+O"),
                            tr("Open a book file and read it from its first entry"));
    connect(openAction, &QAction::triggered, this, &BookWindow::openBook);

    saveAction = makeAction("saveAction", tr("&Save"), tr("Ctrl+S"),
                            tr("Write the book with its edits back to its file"));
    saveAction->setEnabled(false);
    connect(saveAction, &QAction::triggered, this, &BookWindow::saveBook);

    exitAction = makeAction("exitAction", tr("E&xit"), tr("Ctrl+Q"),
                            tr("End the program at once, without saving"));
    connect(exitAction, &QAction::triggered, this, &BookWindow::quitProgram);

    editModeAction = makeAction("editModeAction", tr("&Edit Mode"), tr("Ctrl+E"),
                                tr("Switch between reading and editing the shown entry"));
    editModeAction->setCheckable(true);
    editModeAction->setChecked(false);
    editModeAction->setEnabled(false);
    connect(editModeAction, &QAction::toggled, this, &BookWindow::setEditMode);

    firstInfoAction = makeAction("firstInfoAction", tr("&Help"), tr("F1"),
                                 tr("Show how to read, edit and write books"));
    connect(firstInfoAction, &QAction::triggered, this, &BookWindow::showLongInfo);

    secondInfoAction = makeAction("secondInfoAction", tr("&About"), QString(),
                                  tr("Show what this program is"));
    connect(secondInfoAction, &QAction::triggered, this, &BookWindow::showShortInfo);

    bookMenu = menuBar()->addMenu(tr("&Book"));
    bookMenu->setObjectName(QStringLiteral("bookMenu"));
    bookMenu->addAction(openAction);
    bookMenu->addAction(saveAction);
    bookMenu->addSeparator();
    bookMenu->addAction(exitAction);

    modeMenu = menuBar()->addMenu(tr("&Mode"));
    modeMenu->setObjectName(QStringLiteral("modeMenu"));
    modeMenu->addAction(editModeAction);

    infoMenu = menuBar()->addMenu(tr("&Information"));
    infoMenu->setObjectName(QStringLiteral("infoMenu"));
    infoMenu->addAction(firstInfoAction);
    infoMenu->addAction(secondInfoAction);
}

void BookWindow::createNavigationBar()
{
    entryBox = new QSpinBox(this);
    entryBox->setObjectName(QStringLiteral("entryBox"));
    entryBox->setStatusTip(tr("Number of the entry shown; set another to go to it"));
    entryBox->hide();

    // The keys are fixed so that they stay on the same keys in every language.
    const auto makeAction = [this](const char *name, const QString &text, const char *key,
                                   const QString &statusTip) {
        auto *action = new QAction(text, this);
        action->setObjectName(QLatin1String(name));
        action->setShortcut(QKeySequence(QString::fromLatin1(key)));
        action->setStatusTip(statusTip);
        action->setVisible(false);
        return action;
    };
    backAction = makeAction("backAction", tr("Back"), "Backspace",
                            tr("Go back to the entry shown before this one"));
    link1Action = makeAction("link1Action", tr("Link 1"), "1", tr("Follow the first link"));
    link2Action = makeAction("link2Action", tr("Link 2"), "2", tr("Follow the second link"));
    link3Action = makeAction("link3Action", tr("Link 3"), "3", tr("Follow the third link"));
    link4Action = makeAction("link4Action", tr("Link 4"), "4", tr("Follow the fourth link"));

    connect(entryBox, &QSpinBox::valueChanged, this, &BookWindow::showEntry);
    connect(backAction, &QAction::triggered, this, &BookWindow::goBack);
    connect(link1Action, &QAction::triggered, this, &BookWindow::followLink1);
    connect(link2Action, &QAction::triggered, this, &BookWindow::followLink2);
    connect(link3Action, &QAction::triggered, this, &BookWindow::followLink3);
    connect(link4Action, &QAction::triggered, this, &BookWindow::followLink4);

    navigationBar = new QToolBar(tr("Navigation"));
    navigationBar->setObjectName(QStringLiteral("navigationBar"));
    navigationBar->setFloatable(false);
    navigationBar->setMovable(false);

    // The tool bar shows a widget by the action that holds it, not by the
    // widget's own visibility.
    navigationBar->addWidget(entryBox)->setVisible(false);
    navigationBar->addAction(backAction);
    navigationBar->addAction(link1Action);
    navigationBar->addAction(link2Action);
    navigationBar->addAction(link3Action);
    navigationBar->addAction(link4Action);

    addToolBar(navigationBar);
}

QAction *BookWindow::entryBoxAction() const
{
    const QList<QAction *> actions = navigationBar->actions();
    const auto found = std::find_if(actions.cbegin(), actions.cend(), [this](QAction *action) {
        return navigationBar->widgetForAction(action) == entryBox;
    });
    return found == actions.cend() ? nullptr : *found;
}

bool BookWindow::isEntry(int n) const
{
    return entryTexts && n >= 0 && n < entryCount;
}

void BookWindow::quitProgram()
{
    std::exit(0);
}

bool BookWindow::loadBook()
{
    saveAction->setEnabled(false);

    if (!QFile::exists(fileName)) {
        reportFileError(this, tr("The book file could not be found.") + notFoundTail());
        return false;
    }
    BookFile::Stamp stamp;
    BookFormat::DecodedFile decoded;
    if (!readBook(&stamp, &decoded))
        return false;

    const WaitCursor waitCursor;
    try {
        const BookFormat::Terms terms = bookTerms();
        // A file without entries leaves the book in memory as it was.
        const int count = int(decoded.markers / 2);
        if (count == 0)
            return false;
        std::unique_ptr<QString[]> texts(new QString[count]);
        std::unique_ptr<QString[]> linkLines(new QString[count]);
        const BookFormat::Span tail = BookFormat::readEntries(
                decoded.text, terms, count, texts.get(), linkLines.get(), &decoded.markerLines);
        auto previous = std::make_unique<RetiredBook>();

        // Nothing below can fail.
        previous->text = std::exchange(bookText, std::move(decoded.text));
        previous->texts.reset(std::exchange(entryTexts, texts.release()));
        previous->links.reset(std::exchange(entryLinks, linkLines.release()));
        entryCount = count;
        bookTail = tail;
        bookDecodedCleanly = decoded.clean;
        bookStamp = stamp;
        freeBook(std::move(previous));
    } catch (const std::bad_alloc &) {
        reportFileError(this, tooLargeForMemory());
        return false;
    }

    textView->setLayoutDirection(BookFormat::readsLeftToRight(entryTexts[0]) ? Qt::LeftToRight
                                                                             : Qt::RightToLeft);
    return true;
}

// Reads and decodes the whole file, or reports why it cannot.
bool BookWindow::readBook(BookFile::Stamp *stamp, BookFormat::DecodedFile *decoded)
{
    const QString openFailure
            = tr("The book file could not be opened for reading") + tr(" or it is empty.");
    QFile file;
    QString why; // the loading messages name no variable text
    switch (BookFile::openForReading(fileName, BookFormat::maxFileSize, file, stamp, &why)) {
    case BookFile::OpenResult::Opened:
        break;
    case BookFile::OpenResult::Empty:
    case BookFile::OpenResult::CannotOpen:
        reportFileError(this, openFailure);
        return false;
    case BookFile::OpenResult::TooLarge:
        reportFileError(this,
                        tr("The book file is larger than the 2 GiB that this program can read."));
        return false;
    }

    const WaitCursor waitCursor;
    try {
        if (!BookFormat::decodeFile(file, stamp->size, bookTerms().marker, decoded)) {
            reportFileError(
                    this, tr("The book file could not be read.") + systemSays(file.errorString()));
            return false;
        }
    } catch (const std::bad_alloc &) {
        reportFileError(this, tooLargeForMemory());
        return false;
    }
    bookCodec = decoded->saveEncoding;
    return true;
}

void BookWindow::showEntry(int n)
{
    // A number the user sets arrives with the box already showing it; the
    // program's own changes of the box never arrive here.
    const bool fromBox = sender() == entryBox;
    if (!fromBox && entryBox->value() == n)
        return;
    if (!isEntry(n)) {
        // The box goes on naming the shown entry, which the guard above and
        // going back rely on.
        if (fromBox && isEntry(history->top())) {
            const QSignalBlocker blocker(entryBox);
            entryBox->setValue(history->top());
        }
        return;
    }

    history->push(n);
    {
        // Showing a text is no edit of it: the view's form of it may differ.
        const QScopedValueRollback displaying(displayingEntry, true);
        textView->setPlainText(entryTexts[n]);
    }
    {
        const QSignalBlocker blocker(entryBox);
        entryBox->setValue(n);
    }

    const BookFormat::LinkLine line = BookFormat::parseLinkLine(entryLinks[n], tr(","));
    std::copy(std::begin(line.numbers), std::end(line.numbers), std::begin(links));
    // Each button is set once: the tool bar lays itself out again on every
    // change. A bad link line leaves none, not even back.
    backAction->setVisible(line.wellFormed && n != 0);
    QAction *const linkActions[] = { link1Action, link2Action, link3Action, link4Action };
    for (int k = 0; k < BookFormat::maxLinks; ++k) {
        // A number beyond the book gets no button: there is nothing to show.
        linkActions[k]->setVisible(line.wellFormed && links[k] != 0 && isEntry(links[k]));
    }
    if (!line.wellFormed) {
        QMessageBox::critical(this, tr("Bad Link Line"),
                              tr("The link line of this entry holds a character that is"
                                 " neither a digit nor the link separator.")
                                      + tr(" Its links cannot be offered,")
                                      + tr(" so no link or back button is shown."),
                              QMessageBox::Close, QMessageBox::NoButton);
        return;
    }
    saveAction->setEnabled(false);
}

void BookWindow::followLink1()
{
    showEntry(links[0]);
}

void BookWindow::followLink2()
{
    showEntry(links[1]);
}

void BookWindow::followLink3()
{
    showEntry(links[2]);
}

void BookWindow::followLink4()
{
    showEntry(links[3]);
}

void BookWindow::goBack()
{
    if (history->top() == -1)
        return;
    // Never hand over the sentinel, nor a number of an earlier book that this
    // book does not have.
    if (!isEntry(history->at(history->size() - 2)))
        return;

    history->pop();
    const int depth = history->size();
    showEntry(history->top());
    // Only the copy that a display pushed goes; when the entry was shown
    // already, popping again would lose a real step.
    if (history->size() > depth)
        history->pop();
}

void BookWindow::openBook()
{
    const QString directory = QDir::currentPath();
    const QString chosen = QFileDialog::getOpenFileName(this, tr("Open Book"), directory,
                                                        tr("Books (*.txt *.book);;All files (*)"));
    if (chosen.isEmpty())
        return;

    const QString previousFile = fileName;
    fileName = QDir::toNativeSeparators(chosen);
    if (!loadBook()) {
        // The book in memory still belongs to the file it came from.
        fileName = previousFile;
        editModeAction->setEnabled(false);
        return;
    }

    editModeAction->setEnabled(true);
    {
        // -1 lets entry 0 pass the display's guard, also when the previous
        // book's entry 0 is shown; the range admits every entry of this book.
        const QSignalBlocker blocker(entryBox);
        entryBox->setMinimum(-1);
        entryBox->setMaximum(entryCount - 1);
        entryBox->setValue(-1);
    }
    showEntry(0);
}

void BookWindow::setEditMode(bool on)
{
    textView->setReadOnly(!on);
    saveAction->setEnabled(!on);
    if (on) {
        const QSignalBlocker blocker(entryBox);
        entryBox->setMinimum(0);
        entryBox->setMaximum(entryCount - 1);
        entryBox->setValue(history->top());
    }
    entryBoxAction()->setVisible(on);
}

void BookWindow::entryTextChanged()
{
    // A book loaded without a display (through the meta-object) may not have
    // the entry that the history names.
    if (!editModeAction->isChecked() || !isEntry(history->top()))
        return;
    if (!displayingEntry) {
        // The raw text keeps what the plain text would change (a no-break
        // space, a line separator); only paragraph ends are line ends.
        QString text = textView->document()->toRawText();
        text.replace(QChar::ParagraphSeparator, tr("\n"));
        entryTexts[history->top()] = text;
    }
    saveAction->setEnabled(true);
}

// Asked when the file is no longer what was read or last saved; only a
// deliberate yes overwrites it.
bool BookWindow::askToOverwrite()
{
    QMessageBox box(QMessageBox::Question, tr("Book File Changed"),
                    tr("The book file has changed on disk since it was read or saved,")
                            + tr(" or its name now leads to another file.")
                            + tr(" Write the book shown over it?"),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

BookFormat::Book BookWindow::heldBook() const
{
    const QStringView tail
            = QStringView(bookText).sliced(bookTail.begin, bookTail.end - bookTail.begin);
    return { entryTexts, entryLinks, entryCount, tail };
}

bool BookWindow::saveBook()
{
    if (!QFile::exists(fileName)) {
        reportFileError(this,
                        tr("The book could not be saved,") + tr(" as its file is gone.")
                                + notFoundTail());
        return false;
    }
    const QString cannotOpen = tr("The book file could not be opened for writing.");
    if (!QFileInfo(fileName).isFile()) {
        reportFileError(this, cannotOpen, QMessageBox::Ok);
        return false;
    }
    if (!bookDecodedCleanly) {
        reportFileError(this,
                        tr("The book was not saved: its file holds bytes that are not valid text"
                           " in its encoding, which a save would replace.")
                                + leftAsItWas());
        return false;
    }

    const BookFormat::Terms terms = bookTerms();
    const BookFormat::Book book = heldBook();
    const int unwritable = BookFormat::firstUnwritableEntry(book, terms);
    if (unwritable >= 0) {
        reportFileError(this,
                        unwritable < entryCount
                                ? tr("The book was not saved: entry %1 holds the section marker,"
                                     " which would change the book when it is read again.")
                                          .arg(unwritable)
                                : tr("The book was not saved: the text after its last entry holds"
                                     " the section marker, which would change the book when it is"
                                     " read again."));
        return false;
    }

    if (BookFile::changedSince(fileName, bookStamp) && !askToOverwrite())
        return false;

    BookFile::WriteResult written;
    {
        const WaitCursor waitCursor;
        try {
            std::optional<QByteArray> bytes = BookFormat::encodeBook(book, terms, bookCodec);
            if (!bytes) {
                reportFileError(this,
                                tr("The book was not saved: no encoding can hold its text exactly.")
                                        + leftAsItWas());
                return false;
            }
            written = BookFile::write(fileName, *bytes);
        } catch (const std::bad_alloc &) {
            reportFileError(this,
                            tr("There is not enough memory to save the book.") + leftAsItWas());
            return false;
        }
    }
    switch (written.status) {
    case BookFile::WriteResult::Written:
        break;
    case BookFile::WriteResult::CannotOpen:
        reportFileError(this, cannotOpen + systemSays(written.errorString), QMessageBox::Ok);
        return false;
    case BookFile::WriteResult::Failed:
        reportFileError(this,
                        tr("The book could not be written completely;")
                                + tr(" its file was left as it was.")
                                + systemSays(written.errorString));
        return false;
    case BookFile::WriteResult::Damaged:
        reportFileError(this,
                        tr("The book could not be written, and its file could not be put back as"
                           " it was. The book as it was is kept in %1.")
                                        .arg(written.safetyCopy)
                                + systemSays(written.errorString));
        return false;
    }

    bookStamp = BookFile::stampOf(fileName);
    saveAction->setEnabled(false);
    return true;
}
