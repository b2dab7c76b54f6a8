/*
 * Writes book files into a scratch folder, has a Reader load or open them, and compares the
 * resulting texts, link lines, view, history and message boxes with what is expected. Data tables
 * supply the bytes or the kind of unusable file, which failingPath() turns into a path on disk. Qt
 * Test runs initTestCase() first, and it must, because it records the title that later file
 * messages are compared with. Each test builds its own Reader, so the tests share only the folder,
 * a name counter and that title.
 */
#include "bookformat.h"
#include "inspector.h"
#include "testsupport.h"

#include <QDir>
#include <QStringEncoder>
#include <QTextEdit>
#include <QTextStream>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

using TestSupport::Book;
using TestSupport::ModalAnswerer;
using TestSupport::Reader;
using TestSupport::SeenModal;

namespace {

QByteArray encoded(const QString &text, QStringConverter::Encoding encoding)
{
    // WriteBom is what puts the byte-order mark in front; without the flag the UTF-16 and UTF-32
    // rows would be bare code units with nothing to tell their encoding.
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

// Three entries, each a text, a marker line, a link line and a marker line: entry 0 links to 1 and
// 2, entry 1 to 2, and entry 2 has an empty link line.
const QByteArray goodBook = "Start here\n####\n1,2\n####\nOne\n####\n2\n####\nTwo\n####\n\n####\n";

// Ways a load can fail. The first four are reported in a message box; the last three can be read
// as files but hold no complete entry, and are refused without a box.
enum Failure { Missing, Empty, Directory, Fifo, NoMarker, OneMarker, MarkOnly };

} // namespace

// Lets a test data column hold a Failure. The macro has to stand at global scope, hence after the
// unnamed namespace is closed.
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
    void largeBooks();

private:
    QString failingPath(Failure failure);

    TestSupport::ScratchFolder dir;
    // Counts folders and FIFOs together, so a path made by one row is not met again by a later
    // one.
    int folders = 0;
    // Recorded while a PieceMarkingTranslator exists, so a test that compares with it needs one as
    // well.
    QString fileErrorTitle;
};

// Each call except the one for Missing creates something new in the scratch folder, so a test
// calls it once and uses that path. Missing relies on no test ever creating a file of that name.
QString tst_Loading::failingPath(Failure failure)
{
    switch (failure) {
    case Missing:
        return dir.filePath(QStringLiteral("no such book.txt"));
    case Empty:
        return dir.write(QByteArray());
    case Directory: {
        const QString path = dir.filePath(QStringLiteral("folder%1.txt").arg(++folders));
        QDir().mkpath(path);
        return path;
    }
    case Fifo: {
        // Opening a FIFO for reading waits for a writer, for ever.
        const QString path = dir.filePath(QStringLiteral("fifo%1.txt").arg(++folders));
#ifdef Q_OS_UNIX
        ::mkfifo(QFile::encodeName(path).constData(), 0600);
#endif
        return path;
    }
    case NoMarker:
        // The second line has five hashes, but a space splits them, so it is not the marker line
        // ####.
        return dir.write("Only text\n### ##\n");
    case OneMarker:
        // The marker ends the text, but no second one closes the link line, so entry 0 is never
        // complete.
        return dir.write("Text\n####\n1\n");
    case MarkOnly:
        // The three bytes are the UTF-8 byte-order mark: the file is not empty, yet it holds no
        // characters of a book.
        return dir.write("\xEF\xBB\xBF");
    }
    return QString();
}

void tst_Loading::initTestCase()
{
    QVERIFY(dir.isValid());
    TestSupport::useQtFileDialog(dir.path());

    // Every file message shares the not-found message's title.
    const TestSupport::PieceMarkingTranslator marking;
    Reader r;
    // Has to exist before the load, because the message box comes up during it.
    ModalAnswerer boxes(QMessageBox::staticMetaObject);
    QVERIFY(!r.load(failingPath(Missing)));
    QCOMPARE(boxes.seen().size(), 1);
    fileErrorTitle = boxes.seen().first().title;
    QCOMPARE(TestSupport::markedPieces(fileErrorTitle), 1);
}

