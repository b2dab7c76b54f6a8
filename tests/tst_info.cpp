/*
 * Tests the two information windows a book window can open: a short "about" text and a long help
 * text. Each test builds its own Reader, brings it into a known state with prepare(), triggers an
 * action through openInfo() and then examines the QMainWindow children that infoWindows() finds.
 * mainState() turns the main window into a list of strings, so that comparing one taken before
 * with one taken later shows whether anything changed. RecordingTranslator shows which source
 * texts a window is built from, and the last two tests hold the help against the real actions and
 * against a book made from its own example. A failed check inside a helper returns from that
 * helper alone, so callers ask currentTestFailed() before they go on.
 */
#include "inspector.h"
#include "testsupport.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QScrollBar>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolBar>
#include <QTranslator>
#include <QtTest>

using TestSupport::Reader;

namespace {

// Short is the about text behind secondInfoAction(), Long the help behind firstInfoAction().
enum class Info { Short, Long };
// Each state builds on the one before it: prepare() passes through BookOpen on its way to
// EditMode.
enum class State { NoBook, BookOpen, EditMode };

// Records every translation the window's class asks for while installed.
// Marked, it answers each with a text of its own ("[1]", "[2]", ...);
// otherwise it answers nothing, so that the source text is used.
class RecordingTranslator : public QTranslator
{
public:
    // One call to translate(), kept with its extra arguments so that a test can tell a plain
    // request from one with a disambiguation or a count.
    struct Request
    {
        QString source;
        bool disambiguated;
        int n;
    };

    explicit RecordingTranslator(bool marked)
        : marked(marked)
    { }

    // No translation file is loaded, so the base class would report itself empty and
    // installTranslator() would return false, on which recordOpening() gives up.
    bool isEmpty() const override { return false; }

    QString translate(const char *context, const char *sourceText, const char *disambiguation,
                      int n) const override
    {
        // Qt's own classes ask the installed translators too; leaving their contexts out keeps the
        // list to the window's own texts.
        if (qstrcmp(context, "BookWindow") != 0)
            return QString();
        requests.append({ QString::fromUtf8(sourceText), disambiguation != nullptr, n });
        // The request is appended first, so the numbering starts at "[1]" and matches the position
        // in the list counted from one. A null string, unlike a text, makes the lookup fall back
        // to the source.
        return marked ? QStringLiteral("[%1]").arg(requests.size()) : QString();
    }

    // Mutable because translate() is const in the base class, yet has to record.
    mutable QList<Request> requests;

private:
    bool marked;
};

// Finds information windows by their being direct children of the main window. Closed ones still
// count as long as they exist, which is what the tests on repeated opening rely on.
QList<QMainWindow *> infoWindows(BookWindow &window)
{
    return window.findChildren<QMainWindow *>(Qt::FindDirectChildrenOnly);
}

// Null if the central widget is missing or is not a text edit; tests that depend on the type
// verify it first.
QTextEdit *textEditOf(QMainWindow *infoWindow)
{
    return qobject_cast<QTextEdit *>(infoWindow->centralWidget());
}

// trigger() runs the connected handler before it returns, so callers can look for the new window
// at once.
void openInfo(BookWindowInspector &in, Info info)
{
    (info == Info::Short ? in.secondInfoAction() : in.firstInfoAction())->trigger();
}

// Everything of the main window that an information window must leave alone.
QStringList mainState(BookWindowInspector &in)
{
    // The numbers become strings so that they can be joined into one line of the state.
    QStringList history;
    const QList<int> entries = in.history();
    for (int entry : entries)
        history << QString::number(entry);
    // Each line starts with a label and holds one aspect, so a failed comparison of two lists
    // points at what changed. With entry 2 of the test book shown, the buttons line reads "buttons
    // back,1".
    return {
        QStringLiteral("history ") + history.join(u','),
        QStringLiteral("view ") + in.textView()->toPlainText(),
        QStringLiteral("view read-only ") + (in.textView()->isReadOnly() ? "yes" : "no"),
        QStringLiteral("entries ") + in.texts().join(u'|'),
        QStringLiteral("entry box %1 %2")
                .arg(in.entryBox()->value())
                .arg(in.entryBoxAction()->isVisible() ? "shown" : "hidden"),
        QStringLiteral("buttons ") + in.visibleButtons().join(u','),
        QStringLiteral("save ") + (in.saveAction()->isEnabled() ? "enabled" : "disabled"),
        QStringLiteral("edit mode %1 %2")
                .arg(in.editModeAction()->isChecked() ? "checked" : "unchecked")
                .arg(in.editModeAction()->isEnabled() ? "enabled" : "disabled"),
    };
}

// The example book of the help: the lines of its preformatted block.
QString preformattedText(const QTextDocument *document)
{
    // Qt's HTML import marks the blocks of a pre element as having non-breakable lines, one block
    // to a line, which is how the example is told apart from the text around it.
    QStringList lines;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        if (block.blockFormat().nonBreakableLines())
            lines << block.text();
    }
    // Joining leaves the last line without an end, so one is added: "a" and "b" give "a\nb\n".
    // With no such block the result stays empty, which the caller checks for.
    return lines.isEmpty() ? QString() : lines.join(u'\n') + u'\n';
}

