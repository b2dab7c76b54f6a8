/*
 * Tests saving a book through the application's own reader: a book file is written to disk,
 * opened, perhaps edited, saved, and then checked as raw bytes and by opening it in a fresh
 * reader. The helpers at the top compute what a save should leave behind, so the test methods
 * compare against an independent model of the format. Failing saves must show one message box,
 * leave the file as it was and keep the save action enabled. The program has a second role:
 * started with a special switch, it does one save and prints the result, which lets a test run it
 * as another user.
 */
#include "bookformat.h"
#include "inspector.h"
#include "testsupport.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSpinBox>
#include <QStorageInfo>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTextEdit>
#include <QTextStream>
#include <QtTest>

#include <memory>

using TestSupport::Book;
using TestSupport::ModalAnswerer;
using TestSupport::Reader;
using TestSupport::SeenModal;

#ifdef Q_OS_LINUX
#include <pwd.h>
#include <unistd.h>
#endif

namespace {

const QByteArray utf8Bom("\xEF\xBB\xBF");
// Shared by main(), which recognises it, and the read-only test, which passes it to a second run
// of this same program.
const char unprivilegedSaveSwitch[] = "--save-as-unprivileged-user";

// A three-entry book in the writer's own layout.
const QByteArray wellFormed = "You stand at a fork in the road.\nLeft or right?\n####\n1,2\n####\n"
                              "The left road ends at a river.\n####\n\n####\n"
                              "The right road bends back to the river.\n####\n1\n####\n";

// The bytes a save writes for a book given in UTF-8 with LF line ends: its
// lines end as text mode ends them (CR LF on Windows), and it is in the
// locale's encoding with that encoding's byte-order mark (none for a Windows
// code page) where that encoding gives the text back unchanged, else in
// UTF-8 with its mark.
QByteArray savedForm(const QByteArray &utf8)
{
    QString text = QString::fromUtf8(utf8);
#ifdef Q_OS_WIN
    // The line ends have to be changed before encoding, because the decoded bytes are compared
    // with this text below.
    text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
#endif
    QStringEncoder locale(QStringConverter::System, QStringConverter::Flag::WriteBom);
    const QByteArray bytes = locale.encode(text);
    // Both checks are needed. The encoder may report a character it cannot hold, and decoding
    // again also catches one that was replaced by something else. The decoder drops the leading
    // mark, so the mark does not spoil the comparison.
    if (!locale.hasError() && QStringDecoder(QStringConverter::System).decode(bytes) == text)
        return bytes;
    // UTF-8 holds any text except one with unpaired surrogates, so this form must not be used as
    // the expectation for such a book; encodingFallback() checks those by their mark instead.
    QStringEncoder utf8Encoder(QStringConverter::Utf8, QStringConverter::Flag::WriteBom);
    return utf8Encoder.encode(text);
}

// Writes each 16-bit unit as it stands, after the byte-order mark. Unpaired surrogates therefore
// reach the file unchanged, which the encodingFallback() rows depend on. As an example, U+05D0
// becomes 05 D0 in big-endian order and D0 05 in little-endian order.
QByteArray utf16(const QString &text, bool bigEndian)
{
    QByteArray bytes = bigEndian ? QByteArray("\xFE\xFF") : QByteArray("\xFF\xFE");
    for (const QChar c : text) {
        const char high = char(c.unicode() >> 8);
        const char low = char(c.unicode() & 0xFF);
        bytes.append(bigEndian ? high : low);
        bytes.append(bigEndian ? low : high);
    }
    return bytes;
}

// What a save gives back on reading: an unended text gets its line end, and
// an empty text after entry 0 comes back as one empty line.
QStringList readBackForm(QStringList texts)
{
    // As an example, the texts "", "" and "a" become "", "\n" and "a\n". Entry 0 can stay empty
    // because a file may start directly with a marker.
    for (int i = 0; i < texts.size(); ++i) {
        if (texts[i].isEmpty()) {
            if (i > 0)
                texts[i] = QStringLiteral("\n");
        } else if (!texts[i].endsWith(QLatin1Char('\n'))) {
            texts[i] += QLatin1Char('\n');
        }
    }
    return texts;
}

// A high surrogate followed by a low one is skipped as a pair, so a low surrogate that the loop
// itself lands on has no partner.
bool hasUnpairedSurrogate(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        else if (text.at(i).isSurrogate())
            return true;
    }
    return false;
}

// Builds the usual nine-bit Unix mode by shifting in one permission at a time, owner read first. A
// file that its owner may read and write and its group may read gives 110 100 000 in binary, which
// is 0640.
int modeOf(const QString &path)
{
    const QFileDevice::Permissions p = QFile::permissions(path);
    const QFileDevice::Permission bits[] = {
        QFileDevice::ReadOwner, QFileDevice::WriteOwner, QFileDevice::ExeOwner,
        QFileDevice::ReadGroup, QFileDevice::WriteGroup, QFileDevice::ExeGroup,
        QFileDevice::ReadOther, QFileDevice::WriteOther, QFileDevice::ExeOther,
    };
    int mode = 0;
    for (const QFileDevice::Permission bit : bits)
        mode = (mode << 1) | (p.testFlag(bit) ? 1 : 0);
    return mode;
}

// Comparing modes as octal strings makes a failed QCOMPARE print 640 and not 416.
QString octal(int mode)
{
    return QString::number(mode, 8);
}

// The inverse of modeOf(). Both tables must keep the same order, since 0400 >> k picks the
// permission at index k: for 0640 these are indexes 0, 1 and 3.
bool setMode(const QString &path, int mode)
{
    const QFileDevice::Permission bits[] = {
        QFileDevice::ReadOwner, QFileDevice::WriteOwner, QFileDevice::ExeOwner,
        QFileDevice::ReadGroup, QFileDevice::WriteGroup, QFileDevice::ExeGroup,
        QFileDevice::ReadOther, QFileDevice::WriteOther, QFileDevice::ExeOther,
    };
    QFileDevice::Permissions p;
    for (int k = 0; k < 9; ++k) {
        if (mode & (0400 >> k))
            p |= bits[k];
    }
    return QFile::setPermissions(path, p);
}

// Gives false on other platforms, so steps that need root are skipped there.
bool isRoot()
{
#ifdef Q_OS_LINUX
    return geteuid() == 0;
#else
    return false;
#endif
}

// A random small book and edits for it: unended texts and empty texts after
// entry 0, which the format cannot hold as they are.
struct GeneratedBook
{
    QByteArray source;
    // Runs parallel to editedTexts: the text at index k replaces the one of the entry numbered
    // here at index k.
    QList<int> editedEntries;
    QStringList editedTexts;
};

