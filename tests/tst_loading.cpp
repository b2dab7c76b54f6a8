/*
 * Checks how BookWindow reads a book file: line ends, encodings, files it refuses, what a failed
 * load leaves untouched, and the text direction chosen from the content. load() puts a path
 * straight into the window and calls loadBook(), while open() goes through the file dialog and so
 * also covers what happens around the load. Test books are written under numbered names into one
 * temporary directory. initTestCase() must run first, as it records the message title that
 * refuses() compares with.
 */
#include "inspector.h"
#include "testsupport.h"

#include <QDir>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTextStream>
#include <QtTest>

using TestSupport::MessageBoxWatch;
using TestSupport::WatchedBox;

namespace {

QByteArray encoded(const QString &text, QStringConverter::Encoding encoding)
{
    // The encoder writes the byte-order mark at the start of its output. A new one for each call
    // gives every result its own mark.
    QStringEncoder encoder(encoding, QStringConverter::Flag::WriteBom);
    return encoder.encode(text);
}

// The locale's encoding as a new stream reports it, which is what saving
// must write in whatever the file was read in.
QStringConverter::Encoding localeEncoding()
{
    QTextStream stream;
    stream.setEncoding(QStringConverter::System);
    return stream.encoding();
}

// Entry 0 links to 1 and 2, entry 1 links to 2, and entry 2 has an empty link line.
const QByteArray goodBook = "Start here\n####\n1,2\n####\nOne\n####\n2\n####\nTwo\n####\n\n####\n";

// The first three are problems with the file itself and bring up a message. The other three can be
// read but hold no complete entry, and are refused without one.
enum Failure { Missing, Empty, Directory, NoMarker, OneMarker, MarkOnly };

} // namespace

// Lets the enum serve as a data column type. The macro specialises a Qt template, so it stands at
// global scope, outside the anonymous namespace.
Q_DECLARE_METATYPE(Failure)

class tst_Loading : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void readsFile_data();
    void readsFile();
    void refuses_data();
    void refuses();
    void failureKeepsBook_data();
    void failureKeepsBook();
    void direction_data();
    void direction();
    void editModeOpenKeepsTexts_data();
    void editModeOpenKeepsTexts();
    void invokedThroughMetaObject();

private:
    // Returns the path of a new file holding these bytes unchanged.
    QString write(const QByteArray &bytes);
    QString failingPath(Failure failure);
    // Returns what loadBook() returns.
    bool load(BookWindow &window, const QString &path);
    // Returns whether the dialog could be worked through, not whether the book was accepted:
    // failureKeepsBook() expects true even for files that are refused.
    bool open(BookWindow &window, const QString &path);

    QTemporaryDir dir;
    // Shared by files and folders, so that no name is used twice: the first file is book1.txt.
    int files = 0;
    // Title of the not-found message, set in initTestCase().
    QString fileErrorTitle;
};

QString tst_Loading::write(const QByteArray &bytes)
{
    return TestSupport::writeFile(dir.filePath(QStringLiteral("book%1.txt").arg(++files)), bytes);
}

// Creates whatever the failure needs on disk and returns its path. Missing is the exception, a
// name that is never written.
QString tst_Loading::failingPath(Failure failure)
{
    switch (failure) {
    case Missing:
        return dir.filePath(QStringLiteral("no such book.txt"));
    case Empty:
        return write(QByteArray());
    case Directory: {
        const QString path = dir.filePath(QStringLiteral("folder%1.txt").arg(++files));
        QDir().mkpath(path);
        return path;
    }
    case NoMarker:
        // The second line has five signs split by a space, so it does not count as a marker.
        return write("Only text\n### ##\n");
    case OneMarker:
        // The marker closes the text, but nothing closes the line of links, so the entry is
        // incomplete.
        return write("Text\n####\n1\n");
    case MarkOnly:
        // Three bytes make the file non-empty, yet no text remains once the mark is taken off.
        // That is why it differs from Empty.
        return write("\xEF\xBB\xBF");
    }
    return QString();
}

bool tst_Loading::load(BookWindow &window, const QString &path)
{
    // loadBook() takes its path from the window, so the name must be set first. It stays set even
    // if the load fails.
    BookWindowInspector(window).fileName() = path;
    return window.loadBook();
}

