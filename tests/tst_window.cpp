/*
 * Checks the book window from outside: its size, title, text view, menus and navigation bar as
 * built, then its shortcuts, meta-object and status tips. Tests that need a window build their
 * own, either a bare BookWindow read through a BookWindowInspector or a Reader that also opens,
 * edits and saves books, so no window state passes between tests. A function ending in _data fills
 * a table, and its namesake runs once for each row. Rows name actions by strings, which
 * actionNamed() resolves in the window under test. Key tests send input through pressKey() and
 * read from a ModalAnswerer which modal windows appeared.
 */
#include "inspector.h"
#include "testsupport.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QMetaMethod>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextFragment>
#include <QToolBar>
#include <QtTest>

using TestSupport::ModalAnswerer;
using TestSupport::Reader;
using TestSupport::SeenModal;

namespace {

// Two entries: 0 links to 1, 1 links nowhere.
const QByteArray twoEntryBook = "Start here.\n####\n1\n####\nThe end.\n####\n\n####\n";

// Entry 1 shows every navigation button: back and links 1 to 4.
const QByteArray fourLinkBook = "Start.\n####\n1\n####\nFork.\n####\n2,3,4,5\n####\n"
                                "A\n####\n\n####\nB\n####\n\n####\n"
                                "C\n####\n\n####\nD\n####\n\n####\n";

// The window's actions by the names the tables use.
QAction *actionNamed(const BookWindowInspector &in, const QString &name)
{
    if (name == QLatin1String("open"))
        return in.openAction();
    if (name == QLatin1String("save"))
        return in.saveAction();
    if (name == QLatin1String("exit"))
        return in.exitAction();
    if (name == QLatin1String("editMode"))
        return in.editModeAction();
    if (name == QLatin1String("firstInfo"))
        return in.firstInfoAction();
    if (name == QLatin1String("secondInfo"))
        return in.secondInfoAction();
    if (name == QLatin1String("back"))
        return in.backAction();
    // Link names count from 1 and linkAction() from 0: "link3" gives mid(4) = "3", then 3 - 1 = 2.
    if (name.startsWith(QLatin1String("link")))
        return in.linkAction(name.mid(4).toInt() - 1);
    // A misspelt name in a table ends the whole test program here, so callers may use the result
    // without a null check. The return below is not reached.
    qFatal("no action named %s", qPrintable(name));
    return nullptr;
}

// The commands found in the menus, six in number. statusTipsDistinct() compares its count of tips
// with 6, so a command added here needs that number raised too.
QList<QAction *> menuActions(const BookWindowInspector &in)
{
    return { in.openAction(),     in.saveAction(),      in.exitAction(),
             in.editModeAction(), in.firstInfoAction(), in.secondInfoAction() };
}

// The buttons of the bar without the entry box. navigationAction() compares the action of its row
// with the other four from this list.
QList<QAction *> navigationActions(const BookWindowInspector &in)
{
    return { in.backAction(), in.linkAction(0), in.linkAction(1), in.linkAction(2),
             in.linkAction(3) };
}

// The classes of the modal windows seen, in order.
QStringList classesOf(const QList<SeenModal> &modals)
{
    QStringList classes;
    for (const SeenModal &modal : modals)
        classes << modal.className;
    return classes;
}

// A key pressed as a real one arrives: at the widget with the focus
// ("focus"), or at the window's platform window ("window").
void pressKey(BookWindow &window, const QString &route, const QKeySequence &key)
{
    // Takes the first combination of the sequence; a shortcut made of several strokes would be cut
    // to its first one.
    const QKeyCombination combination = key[0];
    if (route == QLatin1String("focus")) {
        // Without a focus widget, or with the focus in another window, the key would miss the
        // window under test and a check for silence would pass for the wrong reason. A failed
        // QVERIFY leaves this helper but not its caller, so callers ask QTest::currentTestFailed()
        // afterwards.
        QWidget *focus = QApplication::focusWidget();
        QVERIFY(focus);
        QVERIFY(focus->window() == &window);
        QTest::keyClick(focus, combination.key(), combination.keyboardModifiers());
    } else {
        // The platform window exists once the window has been shown, so this route needs show()
        // first. From here Qt itself finds the receiver of the key, shortcuts included.
        QTest::keyClick(window.windowHandle(), combination.key(), combination.keyboardModifiers());
    }
}

} // namespace

// Qt Test runs the private slots in the order of their declaration, initTestCase() before the
// others. A slot ending in _data is not run as a test but gives its rows to the slot it is named
// after.
class tst_Window : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void geometry();
    void minimumSizeHolds();
    void titleStaysAfterOpening();
    void textViewSetUp();
    void statusBarInstalledAndEmpty();
    void menuBarHoldsThreeMenus();
    void menuAction_data();
    void menuAction();
    void statusTipsDistinct();
    void navigationBarSetUp();
    void navigationAction_data();
    void navigationAction();
    void noBookAtStart();
    void constructionRunsNoSlot();

    void shortcutOfUnavailableActionDoesNothing_data();
    void shortcutOfUnavailableActionDoesNothing();
    void shortcutOfAvailableActionWorks_data();
    void shortcutOfAvailableActionWorks();

    void metaCast_data();
    void metaCast();
    void metaObjectOwnMembers();
    void slotByName_data();
    void slotByName();
    void invokeFileCommand_data();
    void invokeFileCommand();
    void invokePassesArguments();

    void statusTipOnToolBarHover_data();
    void statusTipOnToolBarHover();
    void statusTipOnMenuHover_data();
    void statusTipOnMenuHover();

