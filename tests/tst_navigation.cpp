/*
 * Opens generated books in a Reader, moves through them by links, keys, the back action and the
 * entry box, and checks where the reader ends up. Every generated text names its book and entry,
 * so VERIFY_SHOWN can tell whether history, box and view agree on the same one. The history starts
 * with -1 and ends with the entry shown; moving on appends to it, going back removes its end, and
 * opening another book continues it. initTestCase() runs before the others and records the title
 * of file messages, which the link line test must not meet.
 */
#include "inspector.h"
#include "testsupport.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTextEdit>
#include <QtTest>

#include <climits>

using TestSupport::ModalAnswerer;
using TestSupport::Reader;
using TestSupport::SeenModal;

namespace {

// Both the generated books and VERIFY_SHOWN take the text from here, so what is written and what
// is expected cannot drift apart.
QString entryText(const QString &book, int n)
{
    return QStringLiteral("%1 entry %2\n").arg(book).arg(n);
}

// A book whose entry k reads "<name> entry k" and has link line k.
QByteArray makeBook(const QString &name, const QStringList &linkLines)
{
    QString text;
    // The number of link lines sets the number of entries, and an empty string makes an entry
    // without links. "A" with { "1", "" } gives "A entry 0", a marker, "1", a marker, "A entry 1",
    // a marker, a blank line and a marker.
    for (int k = 0; k < linkLines.size(); ++k)
        text += entryText(name, k) + QStringLiteral("####\n") + linkLines.at(k)
                + QStringLiteral("\n####\n");
    return text.toUtf8();
}

// Puts the current directory back however the test ends.
class CurrentDirRestorer
{
public:
    // Remembers the directory at construction, so the object must be created before the first
    // setCurrent() and live in a named variable until the test ends. A failed QCOMPARE returns
    // from the test, and the destructor still runs.
    CurrentDirRestorer()
        : saved(QDir::currentPath())
    { }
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
    TestSupport::ScratchFolder dir;
    // Lets the link line test check that a bad link line is reported under another title than an
    // unusable file.
    QString fileErrorTitle;
};

void tst_Navigation::initTestCase()
{
    QVERIFY(dir.isValid());
    TestSupport::useQtFileDialog(dir.path());

    // The title is recorded in its marked form, so the later comparison is made with a marking
    // translator alive too.
    const TestSupport::PieceMarkingTranslator marking;
    Reader r;
    ModalAnswerer boxes(QMessageBox::staticMetaObject);
    QVERIFY(!r.load(dir.filePath(QStringLiteral("missing.txt"))));
    const QList<SeenModal> seen = boxes.seen();
    QCOMPARE(seen.size(), 1);
    fileErrorTitle = seen.first().title;
}

void tst_Navigation::historyWalk()
{
    Reader r;
    // Entry 0 leads to 3, 3 to 5, and 5 back to 3, so an entry can be visited twice.
    QVERIFY(r.openBytes(makeBook("A", { "3", "", "", "5", "", "3" })));
    // The macro uses QCOMPARE, which returns from the enclosing function on failure; it therefore
    // belongs directly in a test body, not in a helper whose caller would carry on.
    VERIFY_SHOWN(r.in, "A", 0);
    QCOMPARE(r.in.history(), QList<int>({ -1, 0 }));
    QCOMPARE(r.in.visibleButtons(), QStringList({ "1" }));

    // One action and the complete state expected after it. The steps build on each other, so their
    // order matters.
    struct Step
    {
        QAction *action;
        int shown;
        QList<int> history;
        QStringList buttons;
    };
    // The first link action is the same object in three steps but leads to 3, 5 and 3, since its
    // target is that of the entry shown. Each step back then drops the last history item, until 0
    // is shown and the back button goes.
    const Step steps[] = {
        { r.in.linkAction(0), 3, { -1, 0, 3 }, { "back", "1" } },
        { r.in.linkAction(0), 5, { -1, 0, 3, 5 }, { "back", "1" } },
        { r.in.linkAction(0), 3, { -1, 0, 3, 5, 3 }, { "back", "1" } },
        { r.in.backAction(), 5, { -1, 0, 3, 5 }, { "back", "1" } },
        { r.in.backAction(), 3, { -1, 0, 3 }, { "back", "1" } },
        { r.in.backAction(), 0, { -1, 0 }, { "1" } },
        // Called while its button is hidden: there is still nothing to go back to.
        { r.in.backAction(), 0, { -1, 0 }, { "1" } },
    };
    for (const Step &step : steps) {
        step.action->trigger();
        VERIFY_SHOWN(r.in, "A", step.shown);
        QCOMPARE(r.in.history(), step.history);
        QCOMPARE(r.in.visibleButtons(), step.buttons);
        QVERIFY(!r.in.saveAction()->isEnabled());
    }
}

void tst_Navigation::linkToShownEntry()
{
    Reader r;
    // Entry 1 offers a link to itself next to one to entry 2.
    QVERIFY(r.openBytes(makeBook("A", { "1", "1,2", "" })));
    r.in.linkAction(0)->trigger();
    VERIFY_SHOWN(r.in, "A", 1);
    QCOMPARE(r.in.visibleButtons(), QStringList({ "back", "1", "2" }));

    r.in.saveAction()->setEnabled(true);
    // Created after entry 1 is on show, so it counts only what the link to itself causes. That
    // link must do nothing: no new text, no history item, and saving stays available.
    QSignalSpy textChanges(r.in.textView(), &QTextEdit::textChanged);
    r.in.linkAction(0)->trigger();
    QCOMPARE(textChanges.size(), 0);
    QCOMPARE(r.in.history(), QList<int>({ -1, 0, 1 }));
    QCOMPARE(r.in.visibleButtons(), QStringList({ "back", "1", "2" }));
    QVERIFY(r.in.saveAction()->isEnabled());
}

// linksBefore holds link actions, counted from 0, that lead from entry 0 to the starting entry: {
// 0, 1 } takes link 1 to entry 1, then link 2 to entry 2. history is the list expected after the
// key.
void tst_Navigation::linkKeys_data()
{
    QTest::addColumn<QList<int>>("linksBefore");
    QTest::addColumn<int>("key");
    QTest::addColumn<QList<int>>("history");

    // Entry 0 offers links 1 and 3, entry 1 link 2, entry 2 link 4.
    QTest::newRow("1 at entry 0") << QList<int>() << int(Qt::Key_1) << QList<int> { -1, 0, 1 };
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

// Walks two readers through the same file, one by key and one by mouse, and expects them to end
// alike. A key whose button is hidden must do as little as a click on that button.
void tst_Navigation::linkKeys()
{
    QFETCH(QList<int>, linksBefore);
    QFETCH(int, key);
    QFETCH(QList<int>, history);

    const QString path = dir.write(makeBook("A", { "1,,3", ",2", ",,,4", "", "" }));
    Reader byKey;
    Reader byButton;
    QVERIFY(byKey.open(path));
    QVERIFY(byButton.open(path));
    for (int link : linksBefore) {
        byKey.in.linkAction(link)->trigger();
        byButton.in.linkAction(link)->trigger();
    }

    byKey.window.activateWindow();
    // Keys act in the active window only, and activation may come some time after it is asked for.
    QVERIFY(QTest::qWaitForWindowActive(&byKey.window));
    // As a real key press arrives: at the window, for its focused widget.
    QTest::keyClick(byKey.window.windowHandle(), Qt::Key(key));
    // Qt::Key_1 to Qt::Key_4 are consecutive, so the difference is the action's index: Key_3 gives
    // 2.
    QAction *const action = key == Qt::Key_Backspace ? byButton.in.backAction()
                                                     : byButton.in.linkAction(key - Qt::Key_1);
    // The tool bar has a button for the action even while it is hidden, so the rows with hidden
    // keys find one as well.
    QWidget *const button = byButton.in.navigationBar()->widgetForAction(action);
    QVERIFY(button);
    QTest::mouseClick(button, Qt::LeftButton);

    QCOMPARE(byKey.in.history(), history);
    QCOMPARE(byButton.in.history(), history);
    QCOMPARE(byKey.in.textView()->toPlainText(), byButton.in.textView()->toPlainText());
    QCOMPARE(byKey.in.visibleButtons(), byButton.in.visibleButtons());
    QCOMPARE(byKey.in.entryBox()->value(), byButton.in.entryBox()->value());
}

void tst_Navigation::secondBook()
{
    Reader r;
    // Entry 5 does not exist in the second book of three entries, so anything that carried the old
    // position over would be noticed.
    QVERIFY(r.openBytes(makeBook("A", { "5", "", "", "", "", "" })));
    r.in.linkAction(0)->trigger();
    VERIFY_SHOWN(r.in, "A", 5);

    QVERIFY(r.openBytes(makeBook("B", { "1", "2", "" })));
    VERIFY_SHOWN(r.in, "B", 0);
    // The first book's items 0 and 5 stay in the list, and the new book adds its own 0. There is
    // still no back button, because entry 0 is shown.
    QCOMPARE(r.in.history(), QList<int>({ -1, 0, 5, 0 }));
    QCOMPARE(r.in.visibleButtons(), QStringList({ "1" }));
    QVERIFY(r.in.editModeAction()->isEnabled());

    r.in.linkAction(0)->trigger();
    r.in.linkAction(0)->trigger();
    VERIFY_SHOWN(r.in, "B", 2);
    QCOMPARE(r.in.history(), QList<int>({ -1, 0, 5, 0, 1, 2 }));
    r.in.backAction()->trigger();
    VERIFY_SHOWN(r.in, "B", 1);
    // Back at entry 0 the way ends, although older items are still in the history; they belong to
    // the first book.
    r.in.backAction()->trigger();
    VERIFY_SHOWN(r.in, "B", 0);
    QCOMPARE(r.in.history(), QList<int>({ -1, 0, 5, 0 }));
    QCOMPARE(r.in.visibleButtons(), QStringList({ "1" }));
}

void tst_Navigation::goBackAtEntry0_data()
{
    QTest::addColumn<QList<int>>("linksInA");
    QTest::addColumn<QList<int>>("history");

    // Both histories have an item before the last 0 that came from the first book. In the second
    // row it is 7, which is no entry of a book with three entries.
    QTest::newRow("new book opened at entry 0") << QList<int>() << QList<int> { -1, 0, 0 };
    QTest::newRow("earlier book's entry beyond this book")
            << QList<int> { 0 } << QList<int> { -1, 0, 7, 0 };
}

void tst_Navigation::goBackAtEntry0()
{
    QFETCH(QList<int>, linksInA);
    QFETCH(QList<int>, history);

    Reader r;
    // Nine entries, so link 7 is valid in this book.
    QVERIFY(r.openBytes(makeBook("A", { "7", "", "", "", "", "", "", "", "" })));
    for (int link : linksInA)
        r.in.linkAction(link)->trigger();
    QVERIFY(r.openBytes(makeBook("B", { "1", "", "" })));
    VERIFY_SHOWN(r.in, "B", 0);
    QCOMPARE(r.in.history(), history);
    QCOMPARE(r.in.visibleButtons(), QStringList({ "1" }));

    // The back button is hidden here; the slot is called as the meta-object
    // would call it.
    QVERIFY(QMetaObject::invokeMethod(&r.window, "goBack"));
    VERIFY_SHOWN(r.in, "B", 0);
    // Only the leading -1 is checked, not the whole list; what matters is that the slot leaves it
    // in place and that the next link and step back still work.
    QCOMPARE(r.in.history().first(), -1);
    QCOMPARE(r.in.visibleButtons(), QStringList({ "1" }));
    r.in.linkAction(0)->trigger();
    r.in.backAction()->trigger();
    VERIFY_SHOWN(r.in, "B", 0);
}

void tst_Navigation::cancelledDialog()
{
    Reader r;
    const QString path = dir.write(makeBook("A", { "1", "" }));
    QVERIFY(r.open(path));
    r.in.linkAction(0)->trigger();

    // With an empty path no file is picked, so the name, entry, history and buttons must stay as
    // they were. The helper returns true here too, though nothing was loaded.
    QVERIFY(r.open(QString()));
    QCOMPARE(r.in.fileName(), QDir::toNativeSeparators(path));
    VERIFY_SHOWN(r.in, "A", 1);
    QCOMPARE(r.in.history(), QList<int>({ -1, 0, 1 }));
    QCOMPARE(r.in.visibleButtons(), QStringList({ "back" }));
    QCOMPARE(r.in.entryCount(), 2);
    QVERIFY(r.in.editModeAction()->isEnabled());
}

void tst_Navigation::dialogStartsInCurrentDir()
{
    const CurrentDirRestorer restorer;
    const QString first = dir.filePath(QStringLiteral("first"));
    const QString second = dir.filePath(QStringLiteral("second"));
    QVERIFY(QDir().mkpath(first));
    QVERIFY(QDir().mkpath(second));
    // The book lies in the second folder while the first is current, so a dialog that started
    // where the last file was picked would be told apart.
    const QString path = second + QStringLiteral("/b.txt");
    QVERIFY(TestSupport::writeFile(path, makeBook("A", { "" })));
    Reader r;

    QVERIFY(QDir::setCurrent(first));
    {
        // The inner block ends this answerer before the next one is made, so each sees only its
        // own dialog.
        ModalAnswerer dialogs(QFileDialog::staticMetaObject, path);
        r.in.openAction()->trigger();
        const QList<SeenModal> seen = dialogs.seen();
        QCOMPARE(seen.size(), 1);
        // Canonical paths are compared because the temporary folder may be reached through a
        // symbolic link, which would give one folder two names.
        QCOMPARE(QFileInfo(seen.first().directory).canonicalFilePath(),
                 QFileInfo(QDir::currentPath()).canonicalFilePath());
    }
    QCOMPARE(r.in.fileName(), QDir::toNativeSeparators(path));

    // Read afresh each time, not kept from the last pick.
    QVERIFY(QDir::setCurrent(first + QStringLiteral("/..")));
    ModalAnswerer dialogs(QFileDialog::staticMetaObject);
    r.in.openAction()->trigger();
    const QList<SeenModal> seen = dialogs.seen();
    QCOMPARE(seen.size(), 1);
    QCOMPARE(QFileInfo(seen.first().directory).canonicalFilePath(),
             QFileInfo(dir.path()).canonicalFilePath());
}

void tst_Navigation::failedOpenAfterGood()
{
    Reader r;
    QVERIFY(r.openBytes(makeBook("A", { "1,2", "", "" })));
    // Leaves entry 0, so that going back still has something to do after the failed open.
    r.in.linkAction(0)->trigger();

    {
        // The answerer must be in place before the empty file is opened and is needed only for
        // that one message.
        ModalAnswerer boxes(QMessageBox::staticMetaObject);
        QVERIFY(r.openBytes(QByteArray()));
        QCOMPARE(boxes.seen().size(), 1);
    }
    // A failed open withdraws the edit mode action, but the book on show stays usable: back, links
    // and history all go on from where they were. The action returns with the next good open.
    QVERIFY(!r.in.editModeAction()->isEnabled());
    VERIFY_SHOWN(r.in, "A", 1);
    r.in.backAction()->trigger();
    VERIFY_SHOWN(r.in, "A", 0);
    r.in.linkAction(1)->trigger();
    VERIFY_SHOWN(r.in, "A", 2);
    QCOMPARE(r.in.history(), QList<int>({ -1, 0, 2 }));

    QVERIFY(r.openBytes(makeBook("B", { "" })));
    VERIFY_SHOWN(r.in, "B", 0);
    QCOMPARE(r.in.history(), QList<int>({ -1, 0, 2, 0 }));
    QVERIFY(r.in.editModeAction()->isEnabled());
}

// Both files leave the reader without a book; only the file of 0 bytes is reported.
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

    Reader r;
    const QString startText = r.in.textView()->toPlainText();
    // Called before anything was opened, when the history holds just its -1, which must not be
    // removed.
    r.window.goBack();
    QCOMPARE(r.in.history(), QList<int>({ -1 }));

    ModalAnswerer boxes(QMessageBox::staticMetaObject);
    QVERIFY(r.openBytes(bytes));
    QCOMPARE(boxes.seen().size(), messages);
    // The name of a file that gave no book is not kept.
    QCOMPARE(r.in.fileName(), QString());
    QVERIFY(!r.in.editModeAction()->isEnabled());
    QCOMPARE(r.in.entryTexts(), nullptr);

    // Nothing to go back to, and no entry to show.
    r.window.goBack();
    r.window.showEntry(1);
    // Entry 0 is outside too while there is no book, so a check for negative numbers alone would
    // not do.
    r.window.showEntry(0);
    QCOMPARE(r.in.history(), QList<int>({ -1 }));
    QCOMPARE(r.in.textView()->toPlainText(), startText);
    QCOMPARE(r.in.visibleButtons(), QStringList());
    QVERIFY(!r.in.entryBoxAction()->isVisible());
}

// A spin box's range ends at 99 unless set, so a range not fitted to the book would hold entries
// 100 and 149 at 99. The walk crosses that limit in both directions.
void tst_Navigation::boxFollowsLongBook()
{
    QStringList lines;
    for (int k = 0; k < 150; ++k)
        lines << QString();
    // Entry 0 leads to 99, 100 and 149, 149 leads to 100, and 100 leads to 99.
    lines[0] = QStringLiteral("99,100,149");
    lines[100] = QStringLiteral("99");
    lines[149] = QStringLiteral("100");
    Reader r;
    QVERIFY(r.openBytes(makeBook("A", lines)));
    QCOMPARE(r.in.entryBox()->minimum(), -1);
    QCOMPARE(r.in.entryBox()->maximum(), 149);

    struct Step
    {
        QAction *action;
        int shown;
    };
    // Goes 0, 149, 100, 99 and all the way back, then 100, 99 and one step back. What remains is
    // -1, 0, 100.
    const Step steps[] = {
        { r.in.linkAction(2), 149 }, { r.in.linkAction(0), 100 }, { r.in.linkAction(0), 99 },
        { r.in.backAction(), 100 },  { r.in.backAction(), 149 },  { r.in.backAction(), 0 },
        { r.in.linkAction(1), 100 }, { r.in.linkAction(0), 99 },  { r.in.backAction(), 100 },
    };
    for (const Step &step : steps) {
        step.action->trigger();
        VERIFY_SHOWN(r.in, "A", step.shown);
    }
    QCOMPARE(r.in.history(), QList<int>({ -1, 0, 100 }));

    QVERIFY(r.openBytes(makeBook("B", { "1", "", "" })));
    QCOMPARE(r.in.entryBox()->minimum(), -1);
    // The maximum must come down again with a shorter book: three entries end at 2.
    QCOMPARE(r.in.entryBox()->maximum(), 2);
    VERIFY_SHOWN(r.in, "B", 0);
}

// The book has entries 0 to 2, so 3 is the first number past its end. The two int limits would
// overflow a check that first adds to or subtracts from the number.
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

void tst_Navigation::showEntryOutsideBook()
{
    QFETCH(int, n);

    Reader r;
    QVERIFY(r.openBytes(makeBook("A", { "1", "2", "" })));
    r.in.linkAction(0)->trigger();
    r.in.saveAction()->setEnabled(true);
    // Together with the enabled save action, this shows that a refused number stops before
    // anything is touched, not that the same entry is shown again.
    QSignalSpy textChanges(r.in.textView(), &QTextEdit::textChanged);

    r.window.showEntry(n);
    VERIFY_SHOWN(r.in, "A", 1);
    QCOMPARE(r.in.history(), QList<int>({ -1, 0, 1 }));
    QCOMPARE(r.in.visibleButtons(), QStringList({ "back", "1" }));
    // Four places are kept for links, and 0 fills those the line does not use.
    QCOMPARE(r.in.links(), QList<int>({ 2, 0, 0, 0 }));
    QVERIFY(r.in.saveAction()->isEnabled());
    QCOMPARE(textChanges.size(), 0);
}

// Each line is read into four places, where 0 means no link, and a place shows its button only if
// its number is an entry of the book other than 0. With bad set, no button is left, not even back,
// and the places keep what was read before the faulty character.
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
    // Entry 0 cannot be the target of a link, since 0 is also the mark of an empty place.
    QTest::newRow("zeros") << QStringLiteral("0,00") << QStringList { "back" }
                           << QList<int> { 0, 0, 0, 0 } << false;
    QTest::newRow("leading zeros") << QStringLiteral("007") << QStringList { "back", "1" }
                                   << QList<int> { 7, 0, 0, 0 } << false;
    QTest::newRow("link to itself") << QStringLiteral("1") << QStringList { "back", "1" }
                                    << QList<int> { 1, 0, 0, 0 } << false;
    // Numbers after the fourth are ignored without making the line bad.
    QTest::newRow("more than four numbers")
            << QStringLiteral("2,3,4,5,6,7") << QStringList { "back", "1", "2", "3", "4" }
            << QList<int> { 2, 3, 4, 5 } << false;
    QTest::newRow("last entry") << QStringLiteral(",,,9") << QStringList { "back", "4" }
                                << QList<int> { 0, 0, 0, 9 } << false;
    // The ten entries are 0 to 9, so 10 is stored but its button stays hidden; the valid 2 keeps
    // its own place.
    QTest::newRow("beyond the book") << QStringLiteral("10,2") << QStringList { "back", "2" }
                                     << QList<int> { 10, 2, 0, 0 } << false;
    // The number does not fit in an int and stops at INT_MAX instead of wrapping round, which
    // could land on a real entry.
    QTest::newRow("huge") << QStringLiteral("99999999999999999999,,9")
                          << QStringList { "back", "3" } << QList<int> { INT_MAX, 0, 9, 0 }
                          << false;
    QTest::newRow("Persian digit") << QStringLiteral("۳") << QStringList { "back", "1" }
                                   << QList<int> { 3, 0, 0, 0 } << false;
    QTest::newRow("Arabic-Indic digit") << QStringLiteral(",٣") << QStringList { "back", "2" }
                                        << QList<int> { 0, 3, 0, 0 } << false;
    // Spaces are not skipped: 2 and the separator are read, then the space makes the line bad and
    // 3 is never reached.
    QTest::newRow("space after separator")
            << QStringLiteral("2, 3") << QStringList() << QList<int> { 2, 0, 0, 0 } << true;
    QTest::newRow("space before separator")
            << QStringLiteral("2 ,3") << QStringList() << QList<int> { 2, 0, 0, 0 } << true;
    QTest::newRow("letter") << QStringLiteral("x") << QStringList() << QList<int> { 0, 0, 0, 0 }
                            << true;
    QTest::newRow("sign") << QStringLiteral("+2") << QStringList() << QList<int> { 0, 0, 0, 0 }
                          << true;
    // Unicode counts this character as a number but not as a decimal digit, so it is refused where
    // the Persian and Arabic-Indic digits are accepted.
    QTest::newRow("superscript two")
            << QStringLiteral("\u00b2") << QStringList() << QList<int> { 0, 0, 0, 0 } << true;
}