// Turns an action or menu text into the form the help uses: "&Open..." becomes "Open". Dots are
// cut only at the end, and a text without either mark comes back unchanged.
QString withoutMnemonic(QString text)
{
    text.remove(u'&');
    if (text.endsWith(QLatin1String("...")))
        text.chop(3);
    return text;
}

} // namespace

// Qt Test runs init() and cleanup() around each data row, so a row starts without a modal window
// from the one before. The folder and the book in it are shared by the whole run and written once.
class tst_Info : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void opensModalWindowAndLeavesMainWindowAlone_data();
    void opensModalWindowAndLeavesMainWindowAlone();
    void everyRequestMakesNewWindow_data();
    void everyRequestMakesNewWindow();
    void helpKeyIsBlockedWhileInformationShown();
    void typingChangesNothing_data();
    void typingChangesNothing();
    void textIsTranslatedPartsJoinedInOrder_data();
    void textIsTranslatedPartsJoinedInOrder();
    void untranslatedTextIsSourcesJoined_data();
    void untranslatedTextIsSourcesJoined();
    void helpNamesCommandsAndKeys();
    void helpExampleIsTheBookItDescribes();

private:
    void prepare(Reader &r, State state);
    QList<RecordingTranslator::Request> recordOpening(Reader &r, Info info, bool marked);

    TestSupport::ScratchFolder dir;
    QString bookPath;
};

void tst_Info::initTestCase()
{
    QVERIFY(dir.isValid());
    TestSupport::useQtFileDialog(dir.path());
    // Text and link line alternate, each closed by "####". Entry 0 is "Start" with links to 1 and
    // 2, entry 1 is "One" with an empty link line, and entry 2 is "Two" with a link to 1.
    bookPath = dir.write(QStringLiteral("book.txt"),
                         "Start\n####\n1,2\n####\nOne\n####\n\n####\n"
                         "Two\n####\n1\n####\n");
}

void tst_Info::init()
{
    // A modal window left open would block input to the windows of the next test, so its absence
    // is a precondition.
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
}

void tst_Info::cleanup()
{
    // A failed test must not leave a modal window to block the next one.
    const QWidgetList windows = QApplication::topLevelWidgets();
    // The list is a snapshot, so closing windows while walking it does not disturb the loop.
    for (QWidget *widget : windows)
        widget->close();
}

