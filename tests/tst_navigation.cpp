/*
 * Drives a BookWindow through its actions, keys, slots and entry box, and after each move compares
 * the text, entry number, history, visible buttons and save state with what is expected. Books
 * come mainly from makeBook, are written to a temporary directory shared by the tests, and are
 * opened through a file dialog that is answered in advance. The window's inner state is read and
 * set through a BookWindowInspector. The history begins with -1 and grows by one number for each
 * move forward, also across books. The setup slot has to run first, because it prepares the file
 * dialog and records a message title that a later test compares with.
 */
#include "inspector.h"
#include "testsupport.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

#include <climits>

using TestSupport::MessageBoxWatch;
using TestSupport::WatchedBox;

namespace {

// Used both to write a book and to check what is shown, so the two cannot drift apart. The line
// break belongs to the entry's text: entryText("A", 3) is "A entry 3" plus a newline. A book name
// must hold no place marker such as %2, since the second arg call would fill it.
QString entryText(const QString &book, int n)
{
    return QStringLiteral("%1 entry %2\n").arg(book).arg(n);
}

// A book whose entry k reads "<name> entry k" and has link line k.
QByteArray makeBook(const QString &name, const QStringList &linkLines)
{
    // The number of link lines sets the number of entries; an empty line still makes an entry, one
    // without links. For "A" with the lines "3" and "", the text is "A entry 0", "####", "3",
    // "####", "A entry 1", "####", an empty line, "####", each ended by a newline.
    QString text;
    for (int k = 0; k < linkLines.size(); ++k)
        text += entryText(name, k) + QStringLiteral("####\n") + linkLines.at(k)
                + QStringLiteral("\n####\n");
    // The encoding matters for link lines with digits outside ASCII, as in linkLineButtons_data.
    return text.toUtf8();
}

// Puts the current directory back however the test ends.
class CurrentDirRestorer
{
public:
    // Takes the directory at construction, so the object must be made before the first change of
    // directory.
    CurrentDirRestorer()
        : saved(QDir::currentPath())
    { }
    // Also runs when a failed QVERIFY or QCOMPARE returns early. The current directory belongs to
    // the whole process, so a changed one would reach the tests that follow.
    ~CurrentDirRestorer() { QDir::setCurrent(saved); }

private:
    QString saved;
};

} // namespace

// The entry that the history, the entry box and the text view all show.
#define VERIFY_SHOWN(in, book, n) \
    do { \
        QCOMPARE((in).shownEntry(), n); \
        QCOMPARE((in).entryBox()->value(), n); \
        QCOMPARE((in).textView()->toPlainText(), entryText(book, n)); \
    } while (false)

// Qt Test calls the private slots in the order declared, initTestCase before the others. A slot
// named with _data fills the table for the test of the same name, which then runs once per row.
// write and open are no slots, so they are not run as tests.
class tst_Navigation : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void historyWalk();
    void linkToShownEntry();
    void linkKeys_data();
    void linkKeys();
    void secondBook();
    void goBackAtEntry0_data();
    void goBackAtEntry0();
    void cancelledDialog();
    void dialogStartsInCurrentDir();
    void failedOpenAfterGood();
    void noBook_data();
    void noBook();
    void boxFollowsLongBook();
    void showEntryOutsideBook_data();
    void showEntryOutsideBook();
    void linkLineButtons_data();
    void linkLineButtons();
    void badLinkLineInEditMode();
    void userSetsEntryBox();
    void userNumberNotEntry();

private:
    QString write(const QByteArray &bytes);
    bool open(BookWindow &window, const QString &path);

    // Lives as long as the test object, so a book's file stays on disk while windows use it; the
    // directory is removed at the end.
    QTemporaryDir dir;
    // Raised before each use, so the first file is book1.txt and no two calls of write share a
    // path.
    int files = 0;
    // Title of the message for a file that cannot be loaded, recorded with its translated pieces
    // marked.
    QString fileErrorTitle;
};

QString tst_Navigation::write(const QByteArray &bytes)
{
    return TestSupport::writeFile(dir.filePath(QStringLiteral("book%1.txt").arg(++files)), bytes);
}

// The result tells whether the dialog was answered, not whether a book was loaded: it is also true
// for a file of 0 bytes. An empty path stands for a cancelled dialog.
bool tst_Navigation::open(BookWindow &window, const QString &path)
{
    BookWindowInspector in(window);
    return TestSupport::openThroughDialog(in, path);
}

