/*
 * Drives a reader window the way a user would, by actions, typed keys and the entry box, and
 * checks what the editing mode does to the stored texts, the offer to save, the history and the
 * file on disk. Each test builds its own Reader, calls openBook() first and then compares the
 * state it reads back through r.in. The book it opens is the copy that init() has just written, so
 * bookPath and dir must be set before any step runs. The larger table describes its cases as lists
 * of step words, which perform() turns into actions one by one.
 */
#include "inspector.h"
#include "testsupport.h"

#include <QAction>
#include <QDir>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTextEdit>
#include <QtTest>

#include <memory>

using TestSupport::ModalAnswerer;
using TestSupport::Reader;

namespace {

// Entry 0 links to 1 and 2, entry 1 to 2 and 3, entry 2 to itself; entry 2
// holds characters that the text view gives back in another form, entry 3 a
// link line with a space in it.
const QByteArray bookBytes = QStringLiteral("Entry zero text.\nSecond line.\n####\n1,2\n####\n"
                                            "Entry one.\n####\n2,3\n####\n"
                                            "Two has a\u00A0non-breaking space\u2028and a line"
                                            " separator.\n####\n2\n####\n"
                                            "Three has a bad link line.\n####\n1 ,2\n####\n")
                                     .toUtf8();

// Indexed by entry number. Each text keeps the line end before its marker line, so text typed at
// the end of an entry starts on an empty last line. The list must stay in step with bookBytes,
// since openBook() compares the counts.
const QStringList loadedTexts = {
    QStringLiteral("Entry zero text.\nSecond line.\n"),
    QStringLiteral("Entry one.\n"),
    QStringLiteral("Two has a\u00A0non-breaking space\u2028and a line separator.\n"),
    QStringLiteral("Three has a bad link line.\n"),
};

// The link lines as the book holds them, without a line end. The last one keeps its space, because
// a malformed line must come back unaltered too.
const QStringList loadedLinks = { QStringLiteral("1,2"), QStringLiteral("2,3"), QStringLiteral("2"),
                                  QStringLiteral("1 ,2") };

// Entry 2 as the text view hands it back.
const QString entryTwoViewForm
        = QStringLiteral("Two has a non-breaking space\nand a line separator.\n");

// The loaded texts with text typed at the end of one entry.
QStringList typedInto(int entry, const QString &text)
{
    // Changing the copy detaches it from the shared constant, which the other rows still need
    // untouched. typedInto(0, "y") gives "Entry zero text.\nSecond line.\ny".
    QStringList texts = loadedTexts;
    texts[entry] += text;
    return texts;
}

} // namespace

// Qt Test takes the rows of a test from the slot of the same name ending in _data, and calls
// init() before each row, so no row sees what another has saved, typed or removed.
class tst_Editing : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void saveAvailability_data();
    void saveAvailability();
    void switchingTheMode_data();
    void switchingTheMode();
    void editSurvivesMovingAway_data();
    void editSurvivesMovingAway();
    void entryBoxShowsEntriesByNumber();
    void typingReplacesTheWholeText_data();
    void typingReplacesTheWholeText();
    void displayChangesNoText_data();
    void displayChangesNoText();
    void typingKeepsEveryCharacter();
    void openInTheMode();
    void loadWithoutDisplayStoresNothing();

private:
    bool openBook(Reader &reader);
    void perform(Reader &reader, const QString &step);

    TestSupport::ScratchFolder scratch;
    // Held by pointer because init() puts a new folder in its place for each row. bookPath points
    // into the current one, and perform() writes its extra books there as well.
    std::unique_ptr<TestSupport::ScratchFolder> dir;
    QString bookPath;
};

void tst_Editing::initTestCase()
{
    QVERIFY(scratch.isValid());
    TestSupport::useQtFileDialog(scratch.path());
}

void tst_Editing::init()
{
    // Saves change the book, so every test gets a fresh copy.
    dir = std::make_unique<TestSupport::ScratchFolder>();
    // A failure here makes Qt Test skip the row, so no test goes on with a path to a book that was
    // not written.
    QVERIFY(dir->isValid());
    bookPath = dir->write(QStringLiteral("book.txt"), bookBytes);
}