// Expected texts keep their line ends, always as a single \n, while expected link lines have none.
// The last column marks bytes that come out right only when read as UTF-8.
void tst_Loading::readsFile_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QStringList>("links");
    QTest::addColumn<bool>("onlyUtf8ReadsIt");

    const QStringList twoTexts { "A\n", "B\nC\n" };
    const QStringList twoLinks { "1", "" };
    // Splits at the marker lines into "A\n" with link line "1", and "B\nC\n" with an empty link
    // line, which is the blank line between the last two markers.
    QTest::newRow("LF") << QByteArray("A\n####\n1\n####\nB\nC\n####\n\n####\n") << twoTexts
                        << twoLinks << false;
    QTest::newRow("CRLF") << QByteArray("A\r\n####\r\n1\r\n####\r\nB\r\nC\r\n####\r\n\r\n####\r\n")
                          << twoTexts << twoLinks << false;
    QTest::newRow("CRLF and LF mixed")
            << QByteArray("A\r\n####\n1\r\n####\nB\nC\r\n####\r\n\n####\r\n") << twoTexts
            << twoLinks << false;
    // The closing marker counts even when the file ends right after it; otherwise the second entry
    // would be lost.
    QTest::newRow("CRLF, no final line end")
            << QByteArray("A\r\n####\r\n1\r\n####\r\nB\r\nC\r\n####\r\n\r\n####") << twoTexts
            << twoLinks << false;
    QTest::newRow("LF, no final line end")
            << QByteArray("A\n####\n1\n####\nB\nC\n####\n\n####") << twoTexts << twoLinks << false;

    // The first line ends in #### but is not a marker, since a marker fills its line. Both lines
    // therefore belong to the text of the single entry, and the Persian digit stays in the link
    // line as written.
    const QString unicodeBook = QStringLiteral("Ünï ####\nسلام\n####\n۱,2\n####\n");
    const QStringList unicodeTexts { QStringLiteral("Ünï ####\nسلام\n") };
    const QStringList unicodeLinks { QStringLiteral("۱,2") };
    QTest::newRow("UTF-8, no byte-order mark")
            << unicodeBook.toUtf8() << unicodeTexts << unicodeLinks << true;
    QTest::newRow("UTF-8 byte-order mark") << encoded(unicodeBook, QStringConverter::Utf8)
                                           << unicodeTexts << unicodeLinks << false;
    QTest::newRow("UTF-16LE byte-order mark") << encoded(unicodeBook, QStringConverter::Utf16LE)
                                              << unicodeTexts << unicodeLinks << false;
    QTest::newRow("UTF-16BE byte-order mark") << encoded(unicodeBook, QStringConverter::Utf16BE)
                                              << unicodeTexts << unicodeLinks << false;
    // The line ends are replaced before encoding, so that CR and LF each become a two-byte unit;
    // replacing bytes afterwards would break the UTF-16.
    QTest::newRow("UTF-16LE byte-order mark, CRLF") << encoded(
            QString(unicodeBook).replace(u'\n', QStringLiteral("\r\n")), QStringConverter::Utf16LE)
                                                    << unicodeTexts << unicodeLinks << false;
    // This mark is FF FE 00 00 and so begins with the UTF-16LE mark FF FE; a check for the shorter
    // one first would misread the book.
    QTest::newRow("UTF-32LE byte-order mark") << encoded(unicodeBook, QStringConverter::Utf32LE)
                                              << unicodeTexts << unicodeLinks << false;

    // One line of 100000 characters serves as text and as link line, so neither may be cut at a
    // buffer's length.
    const QByteArray longLine(100000, 'x');
    QTest::newRow("long line") << QByteArray(longLine + "\n####\n" + longLine + "\n####\n")
                               << QStringList { QString::fromLatin1(longLine + '\n') }
                               << QStringList { QString::fromLatin1(longLine) } << false;
}