void tst_Navigation::linkLineButtons()
{
    QFETCH(QString, line);
    QFETCH(QStringList, buttons);
    QFETCH(QList<int>, links);
    QFETCH(bool, bad);

    // Entry 0 leads to entry 1, which holds the line under test, and eight entries without links
    // follow.
    QStringList lines { "1" };
    for (int k = 1; k < 10; ++k)
        lines << QString();
    lines[1] = line;
    const TestSupport::PieceMarkingTranslator marking;
    Reader r;
    QVERIFY(r.openBytes(makeBook("A", lines)));
    QCOMPARE(r.in.visibleButtons(), QStringList({ "1" }));
    r.in.saveAction()->setEnabled(true);

    // Made after the book is opened, because a bad line is reported when its entry is shown, not
    // while the file is read.
    ModalAnswerer boxes(QMessageBox::staticMetaObject);
    r.in.linkAction(0)->trigger();
    VERIFY_SHOWN(r.in, "A", 1);
    QCOMPARE(r.in.history(), QList<int>({ -1, 0, 1 }));
    QCOMPARE(r.in.visibleButtons(), buttons);
    QCOMPARE(r.in.links(), links);
    // A completed display withdraws saving; a reported one leaves it as it was.
    QCOMPARE(r.in.saveAction()->isEnabled(), bad);

    const QList<SeenModal> seen = boxes.seen();
    if (bad) {
        QCOMPARE(seen.size(), 1);
        const SeenModal &box = seen.first();
        QCOMPARE(TestSupport::markedPieces(box.title), 1);
        QVERIFY(box.title != fileErrorTitle);
        QCOMPARE(TestSupport::markedPieces(box.text), 3);
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.parent, &r.window);
        QCOMPARE(box.buttons, QList<QMessageBox::StandardButton>({ QMessageBox::Close }));
        QCOMPARE(box.defaultButton, QMessageBox::NoButton);
    } else {
        QVERIFY(seen.isEmpty());
    }

    // Every button leads to the entry of its own place in the line, so that
    // numbers past the fourth were passed over, not written anywhere.
    for (int k = 0; k < 4; ++k) {
        QAction *const link = r.in.linkAction(k);
        if (!link->isVisible())
            continue;
        QTest::mouseClick(r.in.navigationBar()->widgetForAction(link), Qt::LeftButton);
        VERIFY_SHOWN(r.in, "A", links.at(k));
        // A link to entry 1 itself adds nothing to the history, so a step back would leave entry
        // 1; it is taken only when the link moved away. The history thus ends as it began.
        if (links.at(k) != 1)
            r.in.backAction()->trigger();
        VERIFY_SHOWN(r.in, "A", 1);
    }
    QCOMPARE(r.in.history(), QList<int>({ -1, 0, 1 }));
}