bool tst_Editing::openBook(Reader &reader)
{
    // The order matters: keys reach only an active window, and the count and the shown entry mean
    // something only after the book is open. The result is returned rather than verified here,
    // because a QVERIFY in a helper leaves only the helper; the caller's QVERIFY ends the test.
    return QTest::qWaitForWindowActive(&reader.window) && reader.open(bookPath)
            && reader.in.entryCount() == loadedTexts.size() && reader.in.shownEntry() == 0;
}

// One step of a row, as the user takes it.
void tst_Editing::perform(Reader &r, const QString &step)
{
    // Splits at the first space only, so "type ####" gives the word "type" and the rest "####",
    // and a rest with spaces in it stays whole.
    const QString word = step.section(u' ', 0, 0);
    const QString rest = step.section(u' ', 1);
    // Steps with a fixed second word are compared whole. "box up" has to be tested before the word
    // "box", or "up" would be typed into the box. Links count from 1 in a step and from 0 in
    // linkAction(), so "link 2" triggers linkAction(1). A failed check returns only from here,
    // which is why callers ask currentTestFailed() after each step.
    if (step == QLatin1String("mode"))
        r.toggleMode();
    else if (word == QLatin1String("type"))
        r.typeAtEnd(rest);
    else if (word == QLatin1String("link"))
        r.in.linkAction(rest.toInt() - 1)->trigger();
    else if (step == QLatin1String("back"))
        r.in.backAction()->trigger();
    else if (step == QLatin1String("box up"))
        r.stepBox(Qt::Key_Up);
    else if (word == QLatin1String("box"))
        r.typeIntoBox(rest);
    else if (step == QLatin1String("save"))
        r.in.saveAction()->trigger();
    else if (step == QLatin1String("remove file"))
        QVERIFY(QFile::remove(bookPath));
    else if (step == QLatin1String("make folder"))
        QVERIFY(QDir().mkdir(bookPath));
    else if (step == QLatin1String("open"))
        QVERIFY(r.open(bookPath));
    else if (step == QLatin1String("open empty"))
        QVERIFY(r.open(dir->write(QStringLiteral("empty.txt"), {})));
    else if (step == QLatin1String("open no entry"))
        QVERIFY(r.open(dir->write(QStringLiteral("single.txt"), "A\n####\n")));
    else
        QFAIL(qPrintable(QStringLiteral("no step ") + step));
}