void tst_Loading::readsFile()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, texts);
    QFETCH(QStringList, links);
    QFETCH(bool, onlyUtf8ReadsIt);

    Reader r;
    // Enabled beforehand, so that finding it disabled afterwards proves the load did it. Other
    // tests here use the same step.
    r.in.saveAction()->setEnabled(true);
    ModalAnswerer boxes(QMessageBox::staticMetaObject);

    QVERIFY(r.load(dir.write(bytes)));
    QCOMPARE(r.in.entryCount(), texts.size());
    QCOMPARE(r.in.texts(), texts);
    QCOMPARE(r.in.linkLines(), links);
    // A byte-order mark decides how the file reads, not how it is saved; a
    // book that only UTF-8 reads right is saved in UTF-8 where the locale's
    // encoding is a code page.
    QCOMPARE(r.in.bookCodec(),
             onlyUtf8ReadsIt && !BookFormat::localeIsUtf8() ? QStringConverter::Utf8
                                                            : localeEncoding());
    QVERIFY(!r.in.saveAction()->isEnabled());
    // An override cursor covers the whole application, so one left behind by a load would outlast
    // it.
    QCOMPARE(QApplication::overrideCursor(), nullptr);
    QVERIFY(boxes.seen().isEmpty());
    // Loading shows nothing; opening does.
    QCOMPARE(r.in.history(), QList<int>({ -1 }));
}

// messagePieces is how many marked pieces the message text must contain; 0 means that no box may
// appear at all.
void tst_Loading::refuses_data()
{
    QTest::addColumn<Failure>("failure");
    QTest::addColumn<int>("messagePieces");

    QTest::newRow("missing file") << Missing << 3;
    QTest::newRow("0 bytes") << Empty << 2;
    QTest::newRow("folder") << Directory << 2;
#ifdef Q_OS_UNIX
    // Would hang rather than fail if the loader opened the path before finding out what kind of
    // file it is.
    QTest::newRow("FIFO") << Fifo << 2;
#endif
    QTest::newRow("no marker") << NoMarker << 0;
    QTest::newRow("one marker") << OneMarker << 0;
    QTest::newRow("byte-order mark only") << MarkOnly << 0;
}