private:
    // One folder for the whole run: it lives as long as the test object, not just for one test
    // function.
    TestSupport::ScratchFolder scratch;
};

void tst_Window::initTestCase()
{
    // A failure in initTestCase() keeps Qt Test from running the test functions, so none of them
    // starts without the folder that the file dialog is pointed at.
    QVERIFY(scratch.isValid());
    TestSupport::useQtFileDialog(scratch.path());
}

void tst_Window::geometry()
{
    BookWindow window;
    // Size and position are checked before show() as well as after it: the first group shows that
    // the constructor sets them, the second that showing the window leaves them alone.
    QCOMPARE(window.minimumSize(), QSize(160, 160));
    QCOMPARE(window.size(), QSize(600, 600));
    QCOMPARE(window.pos(), QPoint(30, 30));

    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.size(), QSize(600, 600));
    QCOMPARE(window.pos(), QPoint(30, 30));
    // The minimum must also reach the platform window, since that is where the window system takes
    // the limit from when the user drags a border.
    QCOMPARE(window.windowHandle()->minimumSize(), QSize(160, 160));
}

void tst_Window::minimumSizeHolds()
{
    BookWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Both sides lie below the minimum of 160, so both are raised. In the second call the width of
    // 170 is kept and the height of 40 alone becomes 160, which shows that the sides are limited
    // separately.
    window.resize(100, 50);
    QCOMPARE(window.size(), QSize(160, 160));
    window.resize(170, 40);
    QCOMPARE(window.size(), QSize(170, 160));
}

// The title names the program, never the book or whether it holds edits.
void tst_Window::titleStaysAfterOpening()
{
    const QString title = QStringLiteral("Branching Book Reader");
    Reader r;
    // The platform window is read through windowHandle() below, so the test waits until it is on
    // screen.
    QVERIFY(QTest::qWaitForWindowExposed(&r.window));
    QCOMPARE(r.window.windowTitle(), title);
    // What the platform shows, with any modification mark filled in.
    QCOMPARE(r.window.windowHandle()->title(), title);

    QVERIFY(r.openBytes(twoEntryBook));
    QCOMPARE(r.in.entryCount(), 2);
    QCOMPARE(r.window.windowHandle()->title(), title);

    r.toggleMode();
    r.typeAtEnd(QStringLiteral("edited"));
    // An enabled save command proves that the typing counted as an unsaved edit. Without this
    // check the title could stay the same merely because nothing had been changed.
    QVERIFY(r.saveEnabled());
    QCOMPARE(r.window.windowHandle()->title(), title);

    // Saving ends the edited state, the last change at which a title could be rewritten.
    QVERIFY(r.save());
    QCOMPARE(r.window.windowHandle()->title(), title);
}

void tst_Window::textViewSetUp()
{
    BookWindow window;
    BookWindowInspector in(window);
    QTextEdit *view = in.textView();
    QVERIFY(view);
    QCOMPARE(window.centralWidget(), view);

    // The start text was read as markup: the document holds what it renders
    // to, with its formatting, and no tag.
    const QString shown = view->document()->toPlainText();
    // Comes before the search for tags, because an empty text has no tags either and would pass
    // it.
    QVERIFY(!shown.trimmed().isEmpty());
    QVERIFY2(!shown.contains(QLatin1Char('<')) && !shown.contains(QLatin1Char('>')),
             qPrintable(shown));
    // One heading or one bold piece of text is enough. Text set as plain would have neither, even
    // if it happened to contain no angle brackets.
    bool formatted = false;
    for (QTextBlock block = view->document()->begin(); block.isValid(); block = block.next()) {
        if (block.blockFormat().headingLevel() > 0)
            formatted = true;
        // A block is split into fragments of equal character format, so one bold word in a plain
        // paragraph is found as a fragment of its own.
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            if (it.fragment().charFormat().fontWeight() >= QFont::Bold)
                formatted = true;
        }
    }
    QVERIFY2(formatted, "the start text shows no formatting of its markup");

    QVERIFY(view->isReadOnly());
    QCOMPARE(view->alignment(), Qt::AlignJustify);
    QCOMPARE(view->layoutDirection(), Qt::RightToLeft);
    QCOMPARE(view->fontPointSize(), 12.0);
    // With the Ignored policy the layout disregards the size hint of the view, so its content does
    // not dictate the size of the window.
    QCOMPARE(view->sizePolicy().horizontalPolicy(), QSizePolicy::Ignored);
    QCOMPARE(view->sizePolicy().verticalPolicy(), QSizePolicy::Ignored);

    // Only the text view reads right to left.
    const Qt::LayoutDirection appDirection = QGuiApplication::layoutDirection();
    // A layout direction set on a widget passes down to its children, not up to its parent.
    // Setting it on the window instead of the view would turn the menus and both bars around as
    // well, and these four comparisons would catch that on a left-to-right system.
    QCOMPARE(window.layoutDirection(), appDirection);
    QCOMPARE(window.menuBar()->layoutDirection(), appDirection);
    QCOMPARE(in.navigationBar()->layoutDirection(), appDirection);
    QCOMPARE(in.windowStatusBar()->layoutDirection(), appDirection);
}