bool tst_Loading::open(BookWindow &window, const QString &path)
{
    BookWindowInspector in(window);
    return TestSupport::openThroughDialog(in, path);
}

void tst_Loading::initTestCase()
{
    QVERIFY(dir.isValid());
    TestSupport::useQtFileDialog(dir.path());

    // Every file message shares the not-found message's title.
    const TestSupport::PieceMarkingTranslator marking;
    BookWindow window;
    // Created ahead of the load, whose message box it has to record.
    MessageBoxWatch watch;
    QVERIFY(!load(window, failingPath(Missing)));
    QCOMPARE(watch.boxes.size(), 1);
    fileErrorTitle = watch.boxes.first().title;
    // One piece means that the title is a single translated string, not one put together from
    // several.
    QCOMPARE(TestSupport::markedPieces(fileErrorTitle), 1);
}

void tst_Loading::readsFile_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QStringList>("links");

    // The expected texts have LF line ends whatever the file uses, and keep the one before the
    // marker. The links come without a line end.
    const QStringList twoTexts { "A\n", "B\nC\n" };
    const QStringList twoLinks { "1", "" };
    QTest::newRow("LF") << QByteArray("A\n####\n1\n####\nB\nC\n####\n\n####\n") << twoTexts
                        << twoLinks;
    QTest::newRow("CRLF") << QByteArray("A\r\n####\r\n1\r\n####\r\nB\r\nC\r\n####\r\n\r\n####\r\n")
                          << twoTexts << twoLinks;
    QTest::newRow("CRLF and LF mixed")
            << QByteArray("A\r\n####\n1\r\n####\nB\nC\r\n####\r\n\n####\r\n") << twoTexts
            << twoLinks;
    // The closing marker counts even when the file ends right after it.
    QTest::newRow("CRLF, no final line end")
            << QByteArray("A\r\n####\r\n1\r\n####\r\nB\r\nC\r\n####\r\n\r\n####") << twoTexts
            << twoLinks;
    QTest::newRow("LF, no final line end")
            << QByteArray("A\n####\n1\n####\nB\nC\n####\n\n####") << twoTexts << twoLinks;

    // The first line contains the marker signs but has other text too, so it belongs to the entry.
    // The Persian digit in the links must come back as written, since loading keeps the line raw.
    const QString unicodeBook = QStringLiteral("Ünï ####\nسلام\n####\n۱,2\n####\n");
    const QStringList unicodeTexts { QStringLiteral("Ünï ####\nسلام\n") };
    const QStringList unicodeLinks { QStringLiteral("۱,2") };
    QTest::newRow("UTF-8, no byte-order mark")
            << unicodeBook.toUtf8() << unicodeTexts << unicodeLinks;
    QTest::newRow("UTF-8 byte-order mark")
            << encoded(unicodeBook, QStringConverter::Utf8) << unicodeTexts << unicodeLinks;
    QTest::newRow("UTF-16LE byte-order mark")
            << encoded(unicodeBook, QStringConverter::Utf16LE) << unicodeTexts << unicodeLinks;
    QTest::newRow("UTF-16BE byte-order mark")
            << encoded(unicodeBook, QStringConverter::Utf16BE) << unicodeTexts << unicodeLinks;
    QTest::newRow("UTF-16LE byte-order mark, CRLF") << encoded(
            QString(unicodeBook).replace(u'\n', QStringLiteral("\r\n")), QStringConverter::Utf16LE)
                                                    << unicodeTexts << unicodeLinks;
    QTest::newRow("UTF-32LE byte-order mark")
            << encoded(unicodeBook, QStringConverter::Utf32LE) << unicodeTexts << unicodeLinks;

    // Rules out a limit on line length, in the text as well as in the links. The text gains its
    // line end, the links do not.
    const QByteArray longLine(100000, 'x');
    QTest::newRow("long line") << QByteArray(longLine + "\n####\n" + longLine + "\n####\n")
                               << QStringList { QString::fromLatin1(longLine + '\n') }
                               << QStringList { QString::fromLatin1(longLine) };
}