void tst_Navigation::badLinkLineInEditMode()
{
    Reader r;
    QVERIFY(r.openBytes(makeBook("A", { "1", "2 x", "" })));
    // Switching edit mode on does not enable saving by itself, which the next check makes sure of
    // before the link is followed.
    r.in.editModeAction()->setChecked(true);
    QVERIFY(!r.in.saveAction()->isEnabled());

    {
        ModalAnswerer boxes(QMessageBox::staticMetaObject);
        r.in.linkAction(0)->trigger();
        QCOMPARE(boxes.seen().size(), 1);
    }
    VERIFY_SHOWN(r.in, "A", 1);
    QCOMPARE(r.in.visibleButtons(), QStringList());
    // Showing the text in edit mode stored it, and nothing withdrew saving.
    QVERIFY(r.in.saveAction()->isEnabled());

    // A number set in the box is the way on.
    r.in.entryBox()->setValue(0);
    VERIFY_SHOWN(r.in, "A", 0);
    QCOMPARE(r.in.history(), QList<int>({ -1, 0, 1, 0 }));
    QCOMPARE(r.in.visibleButtons(), QStringList({ "1" }));
    QVERIFY(!r.in.saveAction()->isEnabled());
}

void tst_Navigation::userSetsEntryBox()
{
    Reader r;
    // Entry 2 offers 3 as its first link, so the digit 1 would lead to entry 3 as a key and to
    // entry 1 as a number.
    QVERIFY(r.openBytes(makeBook("A", { "1", "4", "3,4", "", "" })));
    r.in.editModeAction()->setChecked(true);
    QVERIFY(r.in.entryBoxAction()->isVisible());
    QCOMPARE(r.in.history(), QList<int>({ -1, 0 }));

    // The test's setValue is a change from outside the program, as the user's.
    r.in.entryBox()->setValue(2);
    VERIFY_SHOWN(r.in, "A", 2);
    QCOMPARE(r.in.history(), QList<int>({ -1, 0, 2 }));
    QCOMPARE(r.in.visibleButtons(), QStringList({ "back", "1", "2" }));
    QVERIFY(!r.in.saveAction()->isEnabled());

    // Typed into the box, a digit is a number, not the key of the link shown
    // under it (link 1 here leads to entry 3).
    r.in.entryBox()->selectAll();
    QTest::keyClicks(r.in.entryBox(), QStringLiteral("1"));
    VERIFY_SHOWN(r.in, "A", 1);
    QCOMPARE(r.in.history(), QList<int>({ -1, 0, 2, 1 }));
    QCOMPARE(r.in.visibleButtons(), QStringList({ "back", "1" }));

    // Numbers set in the box enter the history like links do, so going back from 1 returns to 2.
    r.in.backAction()->trigger();
    VERIFY_SHOWN(r.in, "A", 2);
    QCOMPARE(r.in.history(), QList<int>({ -1, 0, 2 }));
}