GeneratedBook generateBook(quint32 seed)
{
    // A fixed seed gives the same book on each run, so a failing row can be repeated. Adding,
    // removing or reordering calls to the generator changes the books of the existing seeds.
    QRandomGenerator rng(seed);
    // Mixes several scripts, blanks and short runs of number signs. The longest run is three and
    // words are joined with a space, so a generated line never contains the four-sign marker and
    // the save must not be refused.
    const QStringList words = {
        QStringLiteral("road"),
        QStringLiteral("river"),
        QStringLiteral("#"),
        QStringLiteral("##"),
        QStringLiteral("###x"),
        QStringLiteral("caf\u00E9"),
        QStringLiteral("\u03A9mega"),
        QStringLiteral("\u65E5\u672C"),
        QString::fromUtf8("\xF0\x9F\x98\x80"),
        QStringLiteral("  "),
        QStringLiteral("a,b"),
        QStringLiteral("7"),
        QStringLiteral("\t"),
        QStringLiteral("\u0645\u0631\u062D\u0628\u0627"),
    };
    const auto line = [&] {
        QStringList picked;
        // The upper bound is exclusive: a line has zero to four words, and with zero it is an
        // empty line.
        const int n = rng.bounded(0, 5);
        for (int k = 0; k < n; ++k)
            picked << words.at(rng.bounded(words.size()));
        return picked.join(QLatin1Char(' '));
    };
    // Gives at least the minimum number of lines and at most three. With zero lines the result is
    // empty even when an ended text is asked for, because there is no line to end.
    const auto lines = [&](int minimum, bool ended) {
        QStringList picked;
        const int n = rng.bounded(minimum, 4);
        for (int k = 0; k < n; ++k)
            picked << line();
        QString text = picked.join(QLatin1Char('\n'));
        if (ended && n > 0)
            text += QLatin1Char('\n');
        return text;
    };

    GeneratedBook book;
    // Two to six entries.
    const int count = rng.bounded(2, 7);
    QString source;
    for (int i = 0; i < count; ++i) {
        QStringList places;
        const int n = rng.bounded(0, 5);
        // About one link in four is left empty. The others run from 0 to count + 1, so some of
        // them point past the last entry, and these have to survive a round trip too.
        for (int k = 0; k < n; ++k)
            places << (rng.bounded(4) == 0 ? QString() : QString::number(rng.bounded(count + 2)));
        // Entry 0 may have no text lines at all. Later entries get at least one, even if it is
        // blank, so the marker closing one entry is never directly followed by the marker of the
        // next.
        source += lines(i == 0 ? 0 : 1, true) + QStringLiteral("####\n")
                + places.join(QLatin1Char(',')) + QStringLiteral("\n####\n");
    }
    // Half of the books on average carry a line after the last entry, which saving has to keep.
    if (rng.bounded(2))
        source += QStringLiteral("after the last entry\n");
    book.source = source.toUtf8();

    // The last entry always loses its final line end and entry 1 always ends
    // up empty; the others get random edits of either kind or none.
    for (int i = 0; i < count; ++i) {
        QString text;
        // The last entry is tested for first, so in a book of two entries, entry 1 gets the
        // unended text and not the empty one.
        if (i == count - 1)
            text = line() + QStringLiteral("\nunended");
        else if (i == 1)
            text = QString();
        else if (rng.bounded(2))
            text = rng.bounded(2) ? lines(1, false) : QString();
        else
            continue;
        book.editedEntries << i;
        book.editedTexts << text;
    }
    return book;
}

// Runs a save as whatever user the process is: opens the book, offers saving
// and saves, and prints what it saw.
int runUnprivilegedSave(const QString &path)
{
    Reader reader;
    // The parent test reads exit code 3 as "this user cannot read the book" and skips, so the
    // value must stay the same in both places.
    if (!reader.open(path) || reader.in.entryCount() == 0)
        return 3;
    reader.offerSaving();
    // Created after the book is open, so the boxes reported below come from saving.
    ModalAnswerer boxes(QMessageBox::staticMetaObject);
    const bool saved = reader.save(true);
    const QList<SeenModal> seen = boxes.seen();

    // Each line is a key, a blank and a value. The parent splits at the first blank and looks the
    // keys up by name, so a changed key has to be changed in readOnlyFileForAnUnprivilegedUser()
    // as well.
    QTextStream out(stdout);
#ifdef Q_OS_LINUX
    // Lets the parent confirm that the change of user really took effect.
    out << "uid " << geteuid() << '\n';
#endif
    out << "saved " << saved << '\n';
    out << "saveEnabled " << reader.in.saveAction()->isEnabled() << '\n';
    out << "boxes " << seen.size() << '\n';
    // Title and buttons are those of the first box; the count printed before tells the parent
    // whether there were more.
    if (!seen.isEmpty()) {
        out << "title " << seen.first().title << '\n';
        out << "buttons";
        for (const QMessageBox::StandardButton button : seen.first().buttons)
            out << ' ' << int(button);
        out << '\n';
    }
    out << "overrideCursor " << (QApplication::overrideCursor() != nullptr) << '\n';
    return 0;
}

} // namespace

// Qt Test calls the private slots by name: initTestCase() once at the start, init() before each
// test and each data row, and a slot ending in _data to supply the rows for the test of the same
// name. A new test must be declared among the private slots to be run.
class tst_Saving : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void saveAfterLoad_data();
    void saveAfterLoad();
    void layout_data();
    void layout();
    void roundTrip_data();
    void roundTrip();
    void refusesBooksHoldingTheMarker_data();
    void refusesBooksHoldingTheMarker();
    void encodingFallback_data();
    void encodingFallback();
    void fileGone();
    void folderInTheFilesPlace();
    void readOnlyFileForAnUnprivilegedUser();
    void fullDisk();
    void permissionsKept_data();
    void permissionsKept();
    void saveAfterFailedOpenGoesToTheBooksOwnFile_data();
    void saveAfterFailedOpenGoesToTheBooksOwnFile();
    void changedOnDisk_data();
    void changedOnDisk();
    void refusesWhatDidNotDecode_data();
    void refusesWhatDidNotDecode();

private:
    // Lives for the whole run, unlike dir.
    TestSupport::ScratchFolder scratch;
    // Replaced by init() before each test row, so no row finds files left by an earlier one.
    std::unique_ptr<TestSupport::ScratchFolder> dir;
    // Taken from a real message in initTestCase() and not spelled out, so the tests follow the
    // program's own wording.
    QString fileErrorTitle;
    // Used by fileGone() to compare the ends of the two not-found messages.
    QString loadNotFoundText;
};