// Gets the title by making loadBook fail on a missing file. If a check fails here, Qt Test skips
// the remaining tests, so none runs without the dialog setup or the title.
void tst_Navigation::initTestCase()
{
    QVERIFY(dir.isValid());
    TestSupport::useQtFileDialog(dir.path());

    // In place before the window is made, as in linkLineButtons, so that both titles are recorded
    // under the same marking.
    const TestSupport::PieceMarkingTranslator marking;
    BookWindow window;
    MessageBoxWatch watch;
    // loadBook takes no path, so the name is set in the window itself, without a dialog.
    BookWindowInspector(window).fileName() = dir.filePath(QStringLiteral("missing.txt"));
    QVERIFY(!window.loadBook());
    QCOMPARE(watch.boxes.size(), 1);
    fileErrorTitle = watch.boxes.first().title;
}

// Follows links 0 to 3 to 5 to 3 and then goes back all the way. Entry 3 comes up twice, which
// shows that the history keeps duplicates and that going back removes only the last number.
void tst_Navigation::historyWalk()
{
    BookWindow window;
    window.show();
    BookWindowInspector in(window);
    QVERIFY(open(window, write(makeBook("A", { "3", "", "", "5", "", "3" }))));
    VERIFY_SHOWN(in, "A", 0);
    QCOMPARE(in.history(), QList<int>({ -1, 0 }));
    QCOMPARE(in.visibleButtons(), QStringList({ "1" }));

    // The actions are fetched once, before the first step, so the test relies on a link's action
    // staying the same object while its target changes with the entry shown.
    struct Step
    {
        QAction *action;
        int shown;
        QList<int> history;
        QStringList buttons;
    };
    const Step steps[] = {
        { in.linkAction(0), 3, { -1, 0, 3 }, { "back", "1" } },
        { in.linkAction(0), 5, { -1, 0, 3, 5 }, { "back", "1" } },
        { in.linkAction(0), 3, { -1, 0, 3, 5, 3 }, { "back", "1" } },
        { in.backAction(), 5, { -1, 0, 3, 5 }, { "back", "1" } },
        { in.backAction(), 3, { -1, 0, 3 }, { "back", "1" } },
        { in.backAction(), 0, { -1, 0 }, { "1" } },
        // Called while its button is hidden: there is still nothing to go back to.
        { in.backAction(), 0, { -1, 0 }, { "1" } },
    };
    for (const Step &step : steps) {
        step.action->trigger();
        VERIFY_SHOWN(in, "A", step.shown);
        QCOMPARE(in.history(), step.history);
        QCOMPARE(in.visibleButtons(), step.buttons);
        QVERIFY(!in.saveAction()->isEnabled());
    }
}

// Entry 1 names itself as its first link. Following it must do nothing: no new number in the
// history and no second display of the same text.
void tst_Navigation::linkToShownEntry()
{
    BookWindow window;
    window.show();
    BookWindowInspector in(window);
    QVERIFY(open(window, write(makeBook("A", { "1", "1,2", "" }))));
    in.linkAction(0)->trigger();
    VERIFY_SHOWN(in, "A", 1);
    QCOMPARE(in.visibleButtons(), QStringList({ "back", "1", "2" }));

    // Saving is switched on by hand because a completed display would switch it off again.
    // Together with the count of text changes this reveals a needless display even though the text
    // would look the same.
    in.saveAction()->setEnabled(true);
    QSignalSpy textChanges(in.textView(), &QTextEdit::textChanged);
    in.linkAction(0)->trigger();
    QCOMPARE(textChanges.size(), 0);
    QCOMPARE(in.history(), QList<int>({ -1, 0, 1 }));
    QCOMPARE(in.visibleButtons(), QStringList({ "back", "1", "2" }));
    QVERIFY(in.saveAction()->isEnabled());
}