void tst_Loading::readsFile()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, texts);
    QFETCH(QStringList, links);

    BookWindow window;
    window.show();
    BookWindowInspector in(window);
    // Enabled by hand, so that finding it disabled afterwards shows that loading did it.
    in.saveAction()->setEnabled(true);
    MessageBoxWatch watch;

    QVERIFY(load(window, write(bytes)));
    QCOMPARE(in.entryCount(), texts.size());
    QCOMPARE(in.texts(), texts);
    QCOMPARE(in.linkLines(), links);
    // A byte-order mark decides how the file reads, not how it is saved.
    QCOMPARE(in.bookCodec(), localeEncoding());
    QVERIFY(!in.saveAction()->isEnabled());
    // A null result means that no override cursor, such as a wait cursor, is left behind.
    QCOMPARE(QApplication::overrideCursor(), nullptr);
    QVERIFY(watch.boxes.isEmpty());
    // Loading shows nothing; opening does.
    QCOMPARE(in.history(), QList<int>({ -1 }));
}

void tst_Loading::refuses_data()
{
    QTest::addColumn<Failure>("failure");
    // The number of translated pieces in the message; 0 stands for no message box at all.
    QTest::addColumn<int>("messagePieces");

    QTest::newRow("missing file") << Missing << 3;
    QTest::newRow("0 bytes") << Empty << 2;
    QTest::newRow("folder") << Directory << 2;
    QTest::newRow("no marker") << NoMarker << 0;
    QTest::newRow("one marker") << OneMarker << 0;
    QTest::newRow("byte-order mark only") << MarkOnly << 0;
}

void tst_Loading::refuses()
{
    QFETCH(Failure, failure);
    QFETCH(int, messagePieces);

    const TestSupport::PieceMarkingTranslator marking;
    BookWindow window;
    window.show();
    BookWindowInspector in(window);
    // A failed load must disable saving too, and that shows only if it was enabled before.
    in.saveAction()->setEnabled(true);
    MessageBoxWatch watch;

    QVERIFY(!load(window, failingPath(failure)));
    QVERIFY(!in.saveAction()->isEnabled());
    QCOMPARE(QApplication::overrideCursor(), nullptr);
    // This window has never held a book, so a refused one must leave both pointers null.
    QCOMPARE(in.entryTexts(), nullptr);
    QCOMPARE(in.entryLinks(), nullptr);

    if (messagePieces == 0) {
        QVERIFY(watch.boxes.isEmpty());
        return;
    }
    QCOMPARE(watch.boxes.size(), 1);
    const WatchedBox &box = watch.boxes.first();
    QCOMPARE(box.title, fileErrorTitle);
    QCOMPARE(TestSupport::markedPieces(box.text), messagePieces);
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(box.parent, &window);
    QCOMPARE(box.buttons, QList<QMessageBox::StandardButton>({ QMessageBox::Close }));
    QCOMPARE(box.defaultButton, QMessageBox::NoButton);
    // No override cursor may be in force while the box is waiting for an answer.
    QVERIFY(!box.overrideCursor);
}

void tst_Loading::failureKeepsBook_data()
{
    QTest::addColumn<Failure>("failure");
    QTest::addColumn<bool>("editMode");

    // A missing file or a folder cannot be picked in the dialog, so those two
    // are loaded directly.
    QTest::newRow("missing file") << Missing << false;
    QTest::newRow("folder") << Directory << false;
    QTest::newRow("0 bytes") << Empty << false;
    QTest::newRow("no marker") << NoMarker << false;
    QTest::newRow("one marker") << OneMarker << false;
    QTest::newRow("byte-order mark only") << MarkOnly << false;
    QTest::newRow("0 bytes, edit mode") << Empty << true;
    QTest::newRow("no marker, edit mode") << NoMarker << true;
}