void tst_Loading::refuses()
{
    QFETCH(Failure, failure);
    QFETCH(int, messagePieces);

    const TestSupport::PieceMarkingTranslator marking;
    Reader r;
    r.in.saveAction()->setEnabled(true);
    ModalAnswerer boxes(QMessageBox::staticMetaObject);

    QVERIFY(!r.load(failingPath(failure)));
    QVERIFY(!r.in.saveAction()->isEnabled());
    QCOMPARE(QApplication::overrideCursor(), nullptr);
    // With no earlier book to keep, a refused file must leave no arrays behind, not even empty
    // ones.
    QCOMPARE(r.in.entryTexts(), nullptr);
    QCOMPARE(r.in.entryLinks(), nullptr);

    // Returns before first() is called, which is not allowed on an empty list.
    if (messagePieces == 0) {
        QVERIFY(boxes.seen().isEmpty());
        return;
    }
    QCOMPARE(boxes.seen().size(), 1);
    const SeenModal box = boxes.seen().first();
    QCOMPARE(box.title, fileErrorTitle);
    QCOMPARE(TestSupport::markedPieces(box.text), messagePieces);
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(box.parent, &r.window);
    QCOMPARE(box.buttons, QList<QMessageBox::StandardButton>({ QMessageBox::Close }));
    QCOMPARE(box.defaultButton, QMessageBox::NoButton);
    // The cursor must be back to normal while the box is up, not only after it is closed.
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

    Reader r;
    const QString bookPath = dir.write(goodBook);
    QVERIFY(r.open(bookPath));
    // Follows link 1 of "1,2", so the book stands at entry 1 with history -1, 0, 1. A reset to
    // entry 0 would then be noticed.
    r.in.linkAction(0)->trigger();
    if (editMode)
        r.in.editModeAction()->setChecked(true);

    const int count = r.in.entryCount();
    // The addresses are kept as well as copies of the contents: the arrays must be the same ones
    // afterwards, not equal replacements.
    const QString *texts = r.in.entryTexts();
    const QString *linkLines = r.in.entryLinks();
    const QList<QString> textsBefore = r.in.texts();
    const QList<QString> linkLinesBefore = r.in.linkLines();
    const QString shown = r.in.textView()->toPlainText();
    const Qt::LayoutDirection direction = r.in.textView()->layoutDirection();
    const QList<int> history = r.in.history();
    const QStringList buttons = r.in.visibleButtons();
    const QList<int> links = r.in.links();
    const int box = r.in.entryBox()->value();
    QCOMPARE(r.in.fileName(), QDir::toNativeSeparators(bookPath));
    QCOMPARE(history, QList<int>({ -1, 0, 1 }));
    r.in.saveAction()->setEnabled(true);

    ModalAnswerer boxes(QMessageBox::staticMetaObject);
    const bool throughDialog = failure != Missing && failure != Directory;
    // open() is expected to return true even though the file is refused, so its result does not
    // tell whether a book was loaded; load() returns false for that.
    if (throughDialog)
        QVERIFY(r.open(failingPath(failure)));
    else
        QVERIFY(!r.load(failingPath(failure)));

    QCOMPARE(r.in.entryCount(), count);
    QCOMPARE(r.in.entryTexts(), texts);
    QCOMPARE(r.in.entryLinks(), linkLines);
    QCOMPARE(r.in.texts(), textsBefore);
    QCOMPARE(r.in.linkLines(), linkLinesBefore);
    QCOMPARE(r.in.textView()->toPlainText(), shown);
    QCOMPARE(r.in.textView()->layoutDirection(), direction);
    QCOMPARE(r.in.history(), history);
    QCOMPARE(r.in.visibleButtons(), buttons);
    QCOMPARE(r.in.links(), links);
    QCOMPARE(r.in.entryBox()->value(), box);
    QVERIFY(!r.in.saveAction()->isEnabled());
    QCOMPARE(QApplication::overrideCursor(), nullptr);

    if (throughDialog) {
        // The book in memory still belongs to the file it was read from.
        QCOMPARE(r.in.fileName(), QDir::toNativeSeparators(bookPath));
        // Edit mode can no longer be switched after a refused open, but it stays as it was, and
        // the view stays editable or read-only to match.
        QVERIFY(!r.in.editModeAction()->isEnabled());
        QCOMPARE(r.in.editModeAction()->isChecked(), editMode);
        QCOMPARE(r.in.textView()->isReadOnly(), !editMode);
    }
}

// The first character of entry 0 decides: A to Z and a to z give left to right, anything else in
// the table right to left. "@" comes just before "A" in ASCII and "[" just after "Z", so these
// rows pin the limits of the capitals.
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
    // The file starts with a marker, so entry 0 has no first character; the "B" of entry 1 must
    // not be used in its place.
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

    Reader r;
    const Qt::LayoutDirection opposite
            = expected == Qt::LeftToRight ? Qt::RightToLeft : Qt::LeftToRight;
    // Starting from the opposite direction makes the load turn the view; a view that already had
    // the expected one would pass without any work.
    r.in.textView()->setLayoutDirection(opposite);
    const Qt::LayoutDirection windowDirection = r.window.layoutDirection();
    const Qt::LayoutDirection toolBarDirection = r.in.navigationBar()->layoutDirection();

    QVERIFY(r.load(dir.write(bytes)));
    QCOMPARE(r.in.textView()->layoutDirection(), expected);
    QCOMPARE(r.window.layoutDirection(), windowDirection);
    QCOMPARE(r.in.navigationBar()->layoutDirection(), toolBarDirection);
}

// Both books have an entry 2, so the old book's text, if stored by mistake, would replace "S2\n"
// and be seen.
void tst_Loading::editModeOpenKeepsTexts_data()
{
    QTest::addColumn<QByteArray>("secondBook");

    QTest::newRow("direction kept") << QByteArray("Second\n####\n\n####\nS1\n####\n\n####\n"
                                                  "S2\n####\n\n####\n");
    QTest::newRow("direction turns") << QByteArray("دوم\n####\n\n####\nS1\n####\n\n####\n"
                                                   "S2\n####\n\n####\n");
}