// linksBefore holds link positions counted from 0, followed one after another from entry 0; the
// keys count from 1. The row "4 at entry 2" follows link 0 to entry 1 and link 1 to entry 2, then
// presses 4 for the link to entry 4.
void tst_Navigation::linkKeys_data()
{
    QTest::addColumn<QList<int>>("linksBefore");
    QTest::addColumn<int>("key");
    QTest::addColumn<QList<int>>("history");

    // Entry 0 offers links 1 and 3, entry 1 link 2, entry 2 link 4.
    QTest::newRow("1 at entry 0") << QList<int>() << int(Qt::Key_1) << QList<int> { -1, 0, 1 };
    // Entry 0 leaves its second place empty, so the key must leave the history unchanged.
    QTest::newRow("2 hidden at entry 0") << QList<int>() << int(Qt::Key_2) << QList<int> { -1, 0 };
    QTest::newRow("3 at entry 0") << QList<int>() << int(Qt::Key_3) << QList<int> { -1, 0, 3 };
    QTest::newRow("4 hidden at entry 0") << QList<int>() << int(Qt::Key_4) << QList<int> { -1, 0 };
    QTest::newRow("Backspace hidden at entry 0")
            << QList<int>() << int(Qt::Key_Backspace) << QList<int> { -1, 0 };
    QTest::newRow("1 hidden at entry 1")
            << QList<int> { 0 } << int(Qt::Key_1) << QList<int> { -1, 0, 1 };
    QTest::newRow("2 at entry 1") << QList<int> { 0 } << int(Qt::Key_2)
                                  << QList<int> { -1, 0, 1, 2 };
    QTest::newRow("4 at entry 2") << QList<int> { 0, 1 } << int(Qt::Key_4)
                                  << QList<int> { -1, 0, 1, 2, 4 };
    QTest::newRow("Backspace at entry 2")
            << QList<int> { 0, 1 } << int(Qt::Key_Backspace) << QList<int> { -1, 0, 1 };
}

// Opens the same book in two windows, brings both to the same entry, then uses a key in one and a
// mouse click on the matching button in the other. Both must end in the same state, also where the
// button is hidden and neither may have an effect.
void tst_Navigation::linkKeys()
{
    QFETCH(QList<int>, linksBefore);
    QFETCH(int, key);
    QFETCH(QList<int>, history);

    const QString path = write(makeBook("A", { "1,,3", ",2", ",,,4", "", "" }));
    BookWindow byKey;
    BookWindow byButton;
    BookWindowInspector keyed(byKey);
    BookWindowInspector buttoned(byButton);
    byButton.show();
    byKey.show();
    QVERIFY(open(byKey, path));
    QVERIFY(open(byButton, path));
    for (int link : linksBefore) {
        keyed.linkAction(link)->trigger();
        buttoned.linkAction(link)->trigger();
    }

    // The key goes to whichever widget has the focus, so the window has to be active before it is
    // sent.
    byKey.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&byKey));
    // As a real key press arrives: at the window, for its focused widget.
    QTest::keyClick(byKey.windowHandle(), Qt::Key(key));
    // The codes of the digit keys follow one another: Key_3 minus Key_1 is 2, the position of the
    // third link.
    QAction *const action = key == Qt::Key_Backspace ? buttoned.backAction()
                                                     : buttoned.linkAction(key - Qt::Key_1);
    QWidget *const button = buttoned.navigationBar()->widgetForAction(action);
    QVERIFY(button);
    QTest::mouseClick(button, Qt::LeftButton);

    QCOMPARE(keyed.history(), history);
    QCOMPARE(buttoned.history(), history);
    QCOMPARE(keyed.textView()->toPlainText(), buttoned.textView()->toPlainText());
    QCOMPARE(keyed.visibleButtons(), buttoned.visibleButtons());
    QCOMPARE(keyed.entryBox()->value(), buttoned.entryBox()->value());
}

// Opening a book adds its entry 0 to the history instead of clearing it. At that 0 the back button
// is hidden although the first book's numbers lie below it, so the user cannot walk back into a
// book that is no longer open.
void tst_Navigation::secondBook()
{
    BookWindow window;
    window.show();
    BookWindowInspector in(window);
    QVERIFY(open(window, write(makeBook("A", { "5", "", "", "", "", "" }))));
    in.linkAction(0)->trigger();
    VERIFY_SHOWN(in, "A", 5);

    QVERIFY(open(window, write(makeBook("B", { "1", "2", "" }))));
    VERIFY_SHOWN(in, "B", 0);
    QCOMPARE(in.history(), QList<int>({ -1, 0, 5, 0 }));
    QCOMPARE(in.visibleButtons(), QStringList({ "1" }));
    QVERIFY(in.editModeAction()->isEnabled());

    in.linkAction(0)->trigger();
    in.linkAction(0)->trigger();
    VERIFY_SHOWN(in, "B", 2);
    QCOMPARE(in.history(), QList<int>({ -1, 0, 5, 0, 1, 2 }));
    in.backAction()->trigger();
    VERIFY_SHOWN(in, "B", 1);
    in.backAction()->trigger();
    VERIFY_SHOWN(in, "B", 0);
    QCOMPARE(in.history(), QList<int>({ -1, 0, 5, 0 }));
    QCOMPARE(in.visibleButtons(), QStringList({ "1" }));
}