void tst_Loading::failureKeepsBook()
{
    QFETCH(Failure, failure);
    QFETCH(bool, editMode);

    BookWindow window;
    window.show();
    BookWindowInspector in(window);
    const QString bookPath = write(goodBook);
    QVERIFY(open(window, bookPath));
    // Moves on to entry 1, so that a reset to the start would be noticed. The history is then -1,
    // 0, 1.
    in.linkAction(0)->trigger();
    if (editMode)
        in.editModeAction()->setChecked(true);

    const int count = in.entryCount();
    // The addresses are kept along with the contents: equal addresses later show that the arrays
    // themselves were left in place, not rebuilt with the same strings.
    const QString *texts = in.entryTexts();
    const QString *linkLines = in.entryLinks();
    const QList<QString> textsBefore = in.texts();
    const QList<QString> linkLinesBefore = in.linkLines();
    const QString shown = in.textView()->toPlainText();
    const Qt::LayoutDirection direction = in.textView()->layoutDirection();
    const QList<int> history = in.history();
    const QStringList buttons = in.visibleButtons();
    const QList<int> links = in.links();
    const int box = in.entryBox()->value();
    QCOMPARE(in.fileName(), QDir::toNativeSeparators(bookPath));
    QCOMPARE(history, QList<int>({ -1, 0, 1 }));
    // Comes after the setup so that the disabled state checked below can only stem from the failed
    // load.
    in.saveAction()->setEnabled(true);

    MessageBoxWatch watch;
    const bool throughDialog = failure != Missing && failure != Directory;
    // True here means that the dialog accepted the file; the refusal shows in the unchanged book
    // below.
    if (throughDialog)
        QVERIFY(open(window, failingPath(failure)));
    else
        QVERIFY(!load(window, failingPath(failure)));

    QCOMPARE(in.entryCount(), count);
    QCOMPARE(in.entryTexts(), texts);
    QCOMPARE(in.entryLinks(), linkLines);
    QCOMPARE(in.texts(), textsBefore);
    QCOMPARE(in.linkLines(), linkLinesBefore);
    QCOMPARE(in.textView()->toPlainText(), shown);
    QCOMPARE(in.textView()->layoutDirection(), direction);
    QCOMPARE(in.history(), history);
    QCOMPARE(in.visibleButtons(), buttons);
    QCOMPARE(in.links(), links);
    QCOMPARE(in.entryBox()->value(), box);
    QVERIFY(!in.saveAction()->isEnabled());
    QCOMPARE(QApplication::overrideCursor(), nullptr);

    // load() has itself overwritten the file name, so the name is compared for the dialog rows
    // alone.
    if (throughDialog) {
        // The book in memory still belongs to the file it was read from.
        QCOMPARE(in.fileName(), QDir::toNativeSeparators(bookPath));
        // After a refused file the edit mode action is disabled, but it stays checked or unchecked
        // as it was, and the view stays editable or read-only to match.
        QVERIFY(!in.editModeAction()->isEnabled());
        QCOMPARE(in.editModeAction()->isChecked(), editMode);
        QCOMPARE(in.textView()->isReadOnly(), !editMode);
    }
}

// The first character of entry 0 decides: a Latin letter gives left to right, anything else right
// to left. "@" and "[" are the neighbours of "A" and "Z" in ASCII, so they catch a range that is
// off by one.
void tst_Loading::direction_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Qt::LayoutDirection>("expected");

    const QByteArray rest = "\n####\n\n####\n";
    QTest::newRow("@") << QByteArray("@home" + rest) << Qt::RightToLeft;
    QTest::newRow("A") << QByteArray("A road" + rest) << Qt::LeftToRight;
    QTest::newRow("Z") << QByteArray("Zero" + rest) << Qt::LeftToRight;
    QTest::newRow("[") << QByteArray("[note]" + rest) << Qt::RightToLeft;
    QTest::newRow("a") << QByteArray("a road" + rest) << Qt::LeftToRight;
    QTest::newRow("z") << QByteArray("zero" + rest) << Qt::LeftToRight;
    QTest::newRow("Persian letter") << QByteArray("جنگل" + rest) << Qt::RightToLeft;
    QTest::newRow("digit") << QByteArray("1 road" + rest) << Qt::RightToLeft;
    // Entry 0 has no first character here, and its absence counts as right to left.
    QTest::newRow("empty entry 0")
            << QByteArray("####\n1\n####\nB\n####\n\n####\n") << Qt::RightToLeft;
    // The byte-order mark is no character of entry 0.
    QTest::newRow("UTF-8 byte-order mark")
            << encoded(QStringLiteral("A road\n####\n\n####\n"), QStringConverter::Utf8)
            << Qt::LeftToRight;
    QTest::newRow("UTF-16BE byte-order mark")
            << encoded(QStringLiteral("z\n####\n\n####\n"), QStringConverter::Utf16BE)
            << Qt::LeftToRight;
}