void tst_Saving::initTestCase()
{
    QVERIFY(scratch.isValid());
    TestSupport::useQtFileDialog(scratch.path());

    // The file error title is the one that loading's messages carry; the
    // not-found text of loading shares its end with saving's.
    Reader reader;
    ModalAnswerer boxes(QMessageBox::staticMetaObject);
    // Opening an empty file counts as opened by this helper although it raises the first box;
    // loading a missing file fails and raises the second.
    QVERIFY(reader.openBytes(QByteArray()));
    QVERIFY(!reader.load(scratch.filePath(QStringLiteral("missing"))));
    const QList<SeenModal> seen = boxes.seen();
    // The order matters, as the last box is the not-found message that is kept for later.
    QCOMPARE(seen.size(), 2);
    fileErrorTitle = seen.first().title;
    QVERIFY(!fileErrorTitle.isEmpty());
    QCOMPARE(seen.last().title, fileErrorTitle);
    loadNotFoundText = seen.last().text;
}

void tst_Saving::init()
{
    // Assigning the new folder destroys the object for the previous row's folder.
    dir = std::make_unique<TestSupport::ScratchFolder>();
    QVERIFY(dir->isValid());
}

void tst_Saving::saveAfterLoad_data()
{
    QTest::addColumn<bool>("typed");
    QTest::addColumn<bool>("throughAction");

    QTest::newRow("mode entered and left") << false << false;
    QTest::newRow("typed in the mode") << true << false;
    QTest::newRow("through the save action") << false << true;
}

// Saves a book after the edit mode was used, then checks that saving changed the file and the save
// action but nothing else the reader shows or holds.
void tst_Saving::saveAfterLoad()
{
    QFETCH(bool, typed);
    QFETCH(bool, throughAction);

    const QString path = dir->write(QStringLiteral("book.txt"), wellFormed);
    Reader r;
    QVERIFY(r.open(path));
    // Follows the second link of entry 0. Links are counted from 0 here, so with the link line
    // "1,2" index 1 leads to entry 2. It also leaves a history that the save must not disturb.
    r.in.linkAction(1)->trigger();
    r.toggleMode();
    QByteArray expected = wellFormed;
    // In this row the mode stays on, so the save also has to cope with text that is still being
    // edited. The other rows leave the mode again without a change.
    if (typed) {
        r.in.textView()->moveCursor(QTextCursor::End);
        r.in.textView()->insertPlainText(QStringLiteral("And a bridge.\n"));
        // The trailing "1" singles out entry 2. The text of entry 1 also ends in "river.", but its
        // link line is empty, so the pattern does not match there.
        expected.replace("river.\n####\n1", "river.\nAnd a bridge.\n####\n1");
    } else {
        r.toggleMode();
    }
    // Holds in the rows without typing too: entering and leaving the mode is enough to offer a
    // save.
    QVERIFY(r.in.saveAction()->isEnabled());

    // Everything from here to the save is a snapshot of state that must come out of it unchanged.
    const Book book = r.book();
    const QString fileName = r.in.fileName();
    const QStringConverter::Encoding codec = r.in.bookCodec();
    const QList<int> history = r.in.history();
    const QString viewText = r.in.textView()->toPlainText();
    const QStringList buttons = r.in.visibleButtons();
    const bool mode = r.in.editModeAction()->isChecked();

    if (throughAction)
        r.in.saveAction()->trigger();
    else
        QVERIFY(r.save());

    // Compares raw bytes, so a wrong mark, line end or encoding shows up even if it would read
    // back well.
    QCOMPARE(TestSupport::readFile(path), savedForm(expected));
    QVERIFY(!QApplication::overrideCursor());
    QVERIFY(!r.in.saveAction()->isEnabled());
    QCOMPARE(r.in.fileName(), fileName);
    QCOMPARE(r.in.bookCodec(), codec);
    QCOMPARE(r.book().count, book.count);
    QCOMPARE(r.book().texts, book.texts);
    QCOMPARE(r.book().links, book.links);
    QCOMPARE(r.in.history(), history);
    QCOMPARE(r.in.textView()->toPlainText(), viewText);
    QCOMPARE(r.in.visibleButtons(), buttons);
    QCOMPARE(r.in.editModeAction()->isChecked(), mode);

    // A fresh reader has nothing in memory from the save, so this checks what is really in the
    // file.
    Reader again;
    QVERIFY(again.open(path));
    QCOMPARE(again.book().count, book.count);
    QCOMPARE(again.book().texts, book.texts);
    QCOMPARE(again.book().links, book.links);
}

// Pairs a source file with the layout a save gives it, in UTF-8 with LF; savedForm() then turns
// that into the platform's bytes.
void tst_Saving::layout_data()
{
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<QByteArray>("written");

    QTest::newRow("well-formed") << wellFormed << wellFormed;
    // Two markers in a row stand for an entry without links. Saving puts the empty link line back
    // between them.
    QTest::newRow("missing link lines") << QByteArray("A\n####\n####\nB\n####\n####\n")
                                        << QByteArray("A\n####\n\n####\nB\n####\n\n####\n");
    QTest::newRow("lines after the last entry")
            << QByteArray("A\n####\n1\n####\nB\n####\n\n####\nthe end\n\nreally")
            << QByteArray("A\n####\n1\n####\nB\n####\n\n####\nthe end\n\nreally");
    QTest::newRow("single marker after the last entry")
            << QByteArray("A\n####\n\n####\nnotes\n####\nmore\n")
            << QByteArray("A\n####\n\n####\nnotes\n####\nmore\n");
    // CR LF is not kept as a property of the book: the written line ends are those of the
    // platform.
    QTest::newRow("CR LF") << QByteArray("A\r\nB\r\n####\r\n1\r\n####\r\nC\r\n####\r\n\r\n####\r\n")
                           << QByteArray("A\nB\n####\n1\n####\nC\n####\n\n####\n");
    QTest::newRow("no final line end")
            << QByteArray("A\n####\n\n####") << QByteArray("A\n####\n\n####\n");
    QTest::newRow("empty entry 0") << QByteArray("####\n1\n####\nB\n####\n\n####\n")
                                   << QByteArray("####\n1\n####\nB\n####\n\n####\n");
    // The source has four markers and the written file five, so normalising can add marker lines
    // as well as empty ones.
    QTest::newRow("three markers in a row")
            << QByteArray("A\n####\n####\n####\n3\n####\n")
            << QByteArray("A\n####\n\n####\n\n####\n\n####\n3\n####\n");
    // The first line stays as the link line, and the second moves behind a marker of its own.
    QTest::newRow("extra link line")
            << QByteArray("A\n####\n1\n2\n####\n") << QByteArray("A\n####\n1\n####\n2\n####\n");
    QTest::newRow("UTF-16 LE source")
            << utf16(QStringLiteral("\u0627\n####\n1\n####\n\u0628\n####\n\n####\n"), false)
            << QStringLiteral("\u0627\n####\n1\n####\n\u0628\n####\n\n####\n").toUtf8();
}