void tst_Window::statusBarInstalledAndEmpty()
{
    BookWindow window;
    BookWindowInspector in(window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(in.windowStatusBar());
    // QMainWindow::statusBar() creates a bar when the window has none. The comparison together
    // with the count of one below shows that the bar found is the installed one and that no second
    // was made.
    QCOMPARE(window.statusBar(), in.windowStatusBar());
    QCOMPARE(in.windowStatusBar()->parentWidget(), &window);
    QCOMPARE(window.findChildren<QStatusBar *>().size(), 1);
    QVERIFY(in.windowStatusBar()->isVisible());
    QCOMPARE(in.windowStatusBar()->currentMessage(), QString());
}

void tst_Window::menuBarHoldsThreeMenus()
{
    BookWindow window;
    BookWindowInspector in(window);
    QMenuBar *bar = window.menuBar();
    // Compares whole lists, so a missing menu, an extra one and a changed order all fail here.
    QCOMPARE(bar->actions(),
             QList<QAction *>({ in.bookMenu()->menuAction(), in.modeMenu()->menuAction(),
                                in.infoMenu()->menuAction() }));
    for (QMenu *menu : { in.bookMenu(), in.modeMenu(), in.infoMenu() }) {
        QCOMPARE(menu->parentWidget(), bar);
        QVERIFY(!menu->title().isEmpty());
    }

    const QList<QAction *> book = in.bookMenu()->actions();
    // Three commands and one separator make four, since a separator is an action in the list too.
    // The size is checked first because at() must not go past the end.
    QCOMPARE(book.size(), 4);
    QCOMPARE(book.at(0), in.openAction());
    QCOMPARE(book.at(1), in.saveAction());
    QVERIFY(book.at(2)->isSeparator());
    QCOMPARE(book.at(3), in.exitAction());
    QCOMPARE(in.modeMenu()->actions(), QList<QAction *>({ in.editModeAction() }));
    QCOMPARE(in.infoMenu()->actions(),
             QList<QAction *>({ in.firstInfoAction(), in.secondInfoAction() }));
}

void tst_Window::menuAction_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QKeySequence>("shortcut");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("checkable");

    // The last two columns describe a window without a book: save and edit mode start disabled,
    // and edit mode alone is checkable.
    QTest::newRow("open") << "open" << QKeySequence(QStringLiteral("Ctrl+O")) << true << false;
    QTest::newRow("save") << "save" << QKeySequence(QStringLiteral("Ctrl+S")) << false << false;
    QTest::newRow("exit") << "exit" << QKeySequence(QStringLiteral("Ctrl+Q")) << true << false;
    QTest::newRow("edit mode") << "editMode" << QKeySequence(QStringLiteral("Ctrl+E")) << false
                               << true;
    QTest::newRow("first info") << "firstInfo" << QKeySequence(QStringLiteral("F1")) << true
                                << false;
    // An empty sequence stands for no shortcut; menuAction() then expects the list of shortcuts to
    // be empty instead of holding one.
    QTest::newRow("second info") << "secondInfo" << QKeySequence() << true << false;
}

void tst_Window::menuAction()
{
    QFETCH(QString, name);
    QFETCH(QKeySequence, shortcut);
    QFETCH(bool, enabled);
    QFETCH(bool, checkable);

    BookWindow window;
    BookWindowInspector in(window);
    QAction *action = actionNamed(in, name);
    QVERIFY(action);
    QCOMPARE(action->parent(), &window);
    QVERIFY(!action->text().isEmpty());
    QCOMPARE(action->shortcut(), shortcut);
    // shortcut() returns just the first key, so the count is what rules out further ones. "Ctrl+O"
    // must give a list of 1, and the empty sequence of the second info row a list of 0.
    QCOMPARE(action->shortcuts().size(), shortcut.isEmpty() ? 0 : 1);
    QCOMPARE(action->shortcutContext(), Qt::WindowShortcut);
    QCOMPARE(action->isEnabled(), enabled);
    QCOMPARE(action->isCheckable(), checkable);
    QVERIFY(!action->isChecked());
    QVERIFY(action->isVisible());
    QVERIFY(action->icon().isNull());
    // Menu commands must stay off the navigation bar, whose list of actions is fixed in
    // navigationBarSetUp().
    QVERIFY(!in.navigationBar()->actions().contains(action));
}

void tst_Window::statusTipsDistinct()
{
    BookWindow window;
    BookWindowInspector in(window);
    // A set drops duplicates, so two commands sharing a tip would leave 5 entries and fail the
    // comparison with 6.
    QSet<QString> tips;
    for (QAction *action : menuActions(in)) {
        QVERIFY2(!action->statusTip().trimmed().isEmpty(), qPrintable(action->objectName()));
        tips.insert(action->statusTip());
    }
    QCOMPARE(tips.size(), 6);
}

