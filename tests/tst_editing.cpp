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

const QStringList loadedTexts = {
    QStringLiteral("Entry zero text.\nSecond line.\n"),
    QStringLiteral("Entry one.\n"),
    QStringLiteral("Two has a\u00A0non-breaking space\u2028and a line separator.\n"),
    QStringLiteral("Three has a bad link line.\n"),
};

const QStringList loadedLinks = { QStringLiteral("1,2"), QStringLiteral("2,3"), QStringLiteral("2"),
                                  QStringLiteral("1 ,2") };

// Entry 2 as the text view hands it back.
const QString entryTwoViewForm
        = QStringLiteral("Two has a non-breaking space\nand a line separator.\n");

} // namespace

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
    void displayStoresTheViewsForm_data();
    void displayStoresTheViewsForm();
    void openInTheMode();
    void loadWithoutDisplayStoresNothing();

private:
    bool openBook(Reader &reader);

    TestSupport::ScratchFolder scratch;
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
    QVERIFY(dir->isValid());
    bookPath = dir->write(QStringLiteral("book.txt"), bookBytes);
}

bool tst_Editing::openBook(Reader &reader)
{
    return QTest::qWaitForWindowActive(&reader.window) && reader.open(bookPath)
            && reader.in.entryCount() == loadedTexts.size() && reader.in.shownEntry() == 0;
}

namespace {

enum Event {
    EnterMode,
    LeaveMode,
    TypeInMode,
    LinkInMode,
    BackInMode,
    BoxInMode,
    LinkOutOfMode,
    BackOutOfMode,
    LinkToShownEntry,
    BadLinkLineInMode,
    BadLinkLineOutOfMode,
    SuccessfulSave,
    SaveFileGone,
    SaveFolderInPlace,
    SaveMarkerInText,
    Open,
    OpenInMode,
    FailedOpenEmptyFile,
    FailedOpenNoEntry,
};

} // namespace

void tst_Editing::saveAvailability_data()
{
    QTest::addColumn<int>("event");
    QTest::addColumn<bool>("before");
    QTest::addColumn<bool>("after");

    QTest::newRow("entering the mode") << int(EnterMode) << true << false;
    QTest::newRow("leaving the mode, nothing typed") << int(LeaveMode) << false << true;
    QTest::newRow("typing in the mode") << int(TypeInMode) << false << true;
    QTest::newRow("link followed in the mode") << int(LinkInMode) << true << false;
    QTest::newRow("back in the mode") << int(BackInMode) << true << false;
    QTest::newRow("entry box in the mode") << int(BoxInMode) << true << false;
    QTest::newRow("link followed out of the mode") << int(LinkOutOfMode) << true << false;
    QTest::newRow("back out of the mode") << int(BackOutOfMode) << true << false;
    QTest::newRow("link to the shown entry") << int(LinkToShownEntry) << true << true;
    QTest::newRow("bad link line shown in the mode") << int(BadLinkLineInMode) << false << true;
    QTest::newRow("bad link line shown out of the mode")
            << int(BadLinkLineOutOfMode) << true << true;
    QTest::newRow("successful save") << int(SuccessfulSave) << true << false;
    QTest::newRow("save, file gone") << int(SaveFileGone) << true << true;
    QTest::newRow("save, folder in the file's place") << int(SaveFolderInPlace) << true << true;
    QTest::newRow("save, marker typed into the text") << int(SaveMarkerInText) << true << true;
    QTest::newRow("open") << int(Open) << true << false;
    QTest::newRow("open in the mode") << int(OpenInMode) << true << false;
    QTest::newRow("failed open, empty file") << int(FailedOpenEmptyFile) << true << false;
    QTest::newRow("failed open, no entry") << int(FailedOpenNoEntry) << true << false;
}