// No text is edited, so differences between source and file come from reading and writing alone.
void tst_Saving::layout()
{
    QFETCH(QByteArray, source);
    QFETCH(QByteArray, written);

    const QString path = dir->write(QStringLiteral("book.txt"), source);
    Reader r;
    QVERIFY(r.open(path));
    r.offerSaving();
    r.in.saveAction()->trigger();
    // Triggering an action returns no result. The disabled action is the sign that the save went
    // through, since a failed one leaves it enabled.
    QVERIFY(!r.in.saveAction()->isEnabled());
    QCOMPARE(TestSupport::readFile(path), savedForm(written));
}

// Rows without edits check what loading and saving make of unusual files. The generated rows add
// edited texts that the format has to normalise.
void tst_Saving::roundTrip_data()
{
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<QList<int>>("editedEntries");
    QTest::addColumn<QStringList>("editedTexts");

    const QString wellFormedText = QString::fromUtf8(wellFormed);
    const QString persian
            = QStringLiteral("در جنگل تاریک\n####\n۱,۲\n####\nکنار رود\n####\n\n####\n"
                             "راه برمی‌گردد\n####\n۱\n####\n");
    const QList<QPair<const char *, QByteArray>> fixtures = {
        { "well-formed", wellFormed },
        { "UTF-8 with byte-order mark", utf8Bom + wellFormed },
        { "three markers in a row", "Start\n####\n####\n####\n3\n####\n" },
        { "missing link lines", "A\n####\n####\nB\n####\n####\nC\n####\n1,2\n####\n" },
        { "CR LF", QByteArray(wellFormed).replace("\n", "\r\n") },
        { "UTF-16 LE", utf16(QStringLiteral("\u05D0\u05D1\n") + wellFormedText, false) },
        // Read as UTF-8 without a mark on every platform, and saved so.
        { "Persian, no byte-order mark", persian.toUtf8() },
        { "Persian, UTF-16 LE", utf16(persian, false) },
        { "UTF-16 BE", utf16(wellFormedText + QStringLiteral("\U0001D11E\n####\n\n####\n"), true) },
        { "empty texts", "####\n1\n####\n####\n\n####\n" },
        { "odd marker count", "A\n####\n1\n####\nB\n####\n" },
        { "trailing lines", "A\n####\n\n####\nafter\nthe end\n" },
        { "extra link lines", "A\n####\n1\n2\n####\n" },
        { "no final line end", "A\n####\n2\n####\nB\n####\n\n####" },
        { "marker split over lines", "##\n##\n####\n\n####\n###\n#\n####\n1\n####\n" },
        { "zero-width no-break space starting entry 0",
          utf8Bom
                  + "\xEF\xBB\xBF"
                    "A\n####\n\n####\n" },
        { "non-breaking space never shown",
          "A\n####\n\n####\nB\xC2\xA0"
          "C\n####\n\n####\n" },
    };
    for (const auto &fixture : fixtures)
        QTest::newRow(fixture.first) << fixture.second << QList<int>() << QStringList();

    // Fixed, widely spaced seeds from 7919 to 47514, so the row names keep meaning the same books.
    for (quint32 seed = 1; seed <= 6; ++seed) {
        const GeneratedBook book = generateBook(seed * 7919);
        QTest::addRow("generated %u", seed)
                << book.source << book.editedEntries << book.editedTexts;
    }
}

// Saves a book, reads it back and saves it again. The first pass may normalise the texts as
// readBackForm() describes; the second must find nothing more to change.
void tst_Saving::roundTrip()
{
    QFETCH(QByteArray, source);
    QFETCH(QList<int>, editedEntries);
    QFETCH(QStringList, editedTexts);

    const QString path = dir->write(QStringLiteral("book.txt"), source);
    Reader first;
    QVERIFY(first.open(path));
    QVERIFY(first.in.entryCount() > 0);
    first.toggleMode();
    for (int k = 0; k < editedEntries.size(); ++k) {
        first.replaceText(editedEntries.at(k), editedTexts.at(k));
        // In memory the text stays exactly as typed. An empty entry 1, for example, is still empty
        // here and turns into one empty line only when the file is read back.
        QCOMPARE(first.in.texts().at(editedEntries.at(k)), editedTexts.at(k));
    }
    first.toggleMode();
    const Book inMemory = first.book();
    QVERIFY(first.save());
    const QByteArray saved = TestSupport::readFile(path);

    Reader second;
    QVERIFY(second.open(path));
    QCOMPARE(second.book().count, inMemory.count);
    QCOMPARE(second.book().links, inMemory.links);
    QCOMPARE(second.book().texts, readBackForm(inMemory.texts));

    // An empty text and the empty line it was read back as must give the same bytes, otherwise a
    // file would change each time it is opened and saved.
    second.offerSaving();
    QVERIFY(second.save());
    if (BookFormat::localeIsUtf8()) {
        QCOMPARE(TestSupport::readFile(path), saved);
    } else {
        // A code page that holds the text takes over from the byte-order
        // mark the first save wrote: other bytes, the same book.
        Reader third;
        QVERIFY(third.open(path));
        QCOMPARE(third.book().texts, second.book().texts);
        QCOMPARE(third.book().links, second.book().links);
    }
}