void tst_Window::navigationBarSetUp()
{
    BookWindow window;
    BookWindowInspector in(window);
    QToolBar *bar = in.navigationBar();
    QVERIFY(bar);
    // Searches the window's children at every depth, so a second tool bar anywhere below the
    // window would lengthen the list and fail.
    QCOMPARE(window.findChildren<QToolBar *>(), QList<QToolBar *>({ bar }));
    QCOMPARE(bar->parentWidget(), &window);
    QCOMPARE(window.toolBarArea(bar), Qt::TopToolBarArea);
    QVERIFY(!bar->isFloatable());
    QVERIFY(!bar->isMovable());
    QVERIFY(!bar->windowTitle().isEmpty());

    // A widget in a tool bar is shown and hidden through the action that holds it, not through the
    // widget itself. That is why the tests look at entryBoxAction() to learn whether the box is
    // offered.
    QAction *boxAction = in.entryBoxAction();
    QVERIFY(boxAction);
    QCOMPARE(bar->widgetForAction(boxAction), in.entryBox());
    // The order is the order on screen: the entry box, back, then links 1 to 4.
    QCOMPARE(bar->actions(),
             QList<QAction *>({ boxAction, in.backAction(), in.linkAction(0), in.linkAction(1),
                                in.linkAction(2), in.linkAction(3) }));

    // Shown, the window must still show nothing of the bar.
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    for (QAction *action : bar->actions()) {
        // Action and widget are both checked, because an action may be hidden while its button is
        // still on screen, and the user sees the button.
        QVERIFY2(!action->isVisible(), qPrintable(action->objectName()));
        QWidget *item = bar->widgetForAction(action);
        QVERIFY(item);
        QVERIFY2(!item->isVisible(), qPrintable(action->objectName()));
    }
    QVERIFY(!in.entryBox()->isVisible());
    QCOMPARE(in.entryBox()->parentWidget(), bar);
    QVERIFY(!in.entryBox()->statusTip().trimmed().isEmpty());
}

void tst_Window::navigationAction_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QKeySequence>("shortcut");

    // These keys carry no modifier, so they are also ordinary typing keys. Changing one here means
    // changing it in shortcutOfUnavailableActionDoesNothing_data() as well.
    QTest::newRow("back") << "back" << QKeySequence(Qt::Key_Backspace);
    QTest::newRow("link1") << "link1" << QKeySequence(Qt::Key_1);
    QTest::newRow("link2") << "link2" << QKeySequence(Qt::Key_2);
    QTest::newRow("link3") << "link3" << QKeySequence(Qt::Key_3);
    QTest::newRow("link4") << "link4" << QKeySequence(Qt::Key_4);
}

void tst_Window::navigationAction()
{
    QFETCH(QString, name);
    QFETCH(QKeySequence, shortcut);

    BookWindow window;
    BookWindowInspector in(window);
    QAction *action = actionNamed(in, name);
    QCOMPARE(action->parent(), &window);
    QCOMPARE(action->shortcut(), shortcut);
    QCOMPARE(action->shortcuts().size(), 1);
    QCOMPARE(action->shortcutContext(), Qt::WindowShortcut);
    QVERIFY(!action->isVisible());
    // Hidden and disabled are asserted separately, since both hold before a book is open.
    QVERIFY(!action->isEnabled());
    QVERIFY(!action->isCheckable());
    QVERIFY(action->icon().isNull());
    QVERIFY(!action->text().isEmpty());
    QVERIFY(!action->statusTip().trimmed().isEmpty());

    // Each button must be told from the others by its text and its tip.
    for (QAction *other : navigationActions(in)) {
        // Skips the action of this row, which would equal itself. With five rows against four
        // others each, every pair is compared.
        if (other == action)
            continue;
        QVERIFY(other->text() != action->text());
        QVERIFY(other->statusTip() != action->statusTip());
    }
}

void tst_Window::noBookAtStart()
{
    BookWindow window;
    BookWindowInspector in(window);
    // The history starts with -1, which stands before the first entry. Opening a book then adds
    // entry 0, giving -1, 0.
    QCOMPARE(in.history(), QList<int>({ -1 }));
    QVERIFY(!in.entryTexts());
    QVERIFY(!in.entryLinks());
    QVERIFY(in.fileName().isEmpty());

    QSpinBox *box = in.entryBox();
    QCOMPARE(box->value(), 0);
    QCOMPARE(box->minimum(), 0);
    // The range without a book is 0 to 99, but the box is hidden at this point, as the last check
    // of this test confirms.
    QCOMPARE(box->maximum(), 99);
    QCOMPARE(box->singleStep(), 1);
    // With keyboard tracking the box reports its value after each typed digit: typing 12 reports 1
    // and then 12.
    QVERIFY(box->keyboardTracking());
    QVERIFY(!in.entryBoxAction()->isVisible());
}