// Brings the window into the state: no book; a book opened through the file
// dialog with a link followed; or that and the edit mode on with an edit.
void tst_Info::prepare(Reader &r, State state)
{
    QVERIFY(QTest::qWaitForWindowExposed(&r.window));
    if (state == State::NoBook)
        return;

    QVERIFY(r.open(bookPath));
    QCOMPARE(r.in.entryCount(), 3);
    // Link actions count from 0: action 1 is the second link of entry 0, whose link line "1,2"
    // leads to entry 2. Following it also gives the window a way back, so there is more state that
    // could be disturbed.
    r.in.linkAction(1)->trigger();
    QCOMPARE(r.in.shownEntry(), 2);
    if (state == State::BookOpen)
        return;

    r.in.editModeAction()->trigger();
    QVERIFY(r.in.editModeAction()->isChecked());
    // The typed letter makes the book differ from the file, which is what enables the save action
    // checked next.
    QTest::keyClicks(r.in.textView(), QStringLiteral("x"));
    QVERIFY(r.in.saveAction()->isEnabled());
}

void tst_Info::opensModalWindowAndLeavesMainWindowAlone_data()
{
    QTest::addColumn<Info>("info");
    QTest::addColumn<State>("state");
    QTest::newRow("about, no book") << Info::Short << State::NoBook;
    QTest::newRow("about, book open") << Info::Short << State::BookOpen;
    QTest::newRow("about, edit mode") << Info::Short << State::EditMode;
    QTest::newRow("help, no book") << Info::Long << State::NoBook;
    QTest::newRow("help, book open") << Info::Long << State::BookOpen;
    QTest::newRow("help, edit mode") << Info::Long << State::EditMode;
}