void tst_Loading::direction()
{
    QFETCH(QByteArray, bytes);
    QFETCH(Qt::LayoutDirection, expected);

    BookWindow window;
    window.show();
    BookWindowInspector in(window);
    const Qt::LayoutDirection opposite
            = expected == Qt::LeftToRight ? Qt::RightToLeft : Qt::LeftToRight;
    // Starting from the opposite direction makes sure that the expected one was set by the load
    // and was not there already.
    in.textView()->setLayoutDirection(opposite);
    // The direction belongs to the text view alone; the window and its tool bar must keep theirs.
    const Qt::LayoutDirection windowDirection = window.layoutDirection();
    const Qt::LayoutDirection toolBarDirection = in.navigationBar()->layoutDirection();

    QVERIFY(load(window, write(bytes)));
    QCOMPARE(in.textView()->layoutDirection(), expected);
    QCOMPARE(window.layoutDirection(), windowDirection);
    QCOMPARE(in.navigationBar()->layoutDirection(), toolBarDirection);
}

void tst_Loading::editModeOpenKeepsTexts_data()
{
    QTest::addColumn<QByteArray>("secondBook");

    // Both books have three entries, so a stray write of the old entry 2 would find a place in the
    // new one and replace "S2". The first row starts with a Latin letter like the old book; the
    // second turns the view right to left.
    QTest::newRow("direction kept") << QByteArray("Second\n####\n\n####\nS1\n####\n\n####\n"
                                                  "S2\n####\n\n####\n");
    QTest::newRow("direction turns") << QByteArray("دوم\n####\n\n####\nS1\n####\n\n####\n"
                                                   "S2\n####\n\n####\n");
}

void tst_Loading::editModeOpenKeepsTexts()
{
    QFETCH(QByteArray, secondBook);

    BookWindow window;
    window.show();
    BookWindowInspector in(window);
    QVERIFY(open(window, write(goodBook)));
    in.linkAction(1)->trigger();
    QCOMPARE(in.shownEntry(), 2);
    // In edit mode the text in the view may be written back into the book, which is what makes the
    // stale text a danger while another book is opened.
    in.editModeAction()->setChecked(true);

    // While the new book is read, the view still shows the old book's entry 2
    // and the history names it: none of that may reach the new book.
    QVERIFY(open(window, write(secondBook)));
    // Cuts the first line with its line end out of the bytes, "Second\n" in the first row, which
    // is the whole text of entry 0.
    const QString first = QString::fromUtf8(secondBook.left(secondBook.indexOf('\n') + 1));
    QCOMPARE(in.texts(), QList<QString>({ first, "S1\n", "S2\n" }));
    QCOMPARE(in.textView()->toPlainText(), first);
}

void tst_Loading::invokedThroughMetaObject()
{
    BookWindow window;
    window.show();
    BookWindowInspector in(window);

    // Each call has to change this value, first from false to true and then back, so a return
    // value that is not passed on would be noticed.
    bool result = false;
    in.fileName() = write(goodBook);
    // invokeMethod() reports whether the method was found and called. The answer of loadBook()
    // arrives in result, so the two are checked separately.
    QVERIFY(QMetaObject::invokeMethod(&window, "loadBook", Q_RETURN_ARG(bool, result)));
    QVERIFY(result);
    QCOMPARE(in.entryCount(), 3);

    MessageBoxWatch watch;
    // The same call with a file that is not there still returns normally, with false as its answer
    // and one message box.
    in.fileName() = failingPath(Missing);
    QVERIFY(QMetaObject::invokeMethod(&window, "loadBook", Q_RETURN_ARG(bool, result)));
    QVERIFY(!result);
    QCOMPARE(watch.boxes.size(), 1);
}

QTEST_MAIN(tst_Loading)
#include "tst_loading.moc"