void tst_Window::constructionRunsNoSlot()
{
    BookWindow window;
    BookWindowInspector in(window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Delivers events still waiting, so a slot that was queued during construction would have run
    // before the checks and left its trace.
    QCoreApplication::processEvents();

    // What each connected slot would leave behind had it run.
    QVERIFY(!in.saveAction()->isEnabled()); // setEditMode(false), saveBook
    QVERIFY(in.textView()->isReadOnly()); // setEditMode
    QVERIFY(!in.entryBoxAction()->isVisible()); // setEditMode
    QCOMPARE(in.history(), QList<int>({ -1 })); // showEntry, goBack, the link slots
    QVERIFY(window.findChildren<QMainWindow *>().isEmpty()); // the information slots
    QVERIFY(in.fileName().isEmpty()); // openBook
    QCOMPARE(QApplication::activeModalWidget(), nullptr); // openBook, loadBook, saveBook
    QVERIFY(!in.entryTexts()); // loadBook
    QVERIFY(in.visibleButtons().isEmpty());
    QVERIFY(!in.editModeAction()->isEnabled());
    QVERIFY(!in.editModeAction()->isChecked());
}

void tst_Window::shortcutOfUnavailableActionDoesNothing_data()
{
    QTest::addColumn<QString>("route");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QKeySequence>("key");

    // Two routes with seven actions give 14 rows, named like "focus back" or "window save".
    for (const char *route : { "focus", "window" }) {
        const auto row = [route](const char *name, const QKeySequence &key) {
            QTest::addRow("%s %s", route, name) << route << name << key;
        };
        row("back", QKeySequence(Qt::Key_Backspace));
        row("link1", QKeySequence(Qt::Key_1));
        row("link2", QKeySequence(Qt::Key_2));
        row("link3", QKeySequence(Qt::Key_3));
        row("link4", QKeySequence(Qt::Key_4));
        // The only keys here with a modifier, as save and edit mode are menu commands; the plain
        // keys above belong to the navigation bar.
        row("save", QKeySequence(Qt::CTRL | Qt::Key_S));
        row("editMode", QKeySequence(Qt::CTRL | Qt::Key_E));
    }
}

void tst_Window::shortcutOfUnavailableActionDoesNothing()
{
    QFETCH(QString, route);
    QFETCH(QString, name);
    QFETCH(QKeySequence, key);

    BookWindow window;
    BookWindowInspector in(window);
    window.show();
    // A window shortcut works while its window is active, so without the wait a key could be
    // ignored for lack of activation and not because the action is unavailable.
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));

    QAction *action = actionNamed(in, name);
    // Ties the row to the window: if the shortcut had changed, pressing the old key would do
    // nothing and the test would pass without testing the action.
    QCOMPARE(action->shortcut(), key);
    // One spy for the action of the row and one for the mode switch, because an edit mode turned
    // on by another way would not show up as a trigger of the row's action.
    QSignalSpy triggered(action, &QAction::triggered);
    QSignalSpy toggled(in.editModeAction(), &QAction::toggled);
    // Taken before the key is pressed, so that a character typed into the view, such as the 1 of
    // link1, would show as a difference.
    const QString shownText = in.textView()->toPlainText();

    // Must exist before the key is pressed, so that a modal window opened by the key is recorded
    // in seen().
    ModalAnswerer modals(QWidget::staticMetaObject);
    pressKey(window, route, key);
    // The checks inside pressKey() end that function alone. Without this test the lines below
    // would run although no key was sent, and their results would mean nothing.
    if (QTest::currentTestFailed())
        return;

    QCOMPARE(classesOf(modals.seen()), QStringList());
    QCOMPARE(triggered.size(), 0);
    QCOMPARE(toggled.size(), 0);
    QVERIFY(!in.editModeAction()->isChecked());
    QVERIFY(!in.saveAction()->isEnabled());
    QVERIFY(in.textView()->isReadOnly());
    QCOMPARE(in.textView()->toPlainText(), shownText);
    QCOMPARE(in.history(), QList<int>({ -1 }));
    QVERIFY(in.visibleButtons().isEmpty());
    // findChildren() does not count the window itself, so a hit would be an information window
    // opened by mistake.
    QVERIFY(window.findChildren<QMainWindow *>().isEmpty());
}

// The same delivery that must do nothing above reaches an available command,
// so the silence there comes from the action, not from a key that went astray.
void tst_Window::shortcutOfAvailableActionWorks_data()
{
    QTest::addColumn<QString>("route");
    QTest::newRow("focus") << "focus";
    QTest::newRow("window") << "window";
}

void tst_Window::shortcutOfAvailableActionWorks()
{
    QFETCH(QString, route);

    BookWindow window;
    BookWindowInspector in(window);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));

    QSignalSpy triggered(in.firstInfoAction(), &QAction::triggered);
    ModalAnswerer modals(QWidget::staticMetaObject);
    // F1 belongs to the first info command, which is enabled without a book, so no file has to be
    // opened for this comparison case.
    pressKey(window, route, QKeySequence(Qt::Key_F1));
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(triggered.size(), 1);
    // The information window is a QMainWindow owned by the book window, the same thing whose
    // absence other tests take as proof that no information slot ran.
    QCOMPARE(window.findChildren<QMainWindow *>().size(), 1);
    QCOMPARE(classesOf(modals.seen()), QStringList({ QStringLiteral("QMainWindow") }));
}