// In both rows the number below the last 0 comes from the first book. The 7 in the second row is
// no entry of the second book, which has only entries 0 to 2.
void tst_Navigation::goBackAtEntry0_data()
{
    QTest::addColumn<QList<int>>("linksInA");
    QTest::addColumn<QList<int>>("history");

    QTest::newRow("new book opened at entry 0") << QList<int>() << QList<int> { -1, 0, 0 };
    QTest::newRow("earlier book's entry beyond this book")
            << QList<int> { 0 } << QList<int> { -1, 0, 7, 0 };
}

void tst_Navigation::goBackAtEntry0()
{
    QFETCH(QList<int>, linksInA);
    QFETCH(QList<int>, history);

    BookWindow window;
    window.show();
    BookWindowInspector in(window);
    QVERIFY(open(window, write(makeBook("A", { "7", "", "", "", "", "", "", "", "" }))));
    for (int link : linksInA)
        in.linkAction(link)->trigger();
    QVERIFY(open(window, write(makeBook("B", { "1", "", "" }))));
    VERIFY_SHOWN(in, "B", 0);
    QCOMPARE(in.history(), history);
    QCOMPARE(in.visibleButtons(), QStringList({ "1" }));

    // The back button is hidden here; the slot is called as the meta-object
    // would call it.
    QVERIFY(QMetaObject::invokeMethod(&window, "goBack"));
    VERIFY_SHOWN(in, "B", 0);
    // Only the first number is compared, so the test leaves open what becomes of the ones between
    // it and the end.
    QCOMPARE(in.history().first(), -1);
    QCOMPARE(in.visibleButtons(), QStringList({ "1" }));
    // One step to entry 1 and one back prove that the history still works after the call.
    in.linkAction(0)->trigger();
    in.backAction()->trigger();
    VERIFY_SHOWN(in, "B", 0);
}

// Cancelling must leave the open book untouched: name, entry, history, buttons and entry count.
// The test moves to entry 1 first, because a reload would show entry 0.
void tst_Navigation::cancelledDialog()
{
    BookWindow window;
    window.show();
    BookWindowInspector in(window);
    const QString path = write(makeBook("A", { "1", "" }));
    QVERIFY(open(window, path));
    in.linkAction(0)->trigger();

    QVERIFY(open(window, QString()));
    // The window keeps the name with the platform's separators, while the path was built with
    // forward slashes.
    QCOMPARE(in.fileName(), QDir::toNativeSeparators(path));
    VERIFY_SHOWN(in, "A", 1);
    QCOMPARE(in.history(), QList<int>({ -1, 0, 1 }));
    QCOMPARE(in.visibleButtons(), QStringList({ "back" }));
    QCOMPARE(in.entryCount(), 2);
    QVERIFY(in.editModeAction()->isEnabled());
}

void tst_Navigation::dialogStartsInCurrentDir()
{
    const CurrentDirRestorer restorer;
    const QString first = dir.filePath(QStringLiteral("first"));
    const QString second = dir.filePath(QStringLiteral("second"));
    QVERIFY(QDir().mkpath(first));
    QVERIFY(QDir().mkpath(second));
    // The book lies in another directory than the current one, so the check can tell a dialog that
    // starts in the current directory from one that starts beside the book.
    const QString path
            = TestSupport::writeFile(second + QStringLiteral("/b.txt"), makeBook("A", { "" }));
    BookWindow window;
    window.show();
    BookWindowInspector in(window);

    QVERIFY(QDir::setCurrent(first));
    // Prepared before the action is triggered, since the dialog has come and gone by the time
    // trigger returns.
    auto dialog = TestSupport::answerNextFileDialog(path);
    in.openAction()->trigger();
    QVERIFY(dialog->shown);
    // Canonical paths make two spellings of one directory equal, for example when the temporary
    // path runs through a symbolic link.
    QCOMPARE(QFileInfo(dialog->directory).canonicalFilePath(),
             QFileInfo(QDir::currentPath()).canonicalFilePath());
    QCOMPARE(in.fileName(), QDir::toNativeSeparators(path));

    // Read afresh each time, not kept from the last pick.
    QVERIFY(QDir::setCurrent(first + QStringLiteral("/..")));
    // This time the dialog is cancelled; only the directory it starts in matters. The parent of
    // "first" is the temporary directory itself.
    dialog = TestSupport::answerNextFileDialog(QString());
    in.openAction()->trigger();
    QVERIFY(dialog->shown);
    QCOMPARE(QFileInfo(dialog->directory).canonicalFilePath(),
             QFileInfo(dir.path()).canonicalFilePath());
}