void tst_Editing::saveAvailability()
{
    QFETCH(int, event);
    QFETCH(bool, before);
    QFETCH(bool, after);

    Reader r;
    QVERIFY(openBook(r));
    QVERIFY(!r.saveEnabled());

    // Bring the window into a state where the event must switch saving (or
    // must visibly keep it).
    switch (event) {
    case EnterMode:
    case LinkOutOfMode:
    case SuccessfulSave:
    case SaveFileGone:
    case SaveFolderInPlace:
    case Open:
    case FailedOpenEmptyFile:
    case FailedOpenNoEntry:
        r.toggleMode();
        r.toggleMode();
        break;
    case LeaveMode:
    case TypeInMode:
    case BadLinkLineInMode:
        r.toggleMode();
        break;
    case LinkInMode:
    case BoxInMode:
    case OpenInMode:
        r.toggleMode();
        r.typeAtEnd(QStringLiteral("x"));
        break;
    case BackInMode:
        r.toggleMode();
        r.in.linkAction(0)->trigger();
        r.typeAtEnd(QStringLiteral("x"));
        break;
    case BackOutOfMode:
    case BadLinkLineOutOfMode:
        r.in.linkAction(0)->trigger();
        r.toggleMode();
        r.toggleMode();
        break;
    case LinkToShownEntry:
        r.in.linkAction(1)->trigger();
        QCOMPARE(r.in.shownEntry(), 2);
        r.toggleMode();
        r.toggleMode();
        break;
    case SaveMarkerInText:
        r.toggleMode();
        r.typeAtEnd(QStringLiteral("####"));
        r.toggleMode();
        break;
    }
    QCOMPARE(r.saveEnabled(), before);

    const QList<int> historyBefore = r.in.history();
    ModalAnswerer boxes(QMessageBox::staticMetaObject);
    switch (event) {
    case EnterMode:
    case LeaveMode:
        r.toggleMode();
        break;
    case TypeInMode:
        r.typeAtEnd(QStringLiteral("y"));
        QCOMPARE(r.in.texts().at(0), loadedTexts.at(0) + QStringLiteral("y"));
        break;
    case LinkInMode:
    case LinkOutOfMode:
        r.in.linkAction(0)->trigger();
        QCOMPARE(r.in.shownEntry(), 1);
        break;
    case BackInMode:
    case BackOutOfMode:
        r.in.backAction()->trigger();
        QCOMPARE(r.in.history(), QList<int>({ -1, 0 }));
        break;
    case BoxInMode:
        r.stepBox(Qt::Key_Up);
        QCOMPARE(r.in.shownEntry(), 1);
        break;
    case LinkToShownEntry:
        r.in.linkAction(0)->trigger();
        QCOMPARE(r.in.history(), historyBefore);
        break;
    case BadLinkLineInMode:
        r.typeIntoBox(QStringLiteral("3"));
        QCOMPARE(boxes.seen().size(), 1);
        QCOMPARE(r.in.shownEntry(), 3);
        break;
    case BadLinkLineOutOfMode:
        r.in.linkAction(1)->trigger();
        QCOMPARE(boxes.seen().size(), 1);
        QCOMPARE(r.in.shownEntry(), 3);
        break;
    case SuccessfulSave:
        r.in.saveAction()->trigger();
        QVERIFY(TestSupport::readFile(bookPath).startsWith("\xEF\xBB\xBF"));
        break;
    case SaveFileGone:
    case SaveFolderInPlace:
    case SaveMarkerInText:
        if (event != SaveMarkerInText)
            QVERIFY(QFile::remove(bookPath));
        if (event == SaveFolderInPlace)
            QVERIFY(QDir().mkdir(bookPath));
        r.in.saveAction()->trigger();
        QCOMPARE(boxes.seen().size(), 1);
        break;
    case Open:
    case OpenInMode:
        QVERIFY(r.open(bookPath));
        QCOMPARE(r.in.history().mid(historyBefore.size()), QList<int>({ 0 }));
        QCOMPARE(r.in.editModeAction()->isChecked(), event == OpenInMode);
        break;
    case FailedOpenEmptyFile: {
        const QString empty = dir->write(QStringLiteral("empty.txt"), {});
        QVERIFY(r.open(empty));
        QCOMPARE(boxes.seen().size(), 1);
        QVERIFY(!r.in.editModeAction()->isEnabled());
        break;
    }
    case FailedOpenNoEntry: {
        const QString single = dir->write(QStringLiteral("single.txt"), "A\n####\n");
        QVERIFY(r.open(single));
        QVERIFY(!r.in.editModeAction()->isEnabled());
        break;
    }
    }
    QCOMPARE(r.saveEnabled(), after);
}