void tst_Window::metaCast_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("own");

    QTest::newRow("own class") << QByteArray("BookWindow") << true;
    QTest::newRow("QMainWindow") << QByteArray("QMainWindow") << false;
    QTest::newRow("QWidget") << QByteArray("QWidget") << false;
    QTest::newRow("QObject") << QByteArray("QObject") << false;
    QTest::newRow("QPaintDevice") << QByteArray("QPaintDevice") << false;
    QTest::newRow("unrelated class") << QByteArray("QDialog") << false;
    // A null QByteArray, not an empty one; metaCast() tells them apart with isNull() and passes a
    // null pointer for it.
    QTest::newRow("null") << QByteArray() << false;
}

void tst_Window::metaCast()
{
    QFETCH(QByteArray, name);
    QFETCH(bool, own);

    BookWindow window;
    // constData() of a null array still points to an empty string, so the null pointer has to be
    // chosen by hand.
    const char *className = name.isNull() ? nullptr : name.constData();
    // For its own name the window must return its own address and for null nothing. For other
    // names the answer must match that of QMainWindow, asked with a qualified call so that the
    // virtual function does not lead back to BookWindow.
    void *cast = window.qt_metacast(className);
    if (own)
        QCOMPARE(cast, static_cast<void *>(&window));
    else if (name.isNull())
        QCOMPARE(cast, nullptr);
    else
        QCOMPARE(cast, window.QMainWindow::qt_metacast(className));

    // The answers must be the real ones, not merely the base's agreement.
    if (name == "QMainWindow")
        QCOMPARE(cast, static_cast<void *>(static_cast<QMainWindow *>(&window)));
    // QPaintDevice is the second base of QWidget, so its part may lie at another address than the
    // object. The inner cast moves the pointer there before the type is dropped; casting &window
    // straight to void * would give the wrong address to compare.
    if (name == "QPaintDevice")
        QCOMPARE(cast, static_cast<void *>(static_cast<QPaintDevice *>(&window)));
    if (name == "QDialog")
        QCOMPARE(cast, nullptr);
    QCOMPARE(qobject_cast<BookWindow *>(static_cast<QObject *>(&window)), &window);
}

void tst_Window::metaObjectOwnMembers()
{
    BookWindow window;
    QCOMPARE(window.metaObject(), &BookWindow::staticMetaObject);
    const QMetaObject &meta = BookWindow::staticMetaObject;
    QCOMPARE(meta.className(), "BookWindow");
    QCOMPARE(meta.superClass(), &QMainWindow::staticMetaObject);

    // methodCount() includes inherited methods and methodOffset() is where the class's own begin,
    // so the difference is the number declared in BookWindow. The 14 must match the 14 rows of
    // slotByName_data(): a new slot needs a row there and a higher number here.
    QCOMPARE(meta.methodCount() - meta.methodOffset(), 14);
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        const QMetaMethod method = meta.method(i);
        // A signal or an invokable method that is not a slot would fail here, even if the count
        // still came to 14.
        QVERIFY2(method.methodType() == QMetaMethod::Slot, method.methodSignature().constData());
    }
    // An offset equal to the count means that the class adds none of its own to those inherited.
    QCOMPARE(meta.propertyCount(), meta.propertyOffset());
    QCOMPARE(meta.enumeratorCount(), meta.enumeratorOffset());
    QCOMPARE(meta.constructorCount(), 0);
}

void tst_Window::slotByName_data()
{
    QTest::addColumn<QByteArray>("signature");
    QTest::addColumn<int>("returnType");

    // The return types are compared as meta-type ids; loadBook and saveBook alone answer with a
    // bool, which invokeFileCommand() relies on.
    const int none = QMetaType::Void;
    const int result = QMetaType::Bool;
    QTest::newRow("showLongInfo") << QByteArray("showLongInfo()") << none;
    QTest::newRow("showShortInfo") << QByteArray("showShortInfo()") << none;
    QTest::newRow("loadBook") << QByteArray("loadBook()") << result;
    QTest::newRow("showEntry") << QByteArray("showEntry(int)") << none;
    QTest::newRow("followLink1") << QByteArray("followLink1()") << none;
    QTest::newRow("followLink2") << QByteArray("followLink2()") << none;
    QTest::newRow("followLink3") << QByteArray("followLink3()") << none;
    QTest::newRow("followLink4") << QByteArray("followLink4()") << none;
    QTest::newRow("goBack") << QByteArray("goBack()") << none;
    QTest::newRow("openBook") << QByteArray("openBook()") << none;
    QTest::newRow("saveBook") << QByteArray("saveBook()") << result;
    QTest::newRow("setEditMode") << QByteArray("setEditMode(bool)") << none;
    QTest::newRow("entryTextChanged") << QByteArray("entryTextChanged()") << none;
    QTest::newRow("quitProgram") << QByteArray("quitProgram()") << none;
}

void tst_Window::slotByName()
{
    QFETCH(QByteArray, signature);
    QFETCH(int, returnType);

    const QMetaObject &meta = BookWindow::staticMetaObject;
    const int index = meta.indexOfSlot(QMetaObject::normalizedSignature(signature.constData()));
    // The lookup also searches the base classes, so an index below the offset would be an
    // inherited slot. An unknown name gives -1 and fails in the same way.
    QVERIFY2(index >= meta.methodOffset(), signature.constData());
    const QMetaMethod method = meta.method(index);
    QCOMPARE(method.methodType(), QMetaMethod::Slot);
    QCOMPARE(method.access(), QMetaMethod::Public);
    QCOMPARE(method.returnType(), returnType);
    QCOMPARE(meta.indexOfSignal(signature.constData()), -1);
}