// A failed open keeps the earlier book readable, with its links and history working, but disables
// edit mode. The next good open enables it again and continues the same history.
void tst_Navigation::failedOpenAfterGood()
{
    BookWindow window;
    window.show();
    BookWindowInspector in(window);
    QVERIFY(open(window, write(makeBook("A", { "1,2", "", "" }))));
    in.linkAction(0)->trigger();

    {
        // The inner block ends the watch before the later opens, so it counts the messages of this
        // one open alone.
        MessageBoxWatch watch;
        QVERIFY(open(window, write(QByteArray())));
        QCOMPARE(watch.boxes.size(), 1);
    }
    QVERIFY(!in.editModeAction()->isEnabled());
    VERIFY_SHOWN(in, "A", 1);
    in.backAction()->trigger();
    VERIFY_SHOWN(in, "A", 0);
    in.linkAction(1)->trigger();
    VERIFY_SHOWN(in, "A", 2);
    // Going back removed the 1 before the second link added the 2.
    QCOMPARE(in.history(), QList<int>({ -1, 0, 2 }));

    QVERIFY(open(window, write(makeBook("B", { "" }))));
    VERIFY_SHOWN(in, "B", 0);
    QCOMPARE(in.history(), QList<int>({ -1, 0, 2, 0 }));
    QVERIFY(in.editModeAction()->isEnabled());
}

// A file of 0 bytes is reported with one message; a file with text but no marker gives none.
// Neither leaves a book open.
void tst_Navigation::noBook_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("messages");

    QTest::newRow("0 bytes") << QByteArray() << 1;
    QTest::newRow("no entry") << QByteArray("no marker here\n") << 0;
}

void tst_Navigation::noBook()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, messages);

    BookWindow window;
    window.show();
    BookWindowInspector in(window);
    // The text before any book is opened is recorded, not assumed, and must still be there at the
    // end.
    const QString startText = in.textView()->toPlainText();
    // Going back must also hold at the -1 when no book has ever been opened; the same call is
    // repeated after the failed open.
    window.goBack();
    QCOMPARE(in.history(), QList<int>({ -1 }));

    MessageBoxWatch watch;
    QVERIFY(open(window, write(bytes)));
    QCOMPARE(watch.boxes.size(), messages);
    QCOMPARE(in.fileName(), QString());
    QVERIFY(!in.editModeAction()->isEnabled());
    QCOMPARE(in.entryTexts(), nullptr);

    // Nothing to go back to, and no entry to show.
    window.goBack();
    window.showEntry(1);
    window.showEntry(0);
    QCOMPARE(in.history(), QList<int>({ -1 }));
    QCOMPARE(in.textView()->toPlainText(), startText);
    QCOMPARE(in.visibleButtons(), QStringList());
    QVERIFY(!in.entryBoxAction()->isVisible());
}

// Moves between entry numbers of one, two and three digits, forward and back, so that a box whose
// value or range lags behind the display is noticed. The links lead from 0 to 99, 100 and 149,
// from 149 to 100 and from 100 to 99.
void tst_Navigation::boxFollowsLongBook()
{
    QStringList lines;
    for (int k = 0; k < 150; ++k)
        lines << QString();
    lines[0] = QStringLiteral("99,100,149");
    lines[100] = QStringLiteral("99");
    lines[149] = QStringLiteral("100");
    BookWindow window;
    window.show();
    BookWindowInspector in(window);
    QVERIFY(open(window, write(makeBook("A", lines))));
    QCOMPARE(in.entryBox()->minimum(), -1);
    QCOMPARE(in.entryBox()->maximum(), 149);

    struct Step
    {
        QAction *action;
        int shown;
    };
    const Step steps[] = {
        { in.linkAction(2), 149 }, { in.linkAction(0), 100 }, { in.linkAction(0), 99 },
        { in.backAction(), 100 },  { in.backAction(), 149 },  { in.backAction(), 0 },
        { in.linkAction(1), 100 }, { in.linkAction(0), 99 },  { in.backAction(), 100 },
    };
    for (const Step &step : steps) {
        step.action->trigger();
        VERIFY_SHOWN(in, "A", step.shown);
    }
    // The last three steps went 0 to 100 to 99 and back to 100, so only that 100 is left above the
    // 0.
    QCOMPARE(in.history(), QList<int>({ -1, 0, 100 }));

    // A shorter book must narrow the box's range to its last entry, 2, and show 0, although the
    // box stood at 100 before.
    QVERIFY(open(window, write(makeBook("B", { "1", "", "" }))));
    QCOMPARE(in.entryBox()->minimum(), -1);
    QCOMPARE(in.entryBox()->maximum(), 2);
    VERIFY_SHOWN(in, "B", 0);
}