void tst_Navigation::userNumberNotEntry()
{
    Reader r;
    QVERIFY(r.openBytes(makeBook("A", { "1", "", "", "", "" })));
    r.in.editModeAction()->setChecked(true);
    // Adds 3 to the history, which is no entry of the two-entry book opened next while edit mode
    // is still on.
    r.in.entryBox()->setValue(3);
    QVERIFY(r.openBytes(makeBook("B", { "1", "" })));
    VERIFY_SHOWN(r.in, "B", 0);
    QVERIFY(r.in.entryBoxAction()->isVisible());
    QCOMPARE(r.in.entryBox()->minimum(), -1);
    const QList<int> history = r.in.history();
    QCOMPARE(history, QList<int>({ -1, 0, 3, 0 }));

    // Created after the second book is on show, so that it counts changes caused by the box alone.
    QSignalSpy textChanges(r.in.textView(), &QTextEdit::textChanged);
    // -1 is within the box's range, so the box accepts it and the window has to turn it down: no
    // history item, no new text.
    r.in.entryBox()->setValue(-1);
    QCOMPARE(r.in.history(), history);
    // The box goes back to the entry shown, so that it keeps naming it.
    VERIFY_SHOWN(r.in, "B", 0);
    QCOMPARE(r.in.visibleButtons(), QStringList({ "1" }));
    QCOMPARE(textChanges.size(), 0);
}

QTEST_MAIN(tst_Navigation)
#include "tst_navigation.moc"