void tst_Window::invokeFileCommand_data()
{
    QTest::addColumn<QByteArray>("slot");
    QTest::addColumn<bool>("fileThere");
    QTest::addColumn<bool>("expected");

    QTest::newRow("load, file missing") << QByteArray("loadBook") << false << false;
    QTest::newRow("load, file there") << QByteArray("loadBook") << true << true;
    // Saving to a path that does not exist is expected to fail, so saving is not a way to create a
    // book file.
    QTest::newRow("save, file missing") << QByteArray("saveBook") << false << false;
    QTest::newRow("save, file there") << QByteArray("saveBook") << true << true;
}

void tst_Window::invokeFileCommand()
{
    QFETCH(QByteArray, slot);
    QFETCH(bool, fileThere);
    QFETCH(bool, expected);

    Reader r;
    const QString book = r.files.write(twoEntryBook);
    // Saving needs a book in memory.
    if (slot == "saveBook")
        QVERIFY(r.load(book));
    // fileName() gives access to the window's own path, so the test sets it directly and needs no
    // file dialog. For the save rows this comes after load(), so the book in memory stays while
    // its path changes.
    r.in.fileName() = fileThere ? book : r.files.filePath(QStringLiteral("gone.txt"));

    // The result starts as the opposite of the expected one, so that only the
    // slot's own answer can pass.
    bool result = !expected;
    ModalAnswerer modals(QWidget::staticMetaObject);
    // The outer QVERIFY says whether a matching slot was found and called, not whether it
    // succeeded; its answer arrives in result. The direct connection runs the slot before the call
    // returns, which a return value needs.
    QVERIFY(QMetaObject::invokeMethod(&r.window, slot.constData(), Qt::DirectConnection,
                                      Q_RETURN_ARG(bool, result)));
    const QList<SeenModal> seen = modals.seen();
    if (fileThere) {
        QCOMPARE(classesOf(seen), QStringList());
        QCOMPARE(r.in.entryCount(), 2);
    } else {
        // A failure must be reported in exactly one message box. The list is compared before
        // first() is used, which must not be called on an empty list.
        QCOMPARE(classesOf(seen), QStringList({ QStringLiteral("QMessageBox") }));
        const SeenModal &box = seen.first();
        QCOMPARE(box.icon, QMessageBox::Critical);
        QVERIFY(!box.title.isEmpty());
        QVERIFY(!box.text.isEmpty());
        QCOMPARE(box.buttons, QList<QMessageBox::StandardButton>({ QMessageBox::Close }));
    }
    QCOMPARE(result, expected);
    // Holds for all four rows: neither a load nor a save, whether it works or fails, leaves
    // unsaved edits behind, as nothing was typed.
    QVERIFY(!r.saveEnabled());
}

void tst_Window::invokePassesArguments()
{
    Reader r;
    QVERIFY(r.load(r.files.write(twoEntryBook)));

    QVERIFY(QMetaObject::invokeMethod(&r.window, "showEntry", Qt::DirectConnection, Q_ARG(int, 1)));
    // The history lacks 0 because load() reads the book without showing an entry. Had the argument
    // been lost and 0 passed instead, the list would be -1, 0.
    QCOMPARE(r.in.history(), QList<int>({ -1, 1 }));
    QCOMPARE(r.in.textView()->toPlainText(), QStringLiteral("The end.\n"));

    // Both values are passed, true and then false, since a slot that ignored its argument could
    // still pass with one of them.
    QVERIFY(QMetaObject::invokeMethod(&r.window, "setEditMode", Qt::DirectConnection,
                                      Q_ARG(bool, true)));
    QVERIFY(!r.in.textView()->isReadOnly());
    QVERIFY(r.in.entryBoxAction()->isVisible());
    QVERIFY(QMetaObject::invokeMethod(&r.window, "setEditMode", Qt::DirectConnection,
                                      Q_ARG(bool, false)));
    QVERIFY(r.in.textView()->isReadOnly());
    QVERIFY(!r.in.entryBoxAction()->isVisible());
}

void tst_Window::statusTipOnToolBarHover_data()
{
    QTest::addColumn<QString>("name");
    // "entryBox" is the one name here that actionNamed() does not know, so
    // statusTipOnToolBarHover() handles it before asking for an action.
    for (const char *name : { "entryBox", "back", "link1", "link2", "link3", "link4" })
        QTest::newRow(name) << name;
}