void tst_Editing::saveAvailability_data()
{
    // The steps bring the window into a state where the event must switch
    // saving, or must visibly keep it.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<bool>("before");
    QTest::addColumn<QStringList>("event");
    QTest::addColumn<bool>("after");
    QTest::addColumn<QList<int>>("history");
    QTest::addColumn<int>("messages");
    // One of "on", "off" and "unavailable". The last means that the mode's action is both
    // unchecked and disabled.
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QByteArray>("file");

    // Switching the mode on and off again is the shortest way to have saving offered; it needs no
    // edit.
    const QStringList offered = { "mode", "mode" };
    // The history starts with -1, and each entry shown is appended. Following link 1 from here
    // gives -1, 0, 1, and going back takes the 1 off again.
    const QList<int> atStart = { -1, 0 };
    // Non-ASCII UTF-8 is saved as UTF-8 with its mark, on every platform.
    const QByteArray saved = "\xEF\xBB\xBF" + TestSupport::inTextMode(bookBytes);

    QTest::newRow("entering the mode") << offered << true << QStringList { "mode" } << false
                                       << atStart << 0 << "on" << loadedTexts << bookBytes;
    QTest::newRow("leaving the mode, nothing typed")
            << QStringList { "mode" } << false << QStringList { "mode" } << true << atStart << 0
            << "off" << loadedTexts << bookBytes;
    // Typed text is in the stored texts at once and makes saving available within the mode, while
    // the file keeps its old bytes until a save.
    QTest::newRow("typing in the mode")
            << QStringList { "mode" } << false << QStringList { "type y" } << true << atStart << 0
            << "on" << typedInto(0, "y") << bookBytes;
    // Moving to another entry withdraws the offer to save but not the edit: the x stays in entry 0
    // although entry 1 is shown.
    QTest::newRow("link followed in the mode")
            << QStringList { "mode", "type x" } << true << QStringList { "link 1" } << false
            << QList<int> { -1, 0, 1 } << 0 << "on" << typedInto(0, "x") << bookBytes;
    QTest::newRow("back in the mode")
            << QStringList { "mode", "link 1", "type x" } << true << QStringList { "back" } << false
            << atStart << 0 << "on" << typedInto(1, "x") << bookBytes;
    QTest::newRow("entry box in the mode")
            << QStringList { "mode", "type x" } << true << QStringList { "box up" } << false
            << QList<int> { -1, 0, 1 } << 0 << "on" << typedInto(0, "x") << bookBytes;
    QTest::newRow("link followed out of the mode")
            << offered << true << QStringList { "link 1" } << false << QList<int> { -1, 0, 1 } << 0
            << "off" << loadedTexts << bookBytes;
    QTest::newRow("back out of the mode")
            << QStringList { "link 1", "mode", "mode" } << true << QStringList { "back" } << false
            << atStart << 0 << "off" << loadedTexts << bookBytes;
    // Entry 2 links to itself.
    QTest::newRow("link to the shown entry")
            << QStringList { "link 2", "mode", "mode" } << true << QStringList { "link 1" } << true
            << QList<int> { -1, 0, 2 } << 0 << "off" << loadedTexts << bookBytes;
    // Entry 3 has the link line "1 ,2". Showing it brings one message and makes saving available,
    // even in the mode and with nothing typed.
    QTest::newRow("bad link line shown in the mode")
            << QStringList { "mode" } << false << QStringList { "box 3" } << true
            << QList<int> { -1, 0, 3 } << 1 << "on" << loadedTexts << bookBytes;
    QTest::newRow("bad link line shown out of the mode")
            << QStringList { "link 1", "mode", "mode" } << true << QStringList { "link 2" } << true
            << QList<int> { -1, 0, 1, 3 } << 1 << "off" << loadedTexts << bookBytes;
    QTest::newRow("successful save") << offered << true << QStringList { "save" } << false
                                     << atStart << 0 << "off" << loadedTexts << saved;
    // A save does not create the book anew when its file has gone. It brings one message and
    // leaves saving available, so the user can try again; the empty bytes stand for the missing
    // file.
    QTest::newRow("save, file gone")
            << offered << true << QStringList { "remove file", "save" } << true << atStart << 1
            << "off" << loadedTexts << QByteArray();
    QTest::newRow("save, folder in the file's place")
            << offered << true << QStringList { "remove file", "make folder", "save" } << true
            << atStart << 1 << "off" << loadedTexts << QByteArray();
    // The typed signs land on the empty last line and so form a marker line, which would split the
    // entry on the next load. The save is refused with one message and the file keeps its old
    // bytes.
    QTest::newRow("save, marker typed into the text")
            << QStringList { "mode", "type ####", "mode" } << true << QStringList { "save" } << true
            << atStart << 1 << "off" << typedInto(0, "####") << bookBytes;
    // Opening adds to the history instead of starting it afresh, hence the second 0.
    QTest::newRow("open") << offered << true << QStringList { "open" } << false
                          << QList<int> { -1, 0, 0 } << 0 << "off" << loadedTexts << bookBytes;
    QTest::newRow("open in the mode")
            << QStringList { "mode", "type x" } << true << QStringList { "open" } << false
            << QList<int> { -1, 0, 0 } << 0 << "on" << loadedTexts << bookBytes;
    // After a failed open the texts and the history of the old book are still there, but the mode
    // can no longer be switched on and saving is withdrawn.
    QTest::newRow("failed open, empty file")
            << offered << true << QStringList { "open empty" } << false << atStart << 1
            << "unavailable" << loadedTexts << bookBytes;
    // One marker is only half of what an entry needs, so this book has no entries. Unlike the
    // empty file, it brings no message.
    QTest::newRow("failed open, no entry")
            << offered << true << QStringList { "open no entry" } << false << atStart << 0
            << "unavailable" << loadedTexts << bookBytes;
}