// The book has entries 0 to 2, so 3 is the first number past its end. The extreme int values catch
// a range check whose arithmetic overflows.
void tst_Navigation::showEntryOutsideBook_data()
{
    QTest::addColumn<int>("n");

    QTest::newRow("-1") << -1;
    QTest::newRow("-2") << -2;
    QTest::newRow("entry count") << 3;
    QTest::newRow("beyond") << 4;
    QTest::newRow("int maximum") << INT_MAX;
    QTest::newRow("int minimum") << INT_MIN;
}

// A number outside the book must change nothing at all: not the text, history, buttons or links,
// nor the save state that was switched on by hand.
void tst_Navigation::showEntryOutsideBook()
{
    QFETCH(int, n);

    BookWindow window;
    window.show();
    BookWindowInspector in(window);
    QVERIFY(open(window, write(makeBook("A", { "1", "2", "" }))));
    in.linkAction(0)->trigger();
    in.saveAction()->setEnabled(true);
    QSignalSpy textChanges(in.textView(), &QTextEdit::textChanged);

    window.showEntry(n);
    VERIFY_SHOWN(in, "A", 1);
    QCOMPARE(in.history(), QList<int>({ -1, 0, 1 }));
    QCOMPARE(in.visibleButtons(), QStringList({ "back", "1" }));
    QCOMPARE(in.links(), QList<int>({ 2, 0, 0, 0 }));
    QVERIFY(in.saveAction()->isEnabled());
    QCOMPARE(textChanges.size(), 0);
}

// A number's place in the line picks its button, and a place without a usable target has no
// button. The links column holds the numbers as read, which can differ from what the buttons
// offer. In a bad line the numbers read before the fault stay, but all buttons are hidden, even
// the back button.
void tst_Navigation::linkLineButtons_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("buttons");
    QTest::addColumn<QList<int>>("links");
    QTest::addColumn<bool>("bad");

    // Entry 1 of a ten-entry book holds the line.
    QTest::newRow("empty") << QString() << QStringList { "back" } << QList<int> { 0, 0, 0, 0 }
                           << false;
    QTest::newRow("two links") << QStringLiteral("2,3") << QStringList { "back", "1", "2" }
                               << QList<int> { 2, 3, 0, 0 } << false;
    QTest::newRow("leading separator") << QStringLiteral(",2") << QStringList { "back", "2" }
                                       << QList<int> { 0, 2, 0, 0 } << false;
    QTest::newRow("two separators") << QStringLiteral("2,,3") << QStringList { "back", "1", "3" }
                                    << QList<int> { 2, 0, 3, 0 } << false;
    QTest::newRow("trailing separator") << QStringLiteral("2,") << QStringList { "back", "1" }
                                        << QList<int> { 2, 0, 0, 0 } << false;
    QTest::newRow("separators only") << QStringLiteral(",,,") << QStringList { "back" }
                                     << QList<int> { 0, 0, 0, 0 } << false;
    // Zero means no link, however many digits it is written with, so a link line cannot lead to
    // entry 0.
    QTest::newRow("zeros") << QStringLiteral("0,00") << QStringList { "back" }
                           << QList<int> { 0, 0, 0, 0 } << false;
    QTest::newRow("leading zeros") << QStringLiteral("007") << QStringList { "back", "1" }
                                   << QList<int> { 7, 0, 0, 0 } << false;
    // The button is still offered; linkToShownEntry covers what happens when it is used.
    QTest::newRow("link to itself") << QStringLiteral("1") << QStringList { "back", "1" }
                                    << QList<int> { 1, 0, 0, 0 } << false;
    // There are four places for links; the 6 and the 7 are dropped without a message.
    QTest::newRow("more than four numbers")
            << QStringLiteral("2,3,4,5,6,7") << QStringList { "back", "1", "2", "3", "4" }
            << QList<int> { 2, 3, 4, 5 } << false;
    QTest::newRow("last entry") << QStringLiteral(",,,9") << QStringList { "back", "4" }
                                << QList<int> { 0, 0, 0, 9 } << false;
    // Ten entries are numbered 0 to 9. The 10 is kept among the links but gets no button, and the
    // 2 after it still works.
    QTest::newRow("beyond the book") << QStringLiteral("10,2") << QStringList { "back", "2" }
                                     << QList<int> { 10, 2, 0, 0 } << false;
    // The number does not fit an int and is held at INT_MAX instead of wrapping round to something
    // that might be an entry. Being beyond the book, it gets no button.
    QTest::newRow("huge") << QStringLiteral("99999999999999999999,,9")
                          << QStringList { "back", "3" } << QList<int> { INT_MAX, 0, 9, 0 }
                          << false;
    // Decimal digits of other scripts count by their value, here 3.
    QTest::newRow("Persian digit") << QStringLiteral("۳") << QStringList { "back", "1" }
                                   << QList<int> { 3, 0, 0, 0 } << false;
    QTest::newRow("Arabic-Indic digit") << QStringLiteral(",٣") << QStringList { "back", "2" }
                                        << QList<int> { 0, 3, 0, 0 } << false;
    // Reading stops at the space, so the 2 is kept and the 3 never stored.
    QTest::newRow("space after separator")
            << QStringLiteral("2, 3") << QStringList() << QList<int> { 2, 0, 0, 0 } << true;
    QTest::newRow("space before separator")
            << QStringLiteral("2 ,3") << QStringList() << QList<int> { 2, 0, 0, 0 } << true;
    QTest::newRow("letter") << QStringLiteral("x") << QStringList() << QList<int> { 0, 0, 0, 0 }
                            << true;
    QTest::newRow("sign") << QStringLiteral("+2") << QStringList() << QList<int> { 0, 0, 0, 0 }
                          << true;
    // Has a digit value in Unicode but is no decimal digit, so it is a fault like a letter.
    QTest::newRow("superscript two")
            << QStringLiteral("\u00b2") << QStringList() << QList<int> { 0, 0, 0, 0 } << true;
}