void tst_Info::opensModalWindowAndLeavesMainWindowAlone()
{
    QFETCH(Info, info);
    QFETCH(State, state);

    Reader r;
    prepare(r, state);
    if (QTest::currentTestFailed())
        return;
    // Taken after prepare() and before the action, so that any later difference comes from the
    // information window.
    const QStringList before = mainState(r.in);
    QVERIFY(infoWindows(r.window).isEmpty());

    openInfo(r.in, info);

    const QList<QMainWindow *> windows = infoWindows(r.window);
    QCOMPARE(windows.size(), 1);
    // A QPointer turns null when its object is deleted, which lets the check after closing tell a
    // hidden window from a destroyed one.
    QPointer<QMainWindow> infoWindow = windows.first();
    QVERIFY(infoWindow->isWindow());
    QCOMPARE(infoWindow->parentWidget(), &r.window);
    QCOMPARE(infoWindow->windowModality(), Qt::ApplicationModal);
    QVERIFY(!infoWindow->windowTitle().isEmpty());
    QVERIFY(infoWindow->windowTitle() != r.window.windowTitle());
    QVERIFY(infoWindow->isVisible());
    QCOMPARE(QApplication::activeModalWidget(), infoWindow.data());
    QCOMPARE(infoWindow->size(), QSize(400, 200));
    QVERIFY(!infoWindow->testAttribute(Qt::WA_DeleteOnClose));
    // QMainWindow creates its menu bar and status bar on first request, so finding none shows that
    // nobody asked for them.
    QVERIFY(infoWindow->findChildren<QMenuBar *>().isEmpty());
    QVERIFY(infoWindow->findChildren<QToolBar *>().isEmpty());
    QVERIFY(infoWindow->findChildren<QStatusBar *>().isEmpty());

    QTextEdit *textEdit = textEditOf(infoWindow);
    QVERIFY(textEdit);
    QCOMPARE(textEdit->parentWidget(), infoWindow.data());
    QVERIFY(textEdit != r.in.textView());
    QVERIFY(textEdit->isReadOnly());
    QVERIFY(!textEdit->toPlainText().trimmed().isEmpty());
    if (info == Info::Short) {
        QCOMPARE(textEdit->alignment(), Qt::AlignJustify);
        QCOMPARE(textEdit->layoutDirection(), Qt::RightToLeft);
    } else {
        // Tests that no alignment was set at all. Asking for the alignment itself would return a
        // default and could not tell unset from set to that value.
        QVERIFY(!textEdit->textCursor().blockFormat().hasProperty(QTextFormat::BlockAlignment));
        // Qt sets this attribute when a widget is given a direction of its own. Without it the
        // direction is inherited, hence the comparison with the application's.
        QVERIFY(!textEdit->testAttribute(Qt::WA_SetLayoutDirection));
        QCOMPARE(textEdit->layoutDirection(), QGuiApplication::layoutDirection());
    }
    QCOMPARE(textEdit->fontPointSize(), 12.0);
    QCOMPARE(textEdit->sizePolicy().horizontalPolicy(), QSizePolicy::Ignored);
    QCOMPARE(textEdit->sizePolicy().verticalPolicy(), QSizePolicy::Ignored);
    QCOMPARE(textEdit->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(textEdit->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    QVERIFY(!textEdit->horizontalScrollBar()->isVisible());
    // The scroll bar may appear only after the layout has run in the event loop, so the check is
    // retried instead of made once.
    if (info == Info::Long) // far taller than the window
        QTRY_VERIFY(textEdit->verticalScrollBar()->isVisible());
    // Compared while the window is open and again after closing, so that neither step may touch
    // the main window.
    QCOMPARE(mainState(r.in), before);

    infoWindow->close();
    // Objects given to deleteLater() die only when this event is delivered. Delivering it here
    // makes sure that a pending deletion would show in the next check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(infoWindow);
    QVERIFY(infoWindow->isHidden());
    // Closing hides the window but keeps it as a child, so the list holds the same pointer as
    // before.
    QCOMPARE(infoWindows(r.window), windows);
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    QCOMPARE(mainState(r.in), before);
}

void tst_Info::everyRequestMakesNewWindow_data()
{
    QTest::addColumn<Info>("info");
    QTest::newRow("about") << Info::Short;
    QTest::newRow("help") << Info::Long;
}

void tst_Info::everyRequestMakesNewWindow()
{
    QFETCH(Info, info);

    Reader r;
    prepare(r, State::BookOpen);
    if (QTest::currentTestFailed())
        return;

    openInfo(r.in, info);
    QCOMPARE(infoWindows(r.window).size(), 1);
    QPointer<QMainWindow> first = infoWindows(r.window).first();
    first->close();
    // Gives a pending deletion of the first window its chance before the second request, so that
    // the count of two below means the first really survived.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    openInfo(r.in, info);
    const QList<QMainWindow *> windows = infoWindows(r.window);
    QCOMPARE(windows.size(), 2);
    QVERIFY(first);
    QVERIFY(windows.contains(first.data()));
    // Takes whichever of the two is not the first window, without relying on the order of the
    // children: index 0 gives 1, and index 1 gives 0.
    QMainWindow *second = windows.at(windows.indexOf(first.data()) == 0 ? 1 : 0);
    QVERIFY(first->isHidden());
    QVERIFY(second->isVisible());
    QCOMPARE(QApplication::activeModalWidget(), second);
    QVERIFY(textEditOf(second) && textEditOf(first));
    // Different text edits with equal text show that the second request built a window anew and
    // did not take over the content of the first.
    QVERIFY(textEditOf(second) != textEditOf(first));
    QCOMPARE(textEditOf(second)->toPlainText(), textEditOf(first)->toPlainText());
    QCOMPARE(second->windowTitle(), first->windowTitle());

    second->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(infoWindows(r.window).size(), 2);
    QVERIFY(second->isHidden());
}

void tst_Info::helpKeyIsBlockedWhileInformationShown()
{
    Reader r;
    prepare(r, State::NoBook);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(QTest::qWaitForWindowActive(&r.window));

    // The key goes to the QWindow, not to a widget, so it passes through Qt's shortcut handling
    // and its modality check as a real key press would.
    QTest::keyClick(r.window.windowHandle(), Qt::Key_F1);
    QCOMPARE(infoWindows(r.window).size(), 1);
    QMainWindow *help = infoWindows(r.window).first();
    QVERIFY(help->isVisible());
    // The separator line of the book format appears in the help's example, so it shows that the
    // key opened the help text.
    QVERIFY(textEditOf(help)->toPlainText().contains(QLatin1String("####")));

    // The offscreen platform lets the main window be activated even now, so
    // only the modality keeps the key from reaching it.
    r.window.activateWindow();
    QTRY_VERIFY(r.window.isActiveWindow());
    QTest::keyClick(r.window.windowHandle(), Qt::Key_F1);
    // Still one window: the second press was blocked.
    QCOMPARE(infoWindows(r.window).size(), 1);

    help->close();
    r.window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&r.window));
    QTest::keyClick(r.window.windowHandle(), Qt::Key_F1);
    // The counterpart to the blocked press: with the modal window closed, the same key works
    // again. The count is two because the closed window remains a child.
    QCOMPARE(infoWindows(r.window).size(), 2);
}