void tst_Editing::saveAvailability()
{
    QFETCH(QStringList, steps);
    QFETCH(bool, before);
    QFETCH(QStringList, event);
    QFETCH(bool, after);
    QFETCH(QList<int>, history);
    QFETCH(int, messages);
    QFETCH(QString, mode);
    QFETCH(QStringList, texts);
    QFETCH(QByteArray, file);

    Reader r;
    QVERIFY(openBook(r));
    // Saving must start out unavailable; otherwise a row that expects it before the event would
    // prove nothing about its steps.
    QVERIFY(!r.saveEnabled());
    // Set up before the first step, so the number of messages compared below covers the preparing
    // steps as well as the event.
    ModalAnswerer boxes(QMessageBox::staticMetaObject);

    for (const QString &step : steps) {
        perform(r, step);
        if (QTest::currentTestFailed())
            return;
    }
    QCOMPARE(r.saveEnabled(), before);

    for (const QString &step : event) {
        perform(r, step);
        if (QTest::currentTestFailed())
            return;
    }
    QCOMPARE(r.saveEnabled(), after);
    QCOMPARE(r.in.history(), history);
    QCOMPARE(boxes.seen().size(), messages);
    QCOMPARE(r.in.editModeAction()->isChecked(), mode == QLatin1String("on"));
    QCOMPARE(r.in.editModeAction()->isEnabled(), mode != QLatin1String("unavailable"));
    QCOMPARE(r.in.texts(), texts);
    // Read from the disk, not from the window: a row other than the successful save that wrote to
    // the book would show here.
    QCOMPARE(TestSupport::readFile(bookPath), file);
}

void tst_Editing::switchingTheMode_data()
{
    QTest::addColumn<int>("linkFirst");
    QTest::addColumn<int>("shown");

    // -1 stands for no link. Index 1 is the second link of entry 0, "1,2", and so leads to entry
    // 2, whose text differs from what the view gives back; switching the mode there must not store
    // the view's form.
    QTest::newRow("at entry 0") << -1 << 0;
    QTest::newRow("at entry 2") << 1 << 2;
}

void tst_Editing::switchingTheMode()
{
    QFETCH(int, linkFirst);
    QFETCH(int, shown);

    Reader r;
    QVERIFY(openBook(r));
    if (linkFirst >= 0)
        r.in.linkAction(linkFirst)->trigger();
    QCOMPARE(r.in.shownEntry(), shown);

    const QList<int> history = r.in.history();
    const QString viewText = r.in.textView()->toPlainText();
    const QStringList buttons = r.in.visibleButtons();
    // The spies start after the link has been followed, so the signals of that display are not
    // counted and both must stay at zero through the loop.
    QSignalSpy textChanges(r.in.textView(), &QTextEdit::textChanged);
    QSignalSpy boxChanges(r.in.entryBox(), &QSpinBox::valueChanged);

    // Nothing is shown either way: no display, no new history, no change of
    // the box.
    for (const bool on : { true, false }) {
        r.toggleMode();
        QCOMPARE(r.in.editModeAction()->isChecked(), on);
        QCOMPARE(r.in.textView()->isReadOnly(), !on);
        QCOMPARE(r.saveEnabled(), !on);
        QCOMPARE(r.in.entryBoxAction()->isVisible(), on);
        // The tool bar lays its widgets out later.
        QTRY_COMPARE(r.in.entryBox()->isVisible(), on);
        QCOMPARE(r.in.entryBox()->value(), shown);
        QCOMPARE(r.in.entryBox()->minimum(), 0);
        QCOMPARE(r.in.entryBox()->maximum(), loadedTexts.size() - 1);
        QCOMPARE(r.in.history(), history);
        QCOMPARE(textChanges.size(), 0);
        QCOMPARE(boxChanges.size(), 0);
        QCOMPARE(r.in.textView()->toPlainText(), viewText);
        QCOMPARE(r.in.visibleButtons(), buttons);
        QCOMPARE(r.in.texts(), loadedTexts);
    }

    // An edit outlives the mode; switching the mode on again withdraws saving.
    r.toggleMode();
    r.typeAtEnd(QStringLiteral("edited"));
    QVERIFY(r.saveEnabled());
    r.toggleMode();
    QVERIFY(r.saveEnabled());
    r.toggleMode();
    QVERIFY(!r.saveEnabled());
    // For entry 2 this also shows that the no-break space and the line separator are still stored
    // after typing, not the view's replacements.
    QCOMPARE(r.in.texts().at(shown), loadedTexts.at(shown) + QStringLiteral("edited"));
    QCOMPARE(r.in.history(), history);
}

void tst_Editing::editSurvivesMovingAway_data()
{
    QTest::addColumn<QString>("way");

    QTest::newRow("by a link, back by the back button") << QStringLiteral("link");
    QTest::newRow("by the back button, back by a link") << QStringLiteral("back");
    QTest::newRow("by the entry box, back by the entry box") << QStringLiteral("box");
}