// Entry 0 links to entry 1, which holds the line under test, so the line is evaluated by an
// ordinary move. The message watch starts only after the book is open and thus sees that move
// alone.
void tst_Navigation::linkLineButtons()
{
    QFETCH(QString, line);
    QFETCH(QStringList, buttons);
    QFETCH(QList<int>, links);
    QFETCH(bool, bad);

    QStringList lines { "1" };
    for (int k = 1; k < 10; ++k)
        lines << QString();
    lines[1] = line;
    const TestSupport::PieceMarkingTranslator marking;
    BookWindow window;
    window.show();
    BookWindowInspector in(window);
    QVERIFY(open(window, write(makeBook("A", lines))));
    QCOMPARE(in.visibleButtons(), QStringList({ "1" }));
    in.saveAction()->setEnabled(true);

    MessageBoxWatch watch;
    in.linkAction(0)->trigger();
    VERIFY_SHOWN(in, "A", 1);
    QCOMPARE(in.history(), QList<int>({ -1, 0, 1 }));
    QCOMPARE(in.visibleButtons(), buttons);
    QCOMPARE(in.links(), links);
    // The links sit just before the entry count: nothing may be written past them.
    QCOMPARE(in.entryCount(), 10);
    // A completed display withdraws saving; a reported one leaves it as it was.
    QCOMPARE(in.saveAction()->isEnabled(), bad);

    // A good line must give no message; what follows describes the one message for a bad line.
    if (!bad) {
        QVERIFY(watch.boxes.isEmpty());
        return;
    }
    QCOMPARE(watch.boxes.size(), 1);
    const WatchedBox &box = watch.boxes.first();
    // Counts the translated pieces instead of comparing wording: one in the title, three in the
    // text. The title must also differ from the one for a file error.
    QCOMPARE(TestSupport::markedPieces(box.title), 1);
    QVERIFY(box.title != fileErrorTitle);
    QCOMPARE(TestSupport::markedPieces(box.text), 3);
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(box.parent, &window);
    QCOMPARE(box.buttons, QList<QMessageBox::StandardButton>({ QMessageBox::Close }));
    QCOMPARE(box.defaultButton, QMessageBox::NoButton);
}