void tst_Loading::editModeOpenKeepsTexts()
{
    QFETCH(QByteArray, secondBook);

    Reader r;
    QVERIFY(r.openBytes(goodBook));
    r.in.linkAction(1)->trigger();
    QCOMPARE(r.in.shownEntry(), 2);
    r.in.editModeAction()->setChecked(true);

    // While the new book is read, the view still shows the old book's entry 2
    // and the history names it: none of that may reach the new book.
    QVERIFY(r.openBytes(secondBook));
    // Takes the first line with its line end: for "Second\n" indexOf gives 6 and left(7) keeps the
    // \n that the loaded text has too.
    const QString first = QString::fromUtf8(secondBook.left(secondBook.indexOf('\n') + 1));
    QCOMPARE(r.in.texts(), QList<QString>({ first, "S1\n", "S2\n" }));
    QCOMPARE(r.in.textView()->toPlainText(), first);
}

// loadBook takes its path from the window's file name, which the test sets through a reference.
// invokeMethod's own result says only that the call was made; the loader's answer arrives in
// result.
void tst_Loading::invokedThroughMetaObject()
{
    Reader r;

    bool result = false;
    r.in.fileName() = dir.write(goodBook);
    QVERIFY(QMetaObject::invokeMethod(&r.window, "loadBook", Q_RETURN_ARG(bool, result)));
    QVERIFY(result);
    QCOMPARE(r.in.entryCount(), 3);

    ModalAnswerer boxes(QMessageBox::staticMetaObject);
    r.in.fileName() = failingPath(Missing);
    // result is still true from the first call, so false can only come from this one.
    QVERIFY(QMetaObject::invokeMethod(&r.window, "loadBook", Q_RETURN_ARG(bool, result)));
    QVERIFY(!result);
    QCOMPARE(boxes.seen().size(), 1);
}

// Books of some megabytes are read in parts on threads of their own, and a
// book they replace is freed on another; what loads is what one plain
// reading gives, and the replaced book leaves nothing behind.
void tst_Loading::largeBooks()
{
    struct Large
    {
        QByteArray bytes;
        Book book;
    };
    // Builds the bytes and the expected book side by side. Entry i has 4 * (1 + i % 4) lines, as
    // each piece is repeated four times: entry 6 has 3 pieces and 12 lines. Uneven entries keep
    // boundaries from falling at regular offsets.
    const auto make = [](int entries, const QByteArray &lineEnd, const QString &word) {
        Large large;
        large.book.count = entries;
        for (int i = 0; i < entries; ++i) {
            QString text;
            for (int line = 0; line < 1 + i % 4; ++line)
                text += QStringLiteral("%1 %2 سلام دنیا %3\n")
                                .arg(word)
                                .arg(i)
                                .arg(line)
                                .repeated(4);
            // The last entry links to 0, so that every link stays inside the book.
            const QString link = QString::number((i + 1) % entries);
            large.book.texts << text;
            large.book.links << link;
            QString entry = text + QStringLiteral("####\n") + link + QStringLiteral("\n####\n");
            // Only the bytes get the chosen line end; the expected text keeps \n, which loading
            // must restore.
            large.bytes += entry.toUtf8().replace("\n", lineEnd);
        }
        return large;
    };
    const Large first = make(9000, "\n", QStringLiteral("page"));
    const Large second = make(7000, "\r\n", QStringLiteral("برگ"));
    // 2 << 20 is 2097152 bytes. The check keeps the books from shrinking unnoticed to a size that
    // is no longer some megabytes.
    QVERIFY(first.bytes.size() > 2 << 20);
    QVERIFY(second.bytes.size() > 2 << 20);

    Reader r;
    // One Reader takes all three, so the second and third loads each replace a large book, going
    // from 9000 entries to 7000 and back up.
    for (const Large *large : { &first, &second, &first }) {
        QVERIFY(r.load(dir.write(large->bytes)));
        const Book loaded = r.book();
        QCOMPARE(loaded.count, large->book.count);
        QCOMPARE(loaded.texts, large->book.texts);
        QCOMPARE(loaded.links, large->book.links);
    }
}

// The class with Q_OBJECT is defined in a .cpp file, so its moc output has to be included after
// it.
QTEST_MAIN(tst_Loading)
#include "tst_loading.moc"