void tst_Editing::editSurvivesMovingAway()
{
    QFETCH(QString, way);

    Reader r;
    QVERIFY(openBook(r));
    r.toggleMode();
    // For "back" the edit has to be made in an entry that has one before it, so the test first
    // goes from 0 to 1 and edits there. The other two ways edit entry 0 and move to entry 1.
    if (way == QLatin1String("back"))
        r.in.linkAction(0)->trigger();
    const int edited = r.in.shownEntry();
    r.typeAtEnd(QStringLiteral("EDIT"));
    const QString editedText = loadedTexts.at(edited) + QStringLiteral("EDIT");
    QCOMPARE(r.in.texts().at(edited), editedText);
    QVERIFY(r.saveEnabled());

    if (way == QLatin1String("link"))
        r.in.linkAction(0)->trigger();
    else if (way == QLatin1String("back"))
        r.in.backAction()->trigger();
    else
        r.stepBox(Qt::Key_Up);
    QVERIFY(r.in.shownEntry() != edited);
    // The view can be compared with the loaded text directly because each way uses only entries 0
    // and 1, which hold no characters that the view changes.
    QCOMPARE(r.in.textView()->toPlainText(), loadedTexts.at(r.in.shownEntry()));
    QCOMPARE(r.in.texts().at(edited), editedText);
    QVERIFY(!r.saveEnabled());

    if (way == QLatin1String("link"))
        r.in.backAction()->trigger();
    else if (way == QLatin1String("back"))
        r.in.linkAction(0)->trigger();
    else
        r.stepBox(Qt::Key_Down);
    QCOMPARE(r.in.shownEntry(), edited);
    QCOMPARE(r.in.textView()->toPlainText(), editedText);
    QCOMPARE(r.in.texts().at(edited), editedText);
    // Coming back shows the edit again but does not bring back the offer to save, which moving
    // away had withdrawn.
    QVERIFY(!r.saveEnabled());
}

void tst_Editing::entryBoxShowsEntriesByNumber()
{
    Reader r;
    QVERIFY(openBook(r));
    r.toggleMode();
    QCOMPARE(r.in.history(), QList<int>({ -1, 0 }));

    // A digit typed into the box goes to the box, not to the link of that
    // number.
    r.typeIntoBox(QStringLiteral("2"));
    // A jump by the box enters the history just as a followed link does, so the back button can
    // undo it.
    QCOMPARE(r.in.history(), QList<int>({ -1, 0, 2 }));
    QCOMPARE(r.in.entryBox()->value(), 2);
    QCOMPARE(r.in.textView()->toPlainText(), entryTwoViewForm);
    QCOMPARE(r.in.visibleButtons(), QStringList({ "back", "1" }));
    QVERIFY(!r.saveEnabled());

    r.stepBox(Qt::Key_Down);
    QCOMPARE(r.in.history(), QList<int>({ -1, 0, 2, 1 }));
    QCOMPARE(r.in.textView()->toPlainText(), loadedTexts.at(1));
    QCOMPARE(r.in.visibleButtons(), QStringList({ "back", "1", "2" }));

    // A number beyond the book is not taken.
    r.typeIntoBox(QStringLiteral("9"));
    QCOMPARE(r.in.history(), QList<int>({ -1, 0, 2, 1 }));
    QCOMPARE(r.in.textView()->toPlainText(), loadedTexts.at(1));

    // Going back to entry 2 must also move the box, or its next step up or down would start from
    // the wrong number.
    r.in.backAction()->trigger();
    QCOMPARE(r.in.history(), QList<int>({ -1, 0, 2 }));
    QCOMPARE(r.in.entryBox()->value(), 2);

    // Out of the mode the box is gone and nothing reaches it.
    r.toggleMode();
    QTRY_VERIFY(!r.in.entryBox()->isVisible());
    QCOMPARE(r.in.history(), QList<int>({ -1, 0, 2 }));
}