void tst_Saving::refusesBooksHoldingTheMarker_data()
{
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<int>("editedEntry");
    QTest::addColumn<QString>("editedText");
    // The entry the message must name, or -1 when the save has to succeed. A number equal to the
    // entry count means the lines after the last entry.
    QTest::addColumn<int>("refusedEntry");

    QTest::newRow("marker line typed")
            << wellFormed << 2 << QStringLiteral("The right road\n####\nbends.\n") << 2;
    // A single marker inside a line is expected to save and read back equal, while the next row,
    // with two such lines, is expected to be refused.
    QTest::newRow("marker typed inside a line reads back the same")
            << wellFormed << 1 << QStringLiteral("The left ####road\n") << -1;
    QTest::newRow("marker typed inside two lines")
            << wellFormed << 1 << QStringLiteral("The left ####road\nends ####\n") << 1;
    // Nothing is typed here: a book can be refused for texts that came from its own file.
    QTest::newRow("marker inside lines of two loaded entries")
            << QByteArray("A ####\n####\n\n####\nB ####\n####\n\n####\n") << -1 << QString() << 1;
    // Saving would add the missing line end, which turns this last line into a real marker line.
    QTest::newRow("marker typed as the unended last line")
            << wellFormed << 0 << QStringLiteral("Fork.\n####") << 0;
    QTest::newRow("five number signs typed") << wellFormed << 2 << QStringLiteral("#####\n") << 2;
    QTest::newRow("marker with a trailing blank in a loaded text")
            << QByteArray("A\n####\n\n####\nB\n#### \n####\n1\n####\n") << -1 << QString() << -1;
    QTest::newRow("marker in a loaded link line")
            << QByteArray("A\n####\n\n####\nB\n####\n1####\n####\n") << -1 << QString() << -1;
    QTest::newRow("markers after three in a row")
            << QByteArray("A\n####\n####\n####\n3\n####\nD\n####\n\n####\n") << -1 << QString()
            << 3;
    QTest::newRow("markers after an extra link line")
            << QByteArray("A\n####\n1\n2\n####\nB\n####\n\n####\n") << -1 << QString() << 2;
    // Signs on separate lines do not add up to a marker. The text is unended, so it is expected
    // back with a final line end.
    QTest::newRow("number signs split over lines are no marker")
            << wellFormed << 1 << QStringLiteral("###\n#\n##\n##") << -1;
}

// Covers both outcomes. An accepted book must read back with the same texts; a refused one must
// leave the file, the book in memory and the offer to save untouched.
void tst_Saving::refusesBooksHoldingTheMarker()
{
    QFETCH(QByteArray, source);
    QFETCH(int, editedEntry);
    QFETCH(QString, editedText);
    QFETCH(int, refusedEntry);

    const QString path = dir->write(QStringLiteral("book.txt"), source);
    Reader r;
    QVERIFY(r.open(path));
    r.toggleMode();
    // An editedEntry of -1 saves the book with the texts it was loaded with.
    if (editedEntry >= 0)
        r.replaceText(editedEntry, editedText);
    r.toggleMode();
    const Book book = r.book();

    ModalAnswerer boxes(QMessageBox::staticMetaObject);
    const bool saved = r.save(refusedEntry >= 0);
    const QList<SeenModal> seen = boxes.seen();
    // Returns from this branch, so what follows applies to refused books.
    if (refusedEntry < 0) {
        QVERIFY(saved);
        QVERIFY(seen.isEmpty());
        Reader again;
        QVERIFY(again.open(path));
        QCOMPARE(again.book().texts, readBackForm(book.texts));
        return;
    }

    QVERIFY(!saved);
    QCOMPARE(seen.size(), 1);
    const SeenModal &box = seen.first();
    QCOMPARE(box.title, fileErrorTitle);
    QCOMPARE(box.icon, QMessageBox::Critical);
    // Entries count from 0, so a book of three has entries 0 to 2, and 3 stands for the lines
    // behind them. The message has no entry number to give in that case.
    if (refusedEntry == book.count) {
        QVERIFY2(box.text.contains(QLatin1String("after its last entry")), qPrintable(box.text));
    } else {
        // The number must stand alone: looking for 1 must not be satisfied by 10 or 21.
        const QRegularExpression entryNumber(QStringLiteral("(^|\\D)%1(\\D|$)").arg(refusedEntry));
        QVERIFY2(entryNumber.match(box.text).hasMatch(), qPrintable(box.text));
    }
    // The refusal has to come before the file is touched, or the book on disk would be lost.
    QCOMPARE(TestSupport::readFile(path), source);
    QVERIFY(r.in.saveAction()->isEnabled());
    QVERIFY(!QApplication::overrideCursor());
    QCOMPARE(r.book().texts, book.texts);
    QCOMPARE(r.book().links, book.links);
}

// The bom column holds the mark the saved file must start with. A book with an unpaired surrogate
// cannot be written in UTF-8 and has to go to UTF-16.
void tst_Saving::encodingFallback_data()
{
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<QByteArray>("bom");

    const QString lowSurrogate
            = QStringLiteral("Broken ") + QChar(0xDC00) + QStringLiteral(" pair.\n");
    const QString highSurrogate
            = QStringLiteral("Broken ") + QChar(0xD834) + QStringLiteral(" pair.\n");
    // Contains a proper surrogate pair, the emoji, to show that valid pairs do not trigger the
    // UTF-16 form.
    const QString ordinary = QStringLiteral("\u0639\u0631\u0628\u064A \U0001F600 caf\u00E9\n");
    const auto book = [](const QString &second) {
        return QStringLiteral("First.\n####\n1\n####\n") + second
                + QStringLiteral("####\n\n####\n");
    };
    // Big-endian, so that a book starting with a NUL is not read as UTF-32.
    const QByteArray utf16Bom("\xFE\xFF");

    // The source is little-endian, yet the big-endian mark is expected: the byte order of the
    // source is not carried over.
    QTest::newRow("UTF-16 LE, unpaired high surrogate")
            << utf16(book(highSurrogate), false) << utf16Bom;
    QTest::newRow("UTF-16 BE, unpaired low surrogate")
            << utf16(book(lowSurrogate), true) << utf16Bom;
    // In little-endian order the mark and the NUL would be FF FE 00 00, which is also the UTF-32
    // mark.
    QTest::newRow("UTF-16 BE, NUL first, unpaired surrogate")
            << utf16(QChar(0) + book(highSurrogate), true) << utf16Bom;
    QTest::newRow("UTF-16 LE, ordinary") << utf16(book(ordinary), false) << utf8Bom;
    QTest::newRow("UTF-16 BE, ordinary") << utf16(book(ordinary), true) << utf8Bom;
}

void tst_Saving::encodingFallback()
{
    QFETCH(QByteArray, source);
    QFETCH(QByteArray, bom);

    const QString path = dir->write(QStringLiteral("book.txt"), source);
    Reader r;
    QVERIFY(r.open(path));
    QCOMPARE(r.in.entryCount(), 2);
    // Tells a surrogate lost while loading apart from a wrong choice of encoding while saving.
    if (bom != utf8Bom)
        QVERIFY2(hasUnpairedSurrogate(r.in.texts().at(1)),
                 "the unpaired surrogate did not survive loading");
    r.offerSaving();
    QVERIFY(r.save());
    const QByteArray saved = TestSupport::readFile(path);
    // On failure the message shows the first four bytes, enough to tell which mark was written.
    QVERIFY2(saved.startsWith(bom), saved.left(4).toHex().constData());

    Reader again;
    QVERIFY(again.open(path));
    QCOMPARE(again.book().texts, r.book().texts);
    QCOMPARE(again.book().links, r.book().links);
}