// Entry 1 has a bad link line, which hides all the buttons. The test shows that the entry's text
// still appears and that the entry box remains as a way out.
void tst_Navigation::badLinkLineInEditMode()
{
    BookWindow window;
    window.show();
    BookWindowInspector in(window);
    QVERIFY(open(window, write(makeBook("A", { "1", "2 x", "" }))));
    in.editModeAction()->setChecked(true);
    QVERIFY(!in.saveAction()->isEnabled());

    {
        MessageBoxWatch watch;
        in.linkAction(0)->trigger();
        QCOMPARE(watch.boxes.size(), 1);
    }
    VERIFY_SHOWN(in, "A", 1);
    QCOMPARE(in.visibleButtons(), QStringList());
    // Showing the text in edit mode stored it, and nothing withdrew saving.
    QVERIFY(in.saveAction()->isEnabled());

    // A number set in the box is the way on.
    in.entryBox()->setValue(0);
    VERIFY_SHOWN(in, "A", 0);
    // Setting the box counts as a move forward: 0 is added after the 1, although 0 was the entry
    // before it.
    QCOMPARE(in.history(), QList<int>({ -1, 0, 1, 0 }));
    QCOMPARE(in.visibleButtons(), QStringList({ "1" }));
    // The good link line of entry 0 lets the display complete, which withdraws saving again.
    QVERIFY(!in.saveAction()->isEnabled());
}

// In edit mode the entry box is visible, and a number set there moves to that entry and joins the
// history just as a link does.
void tst_Navigation::userSetsEntryBox()
{
    BookWindow window;
    window.show();
    BookWindowInspector in(window);
    QVERIFY(open(window, write(makeBook("A", { "1", "4", "3,4", "", "" }))));
    in.editModeAction()->setChecked(true);
    QVERIFY(in.entryBoxAction()->isVisible());
    QCOMPARE(in.history(), QList<int>({ -1, 0 }));

    // The test's setValue is a change from outside the program, as the user's.
    in.entryBox()->setValue(2);
    VERIFY_SHOWN(in, "A", 2);
    QCOMPARE(in.history(), QList<int>({ -1, 0, 2 }));
    QCOMPARE(in.visibleButtons(), QStringList({ "back", "1", "2" }));
    QVERIFY(!in.saveAction()->isEnabled());

    // Typed into the box, a digit is a number, not the key of the link shown
    // under it (link 1 here leads to entry 3).
    in.entryBox()->selectAll();
    QTest::keyClicks(in.entryBox(), QStringLiteral("1"));
    VERIFY_SHOWN(in, "A", 1);
    QCOMPARE(in.history(), QList<int>({ -1, 0, 2, 1 }));
    QCOMPARE(in.visibleButtons(), QStringList({ "back", "1" }));

    // Going back makes the window itself set the box to 2. That change must not be taken for the
    // user's, or another 2 would be added to the history.
    in.backAction()->trigger();
    VERIFY_SHOWN(in, "A", 2);
    QCOMPARE(in.history(), QList<int>({ -1, 0, 2 }));
}

// The box's range starts at -1, so a user can choose a number that names no entry. The window must
// refuse it without touching the history, buttons or text.
void tst_Navigation::userNumberNotEntry()
{
    BookWindow window;
    window.show();
    BookWindowInspector in(window);
    QVERIFY(open(window, write(makeBook("A", { "1", "", "", "", "" }))));
    in.editModeAction()->setChecked(true);
    in.entryBox()->setValue(3);
    // Edit mode is left on while the second book opens, so the box must stay visible and return
    // from 3 to 0.
    QVERIFY(open(window, write(makeBook("B", { "1", "" }))));
    VERIFY_SHOWN(in, "B", 0);
    QVERIFY(in.entryBoxAction()->isVisible());
    QCOMPARE(in.entryBox()->minimum(), -1);
    // A copy, so that the comparison after the refused number is made with the state before it.
    const QList<int> history = in.history();
    QCOMPARE(history, QList<int>({ -1, 0, 3, 0 }));

    QSignalSpy textChanges(in.textView(), &QTextEdit::textChanged);
    in.entryBox()->setValue(-1);
    QCOMPARE(in.history(), history);
    // The box goes back to the entry shown, so that it keeps naming it.
    VERIFY_SHOWN(in, "B", 0);
    QCOMPARE(in.visibleButtons(), QStringList({ "1" }));
    QCOMPARE(textChanges.size(), 0);
}

// Supplies a main with a QApplication, which the widgets need. The moc output is included below
// because the class with Q_OBJECT is declared in a source file, not in a header.
QTEST_MAIN(tst_Navigation)
#include "tst_navigation.moc"