void tst_Editing::typingReplacesTheWholeText_data()
{
    QTest::addColumn<QTestEventList>("keys");
    QTest::addColumn<QString>("expected");

    // The text ends in a line end, so Ctrl+End puts the cursor on an empty last line. Each row
    // stores a copy of the event list, which is why one list can be cleared and used again.
    const QString text = loadedTexts.at(0);
    QTestEventList events;

    events.addKeyClick(Qt::Key_End, Qt::ControlModifier);
    events.addKeyClicks(QStringLiteral("Z"));
    QTest::newRow("typed on the empty last line") << events << text + QStringLiteral("Z");

    events.clear();
    events.addKeyClick(Qt::Key_Home, Qt::ControlModifier);
    events.addKeyClicks(QStringLiteral("A"));
    QTest::newRow("typed at the start") << events << QStringLiteral("A") + text;

    events.clear();
    events.addKeyClick(Qt::Key_End, Qt::ControlModifier);
    events.addKeyClicks(QStringLiteral("1"));
    QTest::newRow("a link's digit is typed, not followed") << events << text + QStringLiteral("1");

    events.clear();
    events.addKeyClick(Qt::Key_End, Qt::ControlModifier);
    events.addKeyClick(Qt::Key_Backspace);
    QTest::newRow("empty last line removed") << events << text.chopped(1);

    events.clear();
    events.addKeyClick(Qt::Key_End, Qt::ControlModifier);
    events.addKeyClick(Qt::Key_Return);
    QTest::newRow("new line") << events << text + QStringLiteral("\n");

    events.clear();
    events.addKeyClick(Qt::Key_End, Qt::ControlModifier);
    events.addKeyClicks(QStringLiteral("####"));
    events.addKeyClick(Qt::Key_Return);
    events.addKeyClicks(QStringLiteral("3,4"));
    events.addKeyClick(Qt::Key_Return);
    events.addKeyClicks(QStringLiteral("####"));
    // Marker and link lines typed into an entry stay plain text of that entry. The test below
    // checks that the number of entries and the link lines do not change.
    QTest::newRow("book format typed") << events << text + QStringLiteral("####\n3,4\n####");

    events.clear();
    events.addKeyClick(Qt::Key_End, Qt::ControlModifier);
    events.addKeyClicks(QStringLiteral("Z"));
    events.addKeyClick(Qt::Key_Z, Qt::ControlModifier);
    // The text is back to what was loaded, yet saving is still expected to be available: it
    // follows the changes made, not a comparison with the loaded text.
    QTest::newRow("typed and undone") << events << text;

    events.clear();
    events.addKeyClick(Qt::Key_A, Qt::ControlModifier);
    events.addKeyClick(Qt::Key_Delete);
    QTest::newRow("everything deleted") << events << QString();
}

void tst_Editing::typingReplacesTheWholeText()
{
    QFETCH(QTestEventList, keys);
    QFETCH(QString, expected);

    Reader r;
    QVERIFY(openBook(r));
    r.toggleMode();
    const QList<int> history = r.in.history();
    const QStringList buttons = r.in.visibleButtons();
    const QList<int> links = r.in.links();

    // The events go to the widget that focus() returns for the text view, so they take the same
    // path as keys a user presses there.
    keys.simulate(r.focus(r.in.textView()));

    QCOMPARE(r.in.textView()->toPlainText(), expected);
    QCOMPARE(r.in.texts().at(0), expected);
    QCOMPARE(r.in.texts().mid(1), loadedTexts.mid(1));
    QVERIFY(r.saveEnabled());
    // Editing never touches the book's structure or the navigation.
    QCOMPARE(r.in.entryCount(), loadedTexts.size());
    QCOMPARE(r.in.linkLines(), loadedLinks);
    QCOMPARE(r.in.history(), history);
    QCOMPARE(r.in.visibleButtons(), buttons);
    QCOMPARE(r.in.links(), links);
}

void tst_Editing::displayChangesNoText_data()
{
    QTest::addColumn<bool>("editMode");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("mode off") << false << loadedTexts;
    // The view shows a no-break space as a space and a line separator as a
    // line end; showing an entry is no edit of it.
    QTest::newRow("mode on") << true << loadedTexts;
}