void tst_Info::typingChangesNothing_data()
{
    // The rows are the same, one for each information window, and calling the function adds them
    // to this test's table.
    everyRequestMakesNewWindow_data();
}

void tst_Info::typingChangesNothing()
{
    QFETCH(Info, info);

    Reader r;
    // Entry 2 is shown with a back button and a link 1 button, so that a key
    // reaching the main window would show.
    prepare(r, State::BookOpen);
    if (QTest::currentTestFailed())
        return;
    // Holds the shown entry, the buttons and the history, among other things. Backspace is the
    // shortcut of the back action, so if it reached the main window the shown entry would change.
    const QStringList before = mainState(r.in);

    openInfo(r.in, info);
    QMainWindow *infoWindow = infoWindows(r.window).first();
    QTextEdit *textEdit = textEditOf(infoWindow);
    QVERIFY(QTest::qWaitForWindowActive(infoWindow));
    textEdit->setFocus();
    QTRY_VERIFY(textEdit->hasFocus());
    // The HTML covers formatting as well as text, and the undo count would reveal an edit that was
    // made and then taken back.
    const QString html = textEdit->toHtml();
    const int undoSteps = textEdit->document()->availableUndoSteps();
    // Gives Ctrl+V something to paste; with an empty clipboard that key would prove nothing.
    QGuiApplication::clipboard()->setText(QStringLiteral("pasted"));

    // Keys as a real key press arrives: at the focused window.
    QWindow *handle = infoWindow->windowHandle();
    QTest::keyClick(handle, Qt::Key_A, Qt::ControlModifier);
    QVERIFY(textEdit->textCursor().hasSelection()); // the keys do reach the text edit
    // Everything is selected at this point, so in an editable text the first of these keys would
    // already replace the whole content.
    for (const Qt::Key key :
         { Qt::Key_X, Qt::Key_1, Qt::Key_Backspace, Qt::Key_Delete, Qt::Key_Return, Qt::Key_Space })
        QTest::keyClick(handle, key);
    QTest::keyClick(handle, Qt::Key_X, Qt::ControlModifier);
    QTest::keyClick(handle, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(handle, Qt::Key_Z, Qt::ControlModifier);

    QCOMPARE(textEdit->toHtml(), html);
    QCOMPARE(textEdit->document()->availableUndoSteps(), undoSteps);
    QVERIFY(textEdit->isReadOnly());
    QCOMPARE(infoWindows(r.window).size(), 1);
    QCOMPARE(mainState(r.in), before);
}

void tst_Info::textIsTranslatedPartsJoinedInOrder_data()
{
    QTest::addColumn<Info>("info");
    // The number of separately translated pieces of the text, without the title. It has to follow
    // when a piece is added to or removed from a text.
    QTest::addColumn<int>("parts");
    QTest::newRow("about") << Info::Short << 5;
    QTest::newRow("help") << Info::Long << 42;
}

// Opens an information window with a recording translator installed and
// returns what it was asked to translate, the title first.
QList<RecordingTranslator::Request> tst_Info::recordOpening(Reader &r, Info info, bool marked)
{
    // Runs before the translator is installed, so that texts requested while the window is being
    // set up are not recorded.
    prepare(r, State::NoBook);
    if (QTest::currentTestFailed())
        return {};
    RecordingTranslator translator(marked);
    // An empty list returned here fails in the caller, which expects the title and at least one
    // part.
    if (!QCoreApplication::installTranslator(&translator))
        return {};
    openInfo(r.in, info);
    // The translator is a local object and must be out of the application before it goes out of
    // scope. The information window stays open in r for the caller to read.
    QCoreApplication::removeTranslator(&translator);
    return translator.requests;
}

void tst_Info::textIsTranslatedPartsJoinedInOrder()
{
    QFETCH(Info, info);
    QFETCH(int, parts);

    Reader r;
    const QList<RecordingTranslator::Request> requests = recordOpening(r, info, true);
    if (QTest::currentTestFailed())
        return;

    // The title first, then every part of the text once, in order.
    QCOMPARE(requests.size(), 1 + parts);
    for (const RecordingTranslator::Request &request : requests) {
        // The parts are requested without a disambiguation and, as the default of -1 shows,
        // without a count for plural forms.
        QVERIFY2(!request.disambiguated, qPrintable(request.source));
        QCOMPARE(request.n, -1);
        QVERIFY(!request.source.isEmpty());
    }
    QMainWindow *infoWindow = infoWindows(r.window).first();
    QCOMPARE(infoWindow->windowTitle(), QStringLiteral("[1]"));
    // Request 1 is the title, so the text starts at 2: five parts give "[2][3][4][5][6]". The
    // marks replace the sources together with any markup in them, so the plain text shows that
    // nothing is put between the parts.
    QString expected;
    for (int k = 2; k <= 1 + parts; ++k)
        expected += QStringLiteral("[%1]").arg(k);
    QCOMPARE(textEditOf(infoWindow)->toPlainText(), expected);
}

void tst_Info::untranslatedTextIsSourcesJoined_data()
{
    textIsTranslatedPartsJoinedInOrder_data();
}

void tst_Info::untranslatedTextIsSourcesJoined()
{
    QFETCH(Info, info);
    QFETCH(int, parts);

    Reader r;
    const QList<RecordingTranslator::Request> requests = recordOpening(r, info, false);
    if (QTest::currentTestFailed())
        return;

    QCOMPARE(requests.size(), 1 + parts);
    QMainWindow *infoWindow = infoWindows(r.window).first();
    QCOMPARE(infoWindow->windowTitle(), requests.first().source);
    QString html;
    // Starts at 1 to leave out the title, which is request 0.
    for (qsizetype k = 1; k < requests.size(); ++k)
        html += requests.at(k).source;
    // The sources may hold markup, so they go through the same HTML import as the window's text.
    // Both sides then have the same line breaks and decoded characters.
    QTextDocument document;
    document.setHtml(html);
    QCOMPARE(textEditOf(infoWindow)->toPlainText(), document.toPlainText());
}

// The help must name the commands and keys the window really has.
void tst_Info::helpNamesCommandsAndKeys()
{
    Reader r;
    prepare(r, State::NoBook);
    if (QTest::currentTestFailed())
        return;

    openInfo(r.in, Info::Long);
    const QString help = textEditOf(infoWindows(r.window).first())->toPlainText();
    // The help window is application-modal, so it is closed before the about window is opened. It
    // stays a child, which is why the next lookup takes the last window and not the first.
    infoWindows(r.window).first()->close();
    openInfo(r.in, Info::Short);
    const QString about = textEditOf(infoWindows(r.window).last())->toPlainText();

    // Builds the way to a command as the help writes it: a menu "&File" with an action "&Open..."
    // gives "File > Open".
    const auto path = [](QMenu *menu, QAction *action) {
        return withoutMnemonic(menu->title()) + QLatin1String(" > ")
                + withoutMnemonic(action->text());
    };
    // The native form is the one the platform shows to users, so the help has to use the same
    // spelling.
    const auto key
            = [](QAction *action) { return action->shortcut().toString(QKeySequence::NativeText); };
    // The texts are taken from the live actions, so renaming a command or changing its key without
    // adapting the help fails here. Link commands are looked for as a range, from the first action
    // to the fourth.
    const QStringList named = {
        path(r.in.bookMenu(), r.in.openAction()),
        key(r.in.openAction()),
        path(r.in.bookMenu(), r.in.saveAction()),
        key(r.in.saveAction()),
        path(r.in.bookMenu(), r.in.exitAction()),
        key(r.in.exitAction()),
        path(r.in.modeMenu(), r.in.editModeAction()),
        key(r.in.editModeAction()),
        withoutMnemonic(r.in.backAction()->text()),
        key(r.in.backAction()),
        withoutMnemonic(r.in.linkAction(0)->text()) + QLatin1String(" to ")
                + withoutMnemonic(r.in.linkAction(3)->text()),
        key(r.in.linkAction(0)) + QLatin1String(" to ") + key(r.in.linkAction(3)),
        // How a book's encoding is chosen, as loading and saving do it.
        QStringLiteral("read in the system's encoding unless it begins with a byte-order mark or"
                       " its bytes are UTF-8"),
        QStringLiteral("saved in the system's encoding with one (in UTF-8 for a book read as"
                       " UTF-8)"),
    };
    for (const QString &text : named)
        QVERIFY2(help.contains(text), qPrintable(text));
    // Fixed values for two keys, because the loop above compares the help with the actions and
    // contains() is also true of an empty shortcut text.
    QCOMPARE(key(r.in.openAction()), QStringLiteral("Ctrl+O"));
    QCOMPARE(key(r.in.backAction()), QStringLiteral("Backspace"));

    // The about text has to point to the help, by menu path and by key.
    const QString helpPath = path(r.in.infoMenu(), r.in.firstInfoAction());
    QVERIFY2(about.contains(helpPath), qPrintable(helpPath));
    QVERIFY2(about.contains(key(r.in.firstInfoAction())), qPrintable(key(r.in.firstInfoAction())));
}

// The example book in the help, pasted into a file, opens as the book the
// help says it is.
void tst_Info::helpExampleIsTheBookItDescribes()
{
    QString example;
    QString help;
    {
        // The inner scope destroys this reader, with its open modal window, before the second one
        // is made. What is needed later is copied into the strings outside.
        Reader r;
        prepare(r, State::NoBook);
        if (QTest::currentTestFailed())
            return;
        openInfo(r.in, Info::Long);
        const QTextDocument *document = textEditOf(infoWindows(r.window).first())->document();
        example = preformattedText(document);
        help = document->toPlainText();
    }
    QVERIFY(!example.isEmpty());
    // Ties the wording of the help to the entry count checked below.
    QVERIFY(help.contains(QLatin1String("book of three entries")));
    Reader r;
    // The example is written to a file as UTF-8 and opened like any other book, so the real
    // loading code judges it.
    QVERIFY(r.open(dir.write(QStringLiteral("example.txt"), example.toUtf8())));
    QCOMPARE(r.in.entryCount(), 3);
    QCOMPARE(r.in.textView()->layoutDirection(), Qt::LeftToRight);
    // The escaped ampersand arrives as the character itself.
    QVERIFY(r.in.texts().at(1).contains(QLatin1String(" & ")));

    // Entry 0 links to 1 and 2, entry 2 to 1, and entry 1 has no links.
    QCOMPARE(r.in.visibleButtons(), QStringList({ "1", "2" }));
    // The second link of entry 0 leads to entry 2. From there the one link leads to entry 1, which
    // has no links, so only the back button remains.
    r.in.linkAction(1)->trigger();
    QCOMPARE(r.in.shownEntry(), 2);
    QCOMPARE(r.in.visibleButtons(), QStringList({ "back", "1" }));
    r.in.linkAction(0)->trigger();
    QCOMPARE(r.in.shownEntry(), 1);
    QCOMPARE(r.in.visibleButtons(), QStringList({ "back" }));
    // The link lines in entry order; the empty string in the middle belongs to entry 1.
    QCOMPARE(r.in.linkLines(), QStringList({ "1,2", "", "1" }));
}

// Supplies main() with the application object the widgets need. The moc output is included below
// because the class with Q_OBJECT is defined in a source file, not in a header.
QTEST_MAIN(tst_Info)
#include "tst_info.moc"