void tst_Editing::switchingTheMode_data()
{
    QTest::addColumn<int>("linkFirst");
    QTest::addColumn<int>("shown");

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
    QSignalSpy textChanges(r.in.textView(), &QTextEdit::textChanged);
    QSignalSpy boxChanges(r.in.entryBox(), &QSpinBox::valueChanged);

    r.toggleMode();
    QVERIFY(r.in.editModeAction()->isChecked());
    QVERIFY(!r.in.textView()->isReadOnly());
    QVERIFY(!r.saveEnabled());
    QVERIFY(r.in.entryBoxAction()->isVisible());
    // The tool bar lays its widgets out later.
    QTRY_VERIFY(r.in.entryBox()->isVisible());
    QCOMPARE(r.in.entryBox()->value(), shown);
    QCOMPARE(r.in.entryBox()->minimum(), 0);
    QCOMPARE(r.in.entryBox()->maximum(), loadedTexts.size() - 1);
    // Nothing is shown: no display, no new history, no change of the box.
    QCOMPARE(r.in.history(), history);
    QCOMPARE(textChanges.size(), 0);
    QCOMPARE(boxChanges.size(), 0);
    QCOMPARE(r.in.textView()->toPlainText(), viewText);
    QCOMPARE(r.in.visibleButtons(), buttons);
    QCOMPARE(r.in.texts(), loadedTexts);

    r.toggleMode();
    QVERIFY(r.in.textView()->isReadOnly());
    QVERIFY(r.saveEnabled());
    QVERIFY(!r.in.entryBoxAction()->isVisible());
    QTRY_VERIFY(!r.in.entryBox()->isVisible());
    QCOMPARE(r.in.entryBox()->value(), shown);
    QCOMPARE(r.in.entryBox()->minimum(), 0);
    QCOMPARE(r.in.entryBox()->maximum(), loadedTexts.size() - 1);
    QCOMPARE(r.in.history(), history);
    QCOMPARE(textChanges.size(), 0);
    QCOMPARE(boxChanges.size(), 0);
    QCOMPARE(r.in.visibleButtons(), buttons);
    QCOMPARE(r.in.texts(), loadedTexts);

    // An edit outlives the mode; switching the mode on again withdraws saving.
    r.toggleMode();
    r.typeAtEnd(QStringLiteral("edited"));
    QVERIFY(r.saveEnabled());
    r.toggleMode();
    QVERIFY(r.saveEnabled());
    r.toggleMode();
    QVERIFY(!r.saveEnabled());
    QCOMPARE(r.in.texts().at(shown), r.in.textView()->toPlainText());
    QVERIFY(r.in.texts().at(shown).endsWith(QStringLiteral("edited")));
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
    QTest::newRow("book format typed") << events << text + QStringLiteral("####\n3,4\n####");

    events.clear();
    events.addKeyClick(Qt::Key_End, Qt::ControlModifier);
    events.addKeyClicks(QStringLiteral("Z"));
    events.addKeyClick(Qt::Key_Z, Qt::ControlModifier);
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

void tst_Editing::displayStoresTheViewsForm_data()
{
    QTest::addColumn<bool>("editMode");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("mode off: texts kept as loaded") << false << loadedTexts;
    QStringList viewForm = loadedTexts;
    viewForm[2] = entryTwoViewForm;
    QTest::newRow("mode on: shown texts stored in the view's form") << true << viewForm;
}

void tst_Editing::displayStoresTheViewsForm()
{
    QFETCH(bool, editMode);
    QFETCH(QStringList, expected);

    Reader r;
    QVERIFY(openBook(r));
    if (editMode)
        r.toggleMode();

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

void tst_Editing::openInTheMode()
{
    Reader r;
    QVERIFY(openBook(r));
    r.in.linkAction(0)->trigger();
    r.toggleMode();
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

    r.in.fileName() = r.files.write("Only entry.\n####\n\n####\n");
    bool loaded = false;
    QVERIFY(QMetaObject::invokeMethod(&r.window, "loadBook", Q_RETURN_ARG(bool, loaded)));
    QVERIFY(loaded);
    QCOMPARE(r.in.entryCount(), 1);

    r.typeAtEnd(QStringLiteral("typed"));
    QCOMPARE(r.in.texts(), QStringList({ "Only entry.\n" }));
    QVERIFY(!r.saveEnabled());
}

QTEST_MAIN(tst_Editing)
#include "tst_editing.moc"