void tst_Editing::displayChangesNoText()
{
    QFETCH(bool, editMode);
    QFETCH(QStringList, expected);

    Reader r;
    QVERIFY(openBook(r));
    if (editMode)
        r.toggleMode();

    // Goes 0, 2, 0, 1. Entry 2 is both shown and left again, the two moments at which the view's
    // form of its text could be stored by mistake. Back drops the 2, so the history ends as -1, 0,
    // 1.
    r.in.linkAction(1)->trigger();
    QCOMPARE(r.in.shownEntry(), 2);
    QVERIFY(!r.saveEnabled());
    r.in.backAction()->trigger();
    r.in.linkAction(0)->trigger();
    QCOMPARE(r.in.history(), QList<int>({ -1, 0, 1 }));
    QVERIFY(!r.saveEnabled());

    QCOMPARE(r.in.texts(), expected);
    QCOMPARE(r.in.linkLines(), loadedLinks);
}

void tst_Editing::typingKeepsEveryCharacter()
{
    Reader r;
    QVERIFY(openBook(r));
    r.toggleMode();
    r.in.linkAction(1)->trigger();
    QCOMPARE(r.in.shownEntry(), 2);

    r.typeAtEnd(QStringLiteral("!"));
    // The view's own text would give a plain space and a line end here. The stored text must take
    // the typed character and keep the rest as loaded.
    QCOMPARE(r.in.texts().at(2), loadedTexts.at(2) + QStringLiteral("!"));
    QVERIFY(r.saveEnabled());
}

void tst_Editing::openInTheMode()
{
    Reader r;
    QVERIFY(openBook(r));
    r.in.linkAction(0)->trigger();
    r.toggleMode();
    // Typed into entry 1 of the old book. The new book has an entry 1 too, so an edit carried over
    // by number would show up in "Its end.\n".
    r.typeAtEnd(QStringLiteral("lost"));

    QVERIFY(r.openBytes("Other book.\n####\n1\n####\nIts end.\n####\n\n####\n"));
    QVERIFY(r.in.editModeAction()->isChecked());
    QVERIFY(!r.in.textView()->isReadOnly());
    QVERIFY(r.in.entryBoxAction()->isVisible());
    QCOMPARE(r.in.entryCount(), 2);
    QCOMPARE(r.in.shownEntry(), 0);
    QCOMPARE(r.in.texts(), QStringList({ "Other book.\n", "Its end.\n" }));
    QVERIFY(!r.saveEnabled());

    // No number in the box below the book's first entry shows anything.
    const QList<int> history = r.in.history();
    // The box already stands at 0, its minimum, so the key must neither show an entry nor add one
    // to the history.
    r.stepBox(Qt::Key_Down);
    QCOMPARE(r.in.history(), history);
    QCOMPARE(r.in.textView()->toPlainText(), QStringLiteral("Other book.\n"));

    // The box goes to the new book's entries, and typing edits them.
    r.typeIntoBox(QStringLiteral("1"));
    QCOMPARE(r.in.shownEntry(), 1);
    r.typeAtEnd(QStringLiteral("new"));
    QCOMPARE(r.in.texts(), QStringList({ "Other book.\n", "Its end.\nnew" }));
    QVERIFY(r.saveEnabled());
}

// A book loaded through the meta-object, without the display that opening
// brings, may lack the entry that the history names: typing must not store
// into it.
void tst_Editing::loadWithoutDisplayStoresNothing()
{
    Reader r;
    QVERIFY(openBook(r));
    r.in.linkAction(1)->trigger();
    QCOMPARE(r.in.shownEntry(), 2);
    r.toggleMode();

    // fileName() gives access to the window's own name, so this sets the book to load without
    // going through the open action, and entry 2 stays the shown one.
    r.in.fileName() = r.files.write("Only entry.\n####\n\n####\n");
    bool loaded = false;
    // The call's own result says only that a method of this name and return type was found and
    // run; whether the book was read is in loaded, so both are checked.
    QVERIFY(QMetaObject::invokeMethod(&r.window, "loadBook", Q_RETURN_ARG(bool, loaded)));
    QVERIFY(loaded);
    QCOMPARE(r.in.entryCount(), 1);

    // The history still names entry 2 while the book has just entry 0. The text must be dropped,
    // and dropping it must not offer a save.
    r.typeAtEnd(QStringLiteral("typed"));
    QCOMPARE(r.in.texts(), QStringList({ "Only entry.\n" }));
    QVERIFY(!r.saveEnabled());
}

// The test needs an application object for its widgets, which this macro creates. The moc output
// is included after it because the class with Q_OBJECT is declared in a source file, not in a
// header.
QTEST_MAIN(tst_Editing)
#include "tst_editing.moc"