// A save must not quietly create the file anew once it has been removed behind the reader's back.
void tst_Saving::fileGone()
{
    const QString path = dir->write(QStringLiteral("book.txt"), wellFormed);
    Reader r;
    QVERIFY(r.open(path));
    r.offerSaving();
    QVERIFY(QFile::remove(path));

    ModalAnswerer boxes(QMessageBox::staticMetaObject);
    QVERIFY(!r.save(true));
    const QList<SeenModal> seen = boxes.seen();
    QCOMPARE(seen.size(), 1);
    const SeenModal &box = seen.first();
    QCOMPARE(box.title, fileErrorTitle);
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(box.buttons, QList<QMessageBox::StandardButton>({ QMessageBox::Close }));
    QCOMPARE(box.defaultButton, QMessageBox::NoButton);
    // Saving's own start, then the end that loading's not-found message has.
    QVERIFY(box.text != loadNotFoundText);
    // Counts equal characters from the end backwards and stops at the first difference or at the
    // start of the shorter text.
    qsizetype common = 0;
    while (common < box.text.size() && common < loadNotFoundText.size()
           && box.text.at(box.text.size() - 1 - common)
                   == loadNotFoundText.at(loadNotFoundText.size() - 1 - common))
        ++common;
    // Twenty characters are long enough that a shared full stop or a single word does not pass for
    // the shared ending.
    QVERIFY2(common >= 20, qPrintable(box.text));

    QVERIFY(!QFile::exists(path));
    // Looks at the whole folder, so a temporary file left under another name is found too.
    QVERIFY(QDir(dir->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    QVERIFY(r.in.saveAction()->isEnabled());
    QVERIFY(!QApplication::overrideCursor());
}

// Something exists under the book's name but cannot be written as a file. The save has to fail
// without putting anything inside the folder or next to it.
void tst_Saving::folderInTheFilesPlace()
{
    const QString path = dir->write(QStringLiteral("book.txt"), wellFormed);
    Reader r;
    QVERIFY(r.open(path));
    r.offerSaving();
    QVERIFY(QFile::remove(path));
    QVERIFY(QDir().mkdir(path));

    ModalAnswerer boxes(QMessageBox::staticMetaObject);
    QVERIFY(!r.save(true));
    const QList<SeenModal> seen = boxes.seen();
    QCOMPARE(seen.size(), 1);
    const SeenModal &box = seen.first();
    QCOMPARE(box.title, fileErrorTitle);
    // With no default button asked for, Qt makes the Ok button the default.
    QCOMPARE(box.buttons, QList<QMessageBox::StandardButton>({ QMessageBox::Ok }));
    QVERIFY(QFileInfo(path).isDir());
    // Hidden entries are listed as well, since a leftover temporary file may have a name that
    // starts with a dot.
    QVERIFY(QDir(path).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden).isEmpty());
    QCOMPARE(QDir(dir->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
             QStringList({ QStringLiteral("book.txt") }));
    QVERIFY(r.in.saveAction()->isEnabled());
    QVERIFY(!QApplication::overrideCursor());
}

// Root may write to a file whatever its mode, so the save runs in a second process under an
// ordinary user, and its printed lines are checked here.
void tst_Saving::readOnlyFileForAnUnprivilegedUser()
{
#ifndef Q_OS_LINUX
    QSKIP("needs Linux user switching");
#else
    // A world-writable folder, so that only the file's own mode stands in the
    // way; the file belongs to the user who saves.
    const QString folder = dir->filePath(QStringLiteral("shared"));
    QVERIFY(QDir().mkdir(folder));
    // The other user has to pass through this folder to reach the shared one.
    QVERIFY(setMode(dir->path(), 0755));
    QVERIFY(setMode(folder, 0777));
    const QString path = folder + QStringLiteral("/book.txt");
    QVERIFY(TestSupport::writeFile(path, wellFormed));
    // The child gets a home it can write to, as the home of the user running the tests may be
    // closed to it.
    const QString home = folder + QStringLiteral("/home");
    QVERIFY(QDir().mkdir(home));
    QVERIFY(setMode(home, 0777));

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The child needs no display, and with the desktop variables removed below no platform theme
    // of the running session is picked up.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home);
    environment.remove(QStringLiteral("XDG_CURRENT_DESKTOP"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORMTHEME"));
    child.setProcessEnvironment(environment);
    const QStringList childArguments = { QLatin1String(unprivilegedSaveSwitch), path };

    if (isRoot()) {
        const passwd *nobody = getpwnam("nobody");
        if (!nobody)
            QSKIP("no unprivileged user 'nobody' to save as");
        // The file must belong to the user who saves, so that the refusal is due to the missing
        // write permission and not to a foreign owner.
        QVERIFY(::chown(path.toLocal8Bit().constData(), nobody->pw_uid, nobody->pw_gid) == 0);
        QVERIFY(setMode(path, 0444));
        // Switches user and group and drops the extra groups before running this same program, so
        // the child keeps none of root's group memberships.
        child.start(QStringLiteral("setpriv"),
                    QStringList({ QStringLiteral("--reuid=%1").arg(nobody->pw_uid),
                                  QStringLiteral("--regid=%1").arg(nobody->pw_gid),
                                  QStringLiteral("--clear-groups"),
                                  QCoreApplication::applicationFilePath() })
                            + childArguments);
    } else {
        // This process is already unprivileged and owns the file, so the program can start itself
        // directly.
        QVERIFY(setMode(path, 0444));
        child.start(QCoreApplication::applicationFilePath(), childArguments);
    }
    if (!child.waitForStarted(10000))
        QSKIP("cannot start the saving process as an unprivileged user");
    QVERIFY(child.waitForFinished(30000));
    const QString output = QString::fromLocal8Bit(child.readAllStandardOutput());
    const QString errors = QString::fromLocal8Bit(child.readAllStandardError()).left(500);
    // 126 and 127: the test program cannot be run as that user; 3: the book
    // cannot be read by it. Both are this machine's limits, not the program's.
    const int exitCode = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    // Skips on the known limits of the machine; a crash, mapped to -1, or another exit code still
    // fails on the next check.
    if (exitCode == 126 || exitCode == 127 || exitCode == 3)
        QSKIP(qPrintable(QStringLiteral("cannot save as an unprivileged user here: ") + errors));
    QVERIFY2(exitCode == 0 && output.contains(QLatin1String("saved ")), qPrintable(errors));

    QMap<QString, QString> seen;
    // The line "saved 0" is stored as key "saved" with value "0". A line with several values, such
    // as the buttons, keeps them together in one string.
    for (const QString &line : output.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        seen.insert(line.section(QLatin1Char(' '), 0, 0), line.section(QLatin1Char(' '), 1));
    // Guards against a passing test that in truth ran as root.
    QVERIFY2(seen.value(QStringLiteral("uid")) != QLatin1String("0"), qPrintable(output));
    QCOMPARE(seen.value(QStringLiteral("saved")), QStringLiteral("0"));
    QCOMPARE(seen.value(QStringLiteral("boxes")), QStringLiteral("1"));
    QCOMPARE(seen.value(QStringLiteral("title")), fileErrorTitle);
    QCOMPARE(seen.value(QStringLiteral("buttons")), QString::number(int(QMessageBox::Ok)));
    QCOMPARE(seen.value(QStringLiteral("saveEnabled")), QStringLiteral("1"));
    QCOMPARE(seen.value(QStringLiteral("overrideCursor")), QStringLiteral("0"));
    QCOMPARE(TestSupport::readFile(path), wellFormed);
    // The mode must not have been loosened in an attempt to write.
    QCOMPARE(octal(modeOf(path)), octal(0444));
    // Lists files but not folders, so the child's home does not appear here.
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden),
             QStringList({ QStringLiteral("book.txt") }));
#endif
}

// Runs out of space in the middle of saving, on a small file system of its own so that the real
// disk is not filled.
void tst_Saving::fullDisk()
{
#ifndef Q_OS_LINUX
    QSKIP("needs a Linux tmpfs");
#else
    if (!isRoot())
        QSKIP("mounting a small file system needs root");
    const QString mountPoint = dir->filePath(QStringLiteral("small"));
    QVERIFY(QDir().mkdir(mountPoint));
    if (QProcess::execute(QStringLiteral("mount"),
                          { QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                            QStringLiteral("size=64k"), QStringLiteral("tmpfs"), mountPoint })
        != 0)
        QSKIP("cannot mount a tmpfs here");
    // Set up right after mounting, because a failing check returns from the method at once. The
    // reader and the filler are declared later and so are destroyed before the unmount.
    const auto unmount
            = qScopeGuard([&] { QProcess::execute(QStringLiteral("umount"), { mountPoint }); });

    const QString path = mountPoint + QStringLiteral("/book.txt");
    QVERIFY(TestSupport::writeFile(path, wellFormed));
    Reader r;
    QVERIFY(r.open(path));

    QFile filler(mountPoint + QStringLiteral("/filler"));
    // Unbuffered, so that each write reports at once how much the file system took.
    QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    const QByteArray block(1024, 'f');
    // Ends at the first write that takes fewer than 1024 bytes or fails.
    while (filler.write(block) == block.size()) { }
    filler.close();
    QVERIFY(QStorageInfo(mountPoint).bytesAvailable() < 4096);

    r.toggleMode();
    // At 20001 characters the text would fit into an empty 64k file system, so it is the filler
    // that makes the save fail.
    r.replaceText(0, QString(20000, QLatin1Char('w')) + QStringLiteral("\n"));
    r.toggleMode();
    ModalAnswerer boxes(QMessageBox::staticMetaObject);
    QVERIFY(!r.save(true));
    const QList<SeenModal> seen = boxes.seen();
    QCOMPARE(seen.size(), 1);
    const SeenModal &box = seen.first();
    QCOMPARE(box.title, fileErrorTitle);
    QCOMPARE(box.buttons, QList<QMessageBox::StandardButton>({ QMessageBox::Close }));
    QCOMPARE(box.defaultButton, QMessageBox::NoButton);
    // The old book must survive whole, which rules out emptying the file before the new bytes are
    // known to fit.
    QCOMPARE(TestSupport::readFile(path), wellFormed);
    QVERIFY(r.in.saveAction()->isEnabled());
    QVERIFY(!QApplication::overrideCursor());
    // Also shows that no half-written temporary file stays behind.
    QCOMPARE(QDir(mountPoint).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
             QStringList({ QStringLiteral("book.txt"), QStringLiteral("filler") }));
#endif
}

// The last mode has no write permission, so that row can pass only for root.
void tst_Saving::permissionsKept_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("rootOnly");

    QTest::newRow("0640") << 0640 << false;
    QTest::newRow("0600") << 0600 << false;
    QTest::newRow("0664") << 0664 << false;
    QTest::newRow("0755") << 0755 << false;
    QTest::newRow("0444, replaced as root") << 0444 << true;
}

void tst_Saving::permissionsKept()
{
#ifndef Q_OS_UNIX
    QSKIP("no Unix permission bits on this platform");
#endif
    QFETCH(int, mode);
    QFETCH(bool, rootOnly);
    if (rootOnly && !isRoot())
        QSKIP("only root can replace a read-only file");

    const QString path = dir->write(QStringLiteral("book.txt"), wellFormed);
    QVERIFY(setMode(path, mode));
    // Makes sure the file system accepted the mode, as otherwise the comparison after the save
    // would mean little.
    QCOMPARE(octal(modeOf(path)), octal(mode));
    Reader r;
    QVERIFY(r.open(path));
    r.toggleMode();
    r.replaceText(0, QStringLiteral("Changed.\n"));
    r.toggleMode();
    QVERIFY(r.save());
    QVERIFY(TestSupport::readFile(path).startsWith(utf8Bom + "Changed.\n####\n1,2\n"));
    // Matters most if a save replaces the file with a new one, which would start out with default
    // permissions.
    QCOMPARE(octal(modeOf(path)), octal(mode));
}

void tst_Saving::saveAfterFailedOpenGoesToTheBooksOwnFile_data()
{
    QTest::addColumn<QByteArray>("otherFile");
    // How many boxes opening the other file raises: an empty file is reported, a file without an
    // entry is not.
    QTest::addColumn<int>("messages");

    QTest::newRow("empty file") << QByteArray() << 1;
    QTest::newRow("file without an entry") << QByteArray("notes\n####\n") << 0;
}

// Opening a file that holds no book leaves the earlier book on screen. A later save must go to
// that book's own file and not to the one just tried.
void tst_Saving::saveAfterFailedOpenGoesToTheBooksOwnFile()
{
    QFETCH(QByteArray, otherFile);
    QFETCH(int, messages);

    const QString path = dir->write(QStringLiteral("book.txt"), wellFormed);
    const QString other = dir->write(QStringLiteral("other.txt"), otherFile);
    Reader r;
    QVERIFY(r.open(path));
    r.toggleMode();
    ModalAnswerer boxes(QMessageBox::staticMetaObject);
    QVERIFY(r.open(other));
    const QList<SeenModal> seen = boxes.seen();
    QCOMPARE(seen.size(), messages);
    // The action is disabled but still checked: the reader is still in edit mode, and the text can
    // be typed into below.
    QVERIFY(!r.in.editModeAction()->isEnabled());
    QVERIFY(r.in.editModeAction()->isChecked());
    // The three entries are those of the first book.
    QCOMPARE(r.in.entryCount(), 3);

    // Entry 0 is on view, so the line lands after "Left or right?".
    r.in.textView()->moveCursor(QTextCursor::End);
    r.in.textView()->insertPlainText(QStringLiteral("Still here.\n"));
    QVERIFY(r.in.saveAction()->isEnabled());
    QVERIFY(r.save());
    QCOMPARE(TestSupport::readFile(other), otherFile);
    QCOMPARE(TestSupport::readFile(path),
             savedForm(QByteArray(wellFormed)
                               .replace("Left or right?\n", "Left or right?\nStill here.\n")));
}

void tst_Saving::changedOnDisk_data()
{
    QTest::addColumn<QString>("change");
    // Here NoButton stands for closing the question with Escape.
    QTest::addColumn<QMessageBox::StandardButton>("answer");
    QTest::newRow("rewritten, overwrite") << QStringLiteral("rewrite") << QMessageBox::Yes;
    QTest::newRow("rewritten, keep") << QStringLiteral("rewrite") << QMessageBox::No;
    QTest::newRow("rewritten, Escape") << QStringLiteral("rewrite") << QMessageBox::NoButton;
#ifdef Q_OS_UNIX // QFile::link makes a shortcut on Windows, no symbolic link
    QTest::newRow("now a symbolic link, keep") << QStringLiteral("symlink") << QMessageBox::No;
    QTest::newRow("now a symbolic link, overwrite")
            << QStringLiteral("symlink") << QMessageBox::Yes;
#endif
}

// If the file was changed since it was loaded, the save has to ask first, and without a Yes the
// other program's bytes must stay.
void tst_Saving::changedOnDisk()
{
    QFETCH(QString, change);
    QFETCH(QMessageBox::StandardButton, answer);
    const QString path = dir->write(QStringLiteral("book.txt"), wellFormed);
    Reader r;
    QVERIFY(r.open(path));
    r.offerSaving();

    QString written = path; // where the other program's bytes are
    const QByteArray theirs = "Written by another program\n####\n\n####\n";
    if (change == u"rewrite") {
        // Lets the clock move on, so that the rewritten file can get a later modification time
        // than the one loaded.
        QTest::qWait(20);
        dir->write(QStringLiteral("book.txt"), theirs);
    } else {
        // The bytes go to another file, and the book's path becomes a link to it. An overwrite
        // then has to show up in the target.
        written = dir->write(QStringLiteral("target.txt"), theirs);
        QVERIFY(QFile::remove(path));
        QVERIFY(QFile::link(written, path));
    }

    ModalAnswerer boxes(answer);
    const bool saved = r.save(answer != QMessageBox::Yes);
    const QList<SeenModal> seen = boxes.seen();
    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen.first().icon, QMessageBox::Question);
    // No is the answer for both Enter and Escape, so a hasty key press does not overwrite
    // anything.
    QCOMPARE(seen.first().defaultButton, QMessageBox::No);
    QCOMPARE(seen.first().escapeButton, QMessageBox::No);
    QCOMPARE(saved, answer == QMessageBox::Yes);
    QCOMPARE(r.in.saveAction()->isEnabled(), !saved);
    QCOMPARE(TestSupport::readFile(written), saved ? savedForm(wellFormed) : theirs);
    // Holds for both answers: an overwrite writes through the link and does not put a plain file
    // in its place.
    if (change == u"symlink")
        QVERIFY(QFileInfo(path).isSymLink());

    // Once written, the file is the program's own again: no second question.
    if (saved) {
        r.offerSaving();
        // Would answer No and record the box if a question came up, so both checks below would
        // fail.
        ModalAnswerer none(QMessageBox::No);
        QVERIFY(r.save());
        QVERIFY(none.seen().isEmpty());
    }
}

void tst_Saving::refusesWhatDidNotDecode_data()
{
    QTest::addColumn<QByteArray>("source");
    const QByteArray book = "A\n####\n\n####\n";
    // A code page reads every byte; these are not valid in UTF-8 only.
    if (BookFormat::localeIsUtf8()) {
        // In UTF-8 the byte E9 opens a sequence of three, and the line end after it cannot
        // continue one.
        QTest::newRow("Latin-1 without a mark") << "Caf\xE9\n" + book;
        // The byte D8 opens a sequence of two, and the file ends before the second byte.
        QTest::newRow("UTF-8 cut off at the end") << book + "\xD8";
    }
    // The extra byte is half of a 16-bit unit.
    QTest::newRow("UTF-16 with an odd byte")
            << utf16(QString::fromLatin1(book), false) + QByteArray(1, 'x');
    // The length is given because the bytes contain NULs, at which the constructor would otherwise
    // stop.
    QByteArray utf32("\xFF\xFE\0\0", 4);
    // Each ASCII character becomes four bytes, the lowest first, to match the little-endian mark.
    for (const char c : book)
        utf32 += QByteArray(1, c) + QByteArray(3, '\0');
    // These bytes read as 0x110000, one past the last Unicode code point, 0x10FFFF.
    QTest::newRow("UTF-32 beyond Unicode") << utf32 + QByteArray("\0\0\x11\0", 4);
}

// Such a file still opens, but what was read no longer stands for its bytes. Saving would replace
// the undecodable parts for good, so it must be refused.
void tst_Saving::refusesWhatDidNotDecode()
{
    QFETCH(QByteArray, source);
    const QString path = dir->write(QStringLiteral("book.txt"), source);
    Reader r;
    QVERIFY(r.open(path));
    QCOMPARE(r.in.entryCount(), 1);
    r.offerSaving();

    ModalAnswerer boxes(QMessageBox::staticMetaObject);
    QVERIFY(!r.save(true));
    const QList<SeenModal> seen = boxes.seen();
    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen.first().title, fileErrorTitle);
    QVERIFY2(seen.first().text.contains(QLatin1String("not valid")), qPrintable(seen.first().text));
    QCOMPARE(TestSupport::readFile(path), source);
    QVERIFY(r.in.saveAction()->isEnabled());
}

int main(int argc, char *argv[])
{
    // Checked before Qt Test sees the arguments, which would otherwise take the switch for one of
    // its own options.
    if (argc == 3 && qstrcmp(argv[1], unprivilegedSaveSwitch) == 0) {
        QApplication app(argc, argv);
        return runUnprivilegedSave(QString::fromLocal8Bit(argv[2]));
    }
    QApplication app(argc, argv);
    tst_Saving test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_saving.moc"