void tst_Window::statusTipOnToolBarHover()
{
    QFETCH(QString, name);

    // At entry 1 of the book every button is shown, and in the edit mode the
    // entry box too.
    Reader r;
    QVERIFY(r.openBytes(fourLinkBook));
    r.in.linkAction(0)->trigger();
    // Entry 0 has a single link, to entry 1, whose links are 2,3,4,5. With the step back to entry
    // 0 that makes the five buttons.
    QCOMPARE(r.in.visibleButtons(), QStringList({ "back", "1", "2", "3", "4" }));
    QWidget *item = nullptr;
    QString tip;
    if (name == QLatin1String("entryBox")) {
        r.toggleMode();
        item = r.in.entryBox();
        // The box carries its tip on the widget, while a button's tip comes from its action in the
        // branch below.
        tip = item->statusTip();
    } else {
        QAction *action = actionNamed(r.in, name);
        item = r.in.navigationBar()->widgetForAction(action);
        tip = action->statusTip();
    }
    QVERIFY(item);
    // A button just shown may still wait for the layout of the bar, and its position is needed for
    // the pointer, so the check is repeated until it holds.
    QTRY_VERIFY(item->isVisible());
    QVERIFY(!tip.isEmpty());
    QCOMPARE(r.in.windowStatusBar()->currentMessage(), QString());

    // The pointer comes in over the text view, which has no tip, as a real
    // one crosses the window: a first move only enters the window.
    QWindow *handle = r.window.windowHandle();
    QTest::mouseMove(handle, r.in.textView()->mapTo(&r.window, r.in.textView()->rect().center()));
    QCOMPARE(r.in.windowStatusBar()->currentMessage(), QString());
    // The event goes to the platform window, so the middle of the item is converted from the
    // item's own coordinates to those of the window.
    QTest::mouseMove(handle, item->mapTo(&r.window, item->rect().center()));
    QTRY_COMPARE(r.in.windowStatusBar()->currentMessage(), tip);
}

void tst_Window::statusTipOnMenuHover_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("menu");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("available");

    // Qt makes no unavailable menu item current on hover, so it shows no tip.
    const auto rows = [](const char *state, bool bookOpen) {
        QTest::addRow("%s: open", state) << state << "book"
                                         << "open" << true;
        QTest::addRow("%s: save", state) << state << "book"
                                         << "save" << false;
        QTest::addRow("%s: exit", state) << state << "book"
                                         << "exit" << true;
        QTest::addRow("%s: edit mode", state) << state << "mode"
                                              << "editMode" << bookOpen;
        QTest::addRow("%s: help", state) << state << "info"
                                         << "firstInfo" << true;
        QTest::addRow("%s: about", state) << state << "info"
                                          << "secondInfo" << true;
    };
    rows("no book", false);
    rows("book open", true);
    // These two rows cover the available save command, reached once by leaving the edit mode and
    // once by typing in it.
    QTest::newRow("edit mode left: save") << "edit mode left"
                                          << "book"
                                          << "save" << true;
    QTest::newRow("typed in the mode: save") << "typed in the mode"
                                             << "book"
                                             << "save" << true;
}

void tst_Window::statusTipOnMenuHover()
{
    QFETCH(QString, state);
    QFETCH(QString, menu);
    QFETCH(QString, name);
    QFETCH(bool, available);

    Reader r;
    if (state != QLatin1String("no book"))
        QVERIFY(r.openBytes(twoEntryBook));
    if (state == QLatin1String("edit mode left")) {
        r.offerSaving();
    } else if (state == QLatin1String("typed in the mode")) {
        r.toggleMode();
        r.typeAtEnd(QStringLiteral("x"));
    }
    r.window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&r.window));
    QAction *action = actionNamed(r.in, name);
    // Confirms that the steps above produced the intended state. Otherwise a hover over an item in
    // the wrong state would be judged by the wrong rule.
    QCOMPARE(action->isEnabled(), available);

    QMenu *popup = menu == QLatin1String("book") ? r.in.bookMenu()
            : menu == QLatin1String("mode")      ? r.in.modeMenu()
                                                 : r.in.infoMenu();
    // Clicked where the pointer is, so that the menu sees it move from its
    // title down to the item; the events are delivered at once, so that the
    // menu has taken each when the call returns.
    QMenuBar *bar = r.window.menuBar();
    const QRect title = bar->actionGeometry(popup->menuAction());
    QTest::mouseClick(r.window.windowHandle(), Qt::LeftButton, {},
                      bar->mapTo(&r.window, title.center()));
    // The item's position and the popup's platform window are used below, and both need the menu
    // to be open.
    QTRY_VERIFY(popup->isVisible());
    // Created after the menu has opened, so messages caused by the title are not recorded, just
    // those from the move to the item.
    QSignalSpy messages(r.in.windowStatusBar(), &QStatusBar::messageChanged);
    // Sent to the popup, which is a window of its own, so the item's position within the menu
    // needs no conversion.
    QTest::mouseMove(popup->windowHandle(), popup->actionGeometry(action).center());
    if (available) {
        QTRY_COMPARE(r.in.windowStatusBar()->currentMessage(), action->statusTip());
    } else {
        // The current message alone would miss a tip that appeared and was cleared again, so the
        // recorded messages are searched as well.
        QVERIFY(r.in.windowStatusBar()->currentMessage() != action->statusTip());
        for (const QList<QVariant> &message : std::as_const(messages))
            QVERIFY(message.first().toString() != action->statusTip());
    }
    // An open popup holds on to mouse and keyboard input, so it is closed before the window goes
    // away and the next row starts.
    popup->close();
}

// Supplies main() with a QApplication, which widgets need. The include after it brings in the
// generated meta-object code of tst_Window, because the class is declared in a source file and not
// in a header.
QTEST_MAIN(tst_Window)
#include "tst_window.moc"
