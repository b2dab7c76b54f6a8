/*
 * Checks the book format at both ends: bytes decoded into text, text cut into entries, link lines
 * parsed into numbers, and a book encoded into bytes again. Reading goes in a fixed order: the
 * markers are counted, half their number is the number of entries, and readEntries() fills arrays
 * that the caller has made of that size. decodeFile() does the counting while it decodes, and its
 * results are held against a separate count and line pass. Decoding and encoding can be split over
 * threads, and each split must give the same result as the whole. The tests that use the global
 * thread pool set its size themselves, as the setting outlasts a test.
 */
#include "bookformat.h"

#include <QBuffer>
#include <QSemaphore>
#include <QThreadPool>
#include <QtTest>

#include <climits>
#include <vector>

namespace {

// Filled by position, so the order has to follow the members of Terms. The last two strings are
// the marker together with its line ends and must change along with it.
const BookFormat::Terms terms = { QStringLiteral("####"), QStringLiteral(","), QStringLiteral("\n"),
                                  QStringLiteral("####\n"), QStringLiteral("\n####\n") };

} // namespace

class tst_Format : public QObject
{
    Q_OBJECT
private slots:
    void linePass_data();
    void linePass();
    void direction_data();
    void direction();
    void linkLine_data();
    void linkLine();
    void decodesInBlocks_data();
    void decodesInBlocks();
    void decodesWithThePoolBusy();
    void tailAfterTheLastEntry_data();
    void tailAfterTheLastEntry();
    void savedInParts_data();
    void savedInParts();
};

// The number of entries comes from counting occurrences of the marker anywhere in the text, while
// the cuts are made at lines that are exactly the marker. Many rows are about texts in which the
// two disagree.
void tst_Format::linePass_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QStringList>("links");

    QTest::newRow("three entries")
            << QStringLiteral("You stand at a fork.\nLeft or right?\n####\n1,2\n####\n"
                              "The left road.\n####\n\n####\n"
                              "The right road.\n####\n1\n####\n")
            << QStringList { "You stand at a fork.\nLeft or right?\n", "The left road.\n",
                             "The right road.\n" }
            << QStringList { "1,2", "", "1" };
    QTest::newRow("blank text lines kept") << QStringLiteral("\n\nA\n \n####\n2\n####\n")
                                           << QStringList { "\n\nA\n \n" } << QStringList { "2" };
    QTest::newRow("empty link line, next text starts blank")
            << QStringLiteral("A\n####\n\n####\n\nB\n####\n\n####\n")
            << QStringList { "A\n", "\nB\n" } << QStringList { "", "" };
    // A marker line where the link line should be leaves the links empty and ends the entry, so B
    // starts the next text as usual.
    QTest::newRow("link line left out") << QStringLiteral("A\n####\n####\nB\n####\n1\n####\n")
                                        << QStringList { "A\n", "B\n" } << QStringList { "", "1" };
    // Six markers make three entries. The expected result gives the middle entry neither text nor
    // links and the 2 to the third; C then falls outside the count and is in no text.
    QTest::newRow("three markers in a row")
            << QStringLiteral("A\n####\n####\n####\n2\n####\nC\n####\n\n####\n")
            << QStringList { "A\n", "", "" } << QStringList { "", "", "2" };
    // Once the link line is read, each further line before the marker is taken as the link line of
    // another entry with an empty text. The six markers allow three entries, which 1, 2 and 3 use
    // up, so B and C are not reached.
    QTest::newRow("lines after the link line")
            << QStringLiteral("A\n####\n1\n2\n3\n####\nB\n####\n\n####\nC\n####\n\n####\n")
            << QStringList { "A\n", "", "" } << QStringList { "1", "2", "3" };
    QTest::newRow("marker inside a longer line")
            << QStringLiteral("A ####\n####\n1\n####\n") << QStringList { "A ####\n" }
            << QStringList { "1" };
    QTest::newRow("marker with a trailing blank")
            << QStringLiteral("#### \n####\n\n####\n") << QStringList { "#### \n" }
            << QStringList { "" };
    // Five signs hold the marker at two overlapping places. With the two marker lines that makes
    // four, so two entries are made although the text fills only one; the other stays empty.
    QTest::newRow("overlapping markers hold two")
            << QStringLiteral("#####\n####\n\n####\n") << QStringList { "#####\n", "" }
            << QStringList { "", "" };
    // Eight signs hold the marker at 8 - 4 + 1 = 5 places, and 5 / 2 gives two entries. The line
    // itself is longer than the marker and so counts as text, not as a marker line.
    QTest::newRow("eight signs hold five")
            << QStringLiteral("########\n") << QStringList { "########\n", "" }
            << QStringList { "", "" };
    // Three markers give 3 / 2 = 1 entry, so B is not read.
    QTest::newRow("odd count drops the remainder") << QStringLiteral("A\n####\n1\n####\nB\n####\n")
                                                   << QStringList { "A\n" } << QStringList { "1" };
    QTest::newRow("trailing lines are not read")
            << QStringLiteral("A\n####\n\n####\nafter\nmore ####\n") << QStringList { "A\n" }
            << QStringList { "" };
    // The signs inside the last two lines raise the count from two to four. That makes a second
    // entry, which takes those lines as its text and has no links.
    QTest::newRow("two trailing occurrences add an entry")
            << QStringLiteral("A\n####\n\n####\nx ####\ny ####\n")
            << QStringList { "A\n", "x ####\ny ####\n" } << QStringList { "", "" };
    QTest::newRow("first line is a marker")
            << QStringLiteral("####\n3\n####\n") << QStringList { "" } << QStringList { "3" };
    QTest::newRow("marker lines only")
            << QStringLiteral("####\n####\n") << QStringList { "" } << QStringList { "" };
    QTest::newRow("link line kept verbatim") << QStringLiteral("A\n####\n 1, x;\t\n####\n")
                                             << QStringList { "A\n" } << QStringList { " 1, x;\t" };
    QTest::newRow("no final line end")
            << QStringLiteral("A\n####\n1\n####") << QStringList { "A\n" } << QStringList { "1" };
    // A last line without a line end is still read, and the text gets the line end it lacked.
    QTest::newRow("no final line end after text")
            << QStringLiteral("A\n####\n1\n####\nB ####\nC ####")
            << QStringList { "A\n", "B ####\nC ####\n" } << QStringList { "1", "" };
    QTest::newRow("non-Latin text") << QStringLiteral("سلام\n####\n1\n####\n")
                                    << QStringList { "سلام\n" } << QStringList { "1" };
    QTest::newRow("no marker") << QStringLiteral("just text\n") << QStringList() << QStringList();
    QTest::newRow("one marker") << QStringLiteral("A\n####\n") << QStringList() << QStringList();
    QTest::newRow("three signs") << QStringLiteral("###\n###\n") << QStringList() << QStringList();
    QTest::newRow("empty") << QString() << QStringList() << QStringList();
}

void tst_Format::linePass()
{
    QFETCH(QString, text);
    QFETCH(QStringList, texts);
    QFETCH(QStringList, links);

    const int count = int(BookFormat::countMarkers(text, terms.marker) / 2);
    // The rows list the entries the count must give, so this fails first when counting and not
    // reading is at fault.
    QCOMPARE(count, texts.size());
    // One guard element past the end on each side shows any write beyond count.
    std::vector<QString> gotTexts(size_t(count) + 1, QStringLiteral("guard"));
    std::vector<QString> gotLinks(size_t(count) + 1, QStringLiteral("guard"));
    // Only the elements within the count are emptied. An entry that readEntries() does not reach
    // then compares as empty, and the extra element keeps its guard text.
    for (int k = 0; k < count; ++k) {
        gotTexts[k].clear();
        gotLinks[k].clear();
    }
    BookFormat::readEntries(text, terms, count, gotTexts.data(), gotLinks.data());
    QCOMPARE(QStringList(gotTexts.begin(), gotTexts.end() - 1), texts);
    QCOMPARE(QStringList(gotLinks.begin(), gotLinks.end() - 1), links);
    QCOMPARE(gotTexts.back(), QStringLiteral("guard"));
    QCOMPARE(gotLinks.back(), QStringLiteral("guard"));
}

// Only the first character decides, and after upper-casing it has to lie from A to Z. The rows
// take the characters just outside the two letter ranges, where a bound that is off by one would
// show.
void tst_Format::direction_data()
{
    QTest::addColumn<QString>("firstEntry");
    QTest::addColumn<bool>("leftToRight");

    QTest::newRow("@ below A") << QStringLiteral("@ sign\n") << false;
    QTest::newRow("A") << QStringLiteral("A\n") << true;
    QTest::newRow("Z") << QStringLiteral("Zoo\n") << true;
    QTest::newRow("[ above Z") << QStringLiteral("[x]\n") << false;
    QTest::newRow("lower-case a") << QStringLiteral("a\n") << true;
    QTest::newRow("lower-case z") << QStringLiteral("zebra\n") << true;
    QTest::newRow("` below a") << QStringLiteral("`\n") << false;
    QTest::newRow("{ above z") << QStringLiteral("{\n") << false;
    QTest::newRow("Persian letter") << QStringLiteral("بود\n") << false;
    // The first character is not skipped when it is no letter: the r of "roads" does not count,
    // nor does the A after a blank or an empty line.
    QTest::newRow("digit") << QStringLiteral("7 roads\n") << false;
    QTest::newRow("leading blank") << QStringLiteral(" A\n") << false;
    QTest::newRow("empty first line") << QStringLiteral("\nA\n") << false;
    // Upper-casing gives U+00C9, a letter but beyond Z, so the text does not count as left to
    // right.
    QTest::newRow("accented capital beyond Z") << QStringLiteral("\u00e9t\u00e9\n") << false;
    // The whole text is upper-cased first: sharp s becomes "SS".
    QTest::newRow("sharp s") << QStringLiteral("\u00dfx\n") << true;
    QTest::newRow("empty entry") << QString() << false;
}

void tst_Format::direction()
{
    QFETCH(QString, firstEntry);
    QFETCH(bool, leftToRight);
    QCOMPARE(BookFormat::readsLeftToRight(firstEntry), leftToRight);
}

// A line gives up to four numbers, and places it does not fill are 0. Numbers read before a bad
// character are kept, and wellFormed alone tells that something was wrong.
void tst_Format::linkLine_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("separator");
    QTest::addColumn<QList<int>>("numbers");
    QTest::addColumn<bool>("wellFormed");

    const QString comma = QStringLiteral(",");
    QTest::newRow("empty") << QString() << comma << QList<int> { 0, 0, 0, 0 } << true;
    QTest::newRow("two links") << QStringLiteral("1,2") << comma << QList<int> { 1, 2, 0, 0 }
                               << true;
    QTest::newRow("four links") << QStringLiteral("12,3,45,6") << comma
                                << QList<int> { 12, 3, 45, 6 } << true;
    // A place with no digits counts as 0 and is no error, so the 2 stays in the second place
    // instead of moving up.
    QTest::newRow("leading separator")
            << QStringLiteral(",2") << comma << QList<int> { 0, 2, 0, 0 } << true;
    QTest::newRow("two separators")
            << QStringLiteral("1,,3") << comma << QList<int> { 1, 0, 3, 0 } << true;
    QTest::newRow("trailing separator")
            << QStringLiteral("1,") << comma << QList<int> { 1, 0, 0, 0 } << true;
    QTest::newRow("separators only")
            << QStringLiteral(",,,") << comma << QList<int> { 0, 0, 0, 0 } << true;
    QTest::newRow("zeros") << QStringLiteral("0,00,000") << comma << QList<int> { 0, 0, 0, 0 }
                           << true;
    QTest::newRow("leading zeros")
            << QStringLiteral("007") << comma << QList<int> { 7, 0, 0, 0 } << true;
    // Numbers after the fourth are dropped without making the line malformed.
    QTest::newRow("more than four numbers")
            << QStringLiteral("1,2,3,4,5,66") << comma << QList<int> { 1, 2, 3, 4 } << true;
    QTest::newRow("many separators")
            << QStringLiteral("1,,,,,,,,9") << comma << QList<int> { 1, 0, 0, 0 } << true;
    QTest::newRow("int maximum") << QStringLiteral("2147483647") << comma
                                 << QList<int> { INT_MAX, 0, 0, 0 } << true;
    // A number too large for int becomes INT_MAX instead of wrapping round to a negative one, and
    // reading goes on: the 1 after it is still found.
    QTest::newRow("one past int maximum")
            << QStringLiteral("2147483648,1") << comma << QList<int> { INT_MAX, 1, 0, 0 } << true;
    QTest::newRow("huge") << QStringLiteral("99999999999999999999,2") << comma
                          << QList<int> { INT_MAX, 2, 0, 0 } << true;
    QTest::newRow("Persian digit")
            << QStringLiteral("۳") << comma << QList<int> { 3, 0, 0, 0 } << true;
    QTest::newRow("Arabic-Indic digit")
            << QStringLiteral("٣") << comma << QList<int> { 3, 0, 0, 0 } << true;
    // Digits are taken by their decimal value whatever their script, even mixed within one number:
    // the first gives 1 * 10 + 2 = 12, the second 30.
    QTest::newRow("mixed digits") << QStringLiteral("۱2,٣٠") << comma << QList<int> { 12, 30, 0, 0 }
                                  << true;
    QTest::newRow("full-width digit")
            << QStringLiteral("\uff13") << comma << QList<int> { 3, 0, 0, 0 } << true;
    // A superscript two has a digit value in Unicode but is no decimal digit, so it must be
    // refused where the full-width three is taken.
    QTest::newRow("superscript two")
            << QStringLiteral("1,\u00b2") << comma << QList<int> { 1, 0, 0, 0 } << false;
    // A blank is not skipped. It ends the reading, so the 2 behind it is lost and its place stays
    // 0.
    QTest::newRow("space after separator")
            << QStringLiteral("1, 2") << comma << QList<int> { 1, 0, 0, 0 } << false;
    QTest::newRow("space before separator")
            << QStringLiteral("1 ,2") << comma << QList<int> { 1, 0, 0, 0 } << false;
    QTest::newRow("letter") << QStringLiteral("3a") << comma << QList<int> { 3, 0, 0, 0 } << false;
    QTest::newRow("minus sign") << QStringLiteral("-1") << comma << QList<int> { 0, 0, 0, 0 }
                                << false;
    QTest::newRow("plus sign") << QStringLiteral("2,+1") << comma << QList<int> { 2, 0, 0, 0 }
                               << false;
    // The four numbers are complete by then, but the rest of the line is still checked. Stopping
    // after the fourth would call this line well formed.
    QTest::newRow("bad character after the fourth separator")
            << QStringLiteral("1,2,3,4,x") << comma << QList<int> { 1, 2, 3, 4 } << false;
    QTest::newRow("other separator")
            << QStringLiteral("1;2") << QStringLiteral(";") << QList<int> { 1, 2, 0, 0 } << true;
    QTest::newRow("comma under another separator")
            << QStringLiteral("1,2") << QStringLiteral(";") << QList<int> { 1, 0, 0, 0 } << false;
    // The separator is looked for before a digit.
    QTest::newRow("digit separator")
            << QStringLiteral("102") << QStringLiteral("0") << QList<int> { 1, 2, 0, 0 } << true;
}

void tst_Format::linkLine()
{
    QFETCH(QString, line);
    QFETCH(QString, separator);
    QFETCH(QList<int>, numbers);
    QFETCH(bool, wellFormed);

    const BookFormat::LinkLine parsed = BookFormat::parseLinkLine(line, separator);
    // All four places are compared, so a number left in a place that should be 0 shows as well.
    QCOMPARE(QList<int>(std::begin(parsed.numbers), std::end(parsed.numbers)), numbers);
    QCOMPARE(parsed.wellFormed, wellFormed);
}
// Each row gives bytes, the text they must decode to, and whether decoding met nothing invalid. A
// null text means that only the flag and the markers are checked.
void tst_Format::decodesInBlocks_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("clean");

    QTest::newRow("Persian, no mark")
            << QByteArray("\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85\n") << QStringLiteral("سلام\n") << true;
    // The literal is split because a hex escape takes in every hex digit that follows; without the
    // split the b would become part of the last byte.
    QTest::newRow("four-byte character") << QByteArray("a\xF0\x9D\x84\x9E"
                                                       "b")
                                         << QStringLiteral("a\U0001D11Eb") << true;
    // Only a mark at the very start is dropped. Later ones are ordinary characters and stay as
    // U+FEFF, which a decoder that starts afresh with each block would get wrong.
    QTest::newRow("mark, and a mark inside the text") << QByteArray("\xEF\xBB\xBF"
                                                                    "a\xEF\xBB\xBF"
                                                                    "b\xEF\xBB\xBF")
                                                      << QStringLiteral("a\uFEFFb\uFEFF") << true;
    QTest::newRow("two marks at the start") << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBF"
                                                          "a")
                                            << QStringLiteral("\uFEFFa") << true;
    // Without the carriage returns the third line is a marker line of its own, so markers have to
    // be looked for in the text as it is after they are dropped.
    QTest::newRow("markers in runs") << QByteArray("x#####\n####\n#\r#\r##\n")
                                     << QStringLiteral("x#####\n####\n####\n") << true;
    QTest::newRow("marker lines and link lines")
            << QByteArray("A\n####\n1,2\n####\n####\n####\n3\n####\nB ####\n####")
            << QStringLiteral("A\n####\n1,2\n####\n####\n####\n3\n####\nB ####\n####") << true;
    QTest::newRow("carriage returns dropped")
            << QByteArray("a\r\nb\rc\r") << QStringLiteral("a\nbc") << true;
    {
        // Long enough for the decoder's widest steps, each kind of character
        // at every place in them.
        QByteArray bytes;
        QString text;
        const char *const characters[]
                = { "a",        "\xD8\xB3", "\xE2\x80\x8C", "\xF0\x9F\x98\x80",
                    "\xDB\xB1", "\r\n",     "\xC2\xA0" };
        const QString decoded[] = { QStringLiteral("a"),      QStringLiteral("\u0633"),
                                    QStringLiteral("\u200C"), QStringLiteral("\U0001F600"),
                                    QStringLiteral("\u06F1"), QStringLiteral("\n"),
                                    QStringLiteral("\u00A0") };
        // The formula mixes the seven kinds without a short repeating pattern, and gives the same
        // order on each run: k = 0, 1, 2, 3 picks 0, 1, 4, 3. Bytes and text grow together, so
        // they match by construction.
        for (int k = 0; k < 200; ++k) {
            const int which = (k * k + k / 3) % 7;
            bytes += characters[which];
            text += decoded[which];
        }
        QTest::newRow("every kind of character, long") << bytes << text << true;
    }
    // Runs longer than the marker are the hard case for a cut: nine signs hold it at six places,
    // and a cut inside the run must neither lose one of these nor count one twice.
    QTest::newRow("marker lines and runs cut anywhere")
            << QByteArray("####\n#########\n####\n\xD8\xB3####\n####\n######\n####")
            << QStringLiteral("####\n#########\n####\nس####\n####\n######\n####") << true;
    // Where the locale's encoding is a code page, it reads these bytes.
    if (BookFormat::localeIsUtf8()) {
        QTest::newRow("invalid byte") << QByteArray("a\xFF"
                                                    "b")
                                      << QStringLiteral("a\uFFFDb") << false;
        QTest::newRow("invalid byte at the end")
                << QByteArray("ab\xFF") << QStringLiteral("ab\uFFFD") << false;
        // A character that the file ends in the middle of leaves no replacement character behind;
        // only the flag tells of it. An invalid byte, as in the row above, does leave one.
        QTest::newRow("character cut off at the end")
                << QByteArray("ab\xE2\x80") << QStringLiteral("ab") << false;
        // Here each stray byte becomes one replacement character: two for the first cut-off
        // character, three for the next, three for the lone trailing bytes. The complete
        // characters between them must survive.
        QTest::newRow("characters cut off before others")
                << QByteArray("\xE2\x80"
                              "a\xF0\x9F\x98\xD8\xB3\xC3\x80\x80\x80\x80#")
                << QStringLiteral("\uFFFD\uFFFDa\uFFFD\uFFFD\uFFFDس\u00C0\uFFFD\uFFFD\uFFFD#")
                << false;
    }
    // The length is given because the bytes contain zeros, at which the constructor would
    // otherwise stop. The unpaired surrogate is passed on as it is and does not count as an error.
    QTest::newRow("UTF-16 LE with an unpaired surrogate")
            << QByteArray("\xFF\xFE"
                          "a\0\x00\xD8\n\0",
                          8)
            << QString(QLatin1Char('a')) + QChar(0xD800) + QLatin1Char('\n') << true;
    // Five bytes are the mark, one character and half of another. The half is dropped and the flag
    // turns false.
    QTest::newRow("UTF-16 BE, odd last byte")
            << QByteArray("\xFE\xFF\0a\0", 5) << QStringLiteral("a") << false;
    // The second character is 0x110000, one past the last code point. The text is left null, so
    // just the flag and the marker results are checked for this row.
    QTest::newRow("UTF-32 LE beyond Unicode") << QByteArray("\xFF\xFE\0\0"
                                                            "a\0\0\0\0\0\x11\0",
                                                            12)
                                              << QString() << false;
}

// Every block size, and every cut into parts read on threads of their own,
// gives what one block of the whole file gives; so does a size that the
// file no longer has.
void tst_Format::decodesInBlocks()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QFETCH(bool, clean);
    // Lets several parts be decoded at the same time; with a single thread a mistake in joining
    // them in order could go unseen.
    QThreadPool::globalInstance()->setMaxThreadCount(8);
    struct Reading
    {
        qsizetype blockBytes;
        // INT_MAX keeps a whole file in one part, while 1 asks for as many cuts as the bytes
        // allow.
        qint64 partBytes;
        qint64 sizeOff; // what the size given is off by
    };
    // Blocks of one to seven bytes cut the multi-byte characters at different places, and 1 << 20
    // holds each row in one block. The rows with small parts add cuts between threads, and the
    // last three give a size that is too small or too large by a byte or two.
    const Reading readings[] = { { 1, INT_MAX, 0 },
                                 { 2, INT_MAX, 0 },
                                 { 3, INT_MAX, 0 },
                                 { 4, INT_MAX, 0 },
                                 { 5, INT_MAX, 0 },
                                 { 7, INT_MAX, 0 },
                                 { 1 << 20, INT_MAX, 0 },
                                 { 1 << 20, 1, 0 },
                                 { 1, 1, 0 },
                                 { 2, 2, 0 },
                                 { 3, 3, 0 },
                                 { 1 << 20, 2, -2 },
                                 { 1 << 20, 2, 2 },
                                 { 2, 1, -1 } };
    for (const Reading &reading : readings) {
        const QByteArray tag = QByteArray::number(reading.blockBytes) + " bytes a block, parts of "
                + QByteArray::number(reading.partBytes) + ", size off by "
                + QByteArray::number(reading.sizeOff);
        // A new device for each reading, so each one starts at the first byte.
        QBuffer device(&bytes);
        QVERIFY(device.open(QIODevice::ReadOnly));
        BookFormat::DecodedFile decoded;
        QVERIFY2(BookFormat::decodeFile(device, std::max<qint64>(0, bytes.size() + reading.sizeOff),
                                        terms.marker, &decoded, reading.blockBytes,
                                        reading.partBytes),
                 tag.constData());
        // A null text marks the row whose text is not laid down; an empty one would still be
        // compared.
        if (!text.isNull())
            QVERIFY2(decoded.text == text, tag.constData());
        QVERIFY2(decoded.clean == clean, tag.constData());
        // The count is put together from blocks and parts, so an occurrence lying across a cut
        // must be found exactly once for it to equal a count over the whole text.
        QVERIFY2(decoded.markers == BookFormat::countMarkers(decoded.text, terms.marker),
                 tag.constData());
        // The marker lines found on the way lead the line pass as its own do.
        const int count = int(decoded.markers / 2);
        // Built from the characters, so it has its own storage and the second line pass runs on
        // text that the first has not been given.
        QString again(decoded.text.constData(), decoded.text.size());
        // One array serves both outputs: the texts fill the first count elements and the link
        // lines the rest, so one comparison covers both.
        std::vector<QString> withLines(size_t(count) * 2), withoutLines(size_t(count) * 2);
        const BookFormat::Span tailWith
                = BookFormat::readEntries(decoded.text, terms, count, withLines.data(),
                                          withLines.data() + count, &decoded.markerLines);
        const BookFormat::Span tailWithout = BookFormat::readEntries(
                again, terms, count, withoutLines.data(), withoutLines.data() + count);
        QCOMPARE(withLines, withoutLines);
        // The tail has to begin at the same text in both passes, or saving a book would lose or
        // repeat what follows its last entry.
        QCOMPARE(decoded.text.sliced(tailWith.begin), again.sliced(tailWithout.begin));
    }
}

// With every pooled thread busy, the calling thread decodes all the parts:
// it does not wait for a thread that starts only later.
void tst_Format::decodesWithThePoolBusy()
{
    // Two tasks take up both threads of the pool and hold them until done is released. The decode
    // in between can finish early only if the calling thread does the work itself.
    QThreadPool *const pool = QThreadPool::globalInstance();
    pool->setMaxThreadCount(2);
    QSemaphore busy;
    QSemaphore done;
    QAtomicInt waitedFor = 0;
    for (int k = 0; k < pool->maxThreadCount(); ++k) {
        pool->start([&] {
            busy.release();
            // Long enough that a decode waiting for this thread shows.
            if (!done.tryAcquire(1, 10000))
                waitedFor.storeRelaxed(1);
        });
    }
    // Waits until both tasks are running. Otherwise a thread could still be free when decoding
    // starts, and the test would show nothing.
    busy.acquire(pool->maxThreadCount());

    QByteArray bytes;
    for (int k = 0; k < 50; ++k)
        bytes += "Entry \xD9\x86\xD8\xAE\xD8\xB3\xD8\xAA\n####\n1,2\n####\n";
    QBuffer device(&bytes);
    QVERIFY(device.open(QIODevice::ReadOnly));
    BookFormat::DecodedFile decoded;
    // The text is 50 * 29 = 1450 bytes, far more than one part of 64, so there is work that would
    // be handed to other threads if any were free. Blocks of 16 bytes add cuts inside the parts.
    QVERIFY(BookFormat::decodeFile(device, bytes.size(), terms.marker, &decoded, 16, 64));
    done.release(pool->maxThreadCount());
    // The flag may be read only after both tasks have ended, since a task that gave up waiting
    // sets it as its last act.
    pool->waitForDone();
    QCOMPARE(waitedFor.loadRelaxed(), 0);
    QCOMPARE(decoded.text, QString::fromUtf8(bytes));
    // Each of the 50 entries has two markers, and each stands on a line of its own, so the count
    // and the list of marker lines agree.
    QCOMPARE(decoded.markers, 100);
    QCOMPARE(decoded.markerLines.size(), 100);
}

void tst_Format::tailAfterTheLastEntry_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("tail");
    QTest::newRow("none") << QStringLiteral("A\n####\n1\n####\n") << QString();
    QTest::newRow("after the closing marker line")
            << QStringLiteral("A\n####\n1\n####\nnotes\nmore") << QStringLiteral("notes\nmore");
    // The signs in the last line make up the second marker that the count needs, but that line
    // closes nothing. The tail starts right after the link line and keeps it whole.
    QTest::newRow("closing marker line missing")
            << QStringLiteral("A\n####\n1\nnext ####\n") << QStringLiteral("next ####\n");
    QTest::newRow("after two marker lines in a row")
            << QStringLiteral("A\n####\n####\nafter\n") << QStringLiteral("after\n");
    // Three markers make one entry, so B and its marker line are left over. They belong to the
    // tail and are not dropped.
    QTest::newRow("odd marker after the entries")
            << QStringLiteral("A\n####\n\n####\nB\n####\n") << QStringLiteral("B\n####\n");
}

void tst_Format::tailAfterTheLastEntry()
{
    QFETCH(QString, text);
    QFETCH(QString, tail);
    // Makes sure the row has exactly one entry, because the line pass below is given a single
    // string for each output instead of an array.
    QCOMPARE(BookFormat::countMarkers(text, terms.marker) / 2, 1);
    QString entryText;
    QString linkLine;
    const BookFormat::Span span = BookFormat::readEntries(text, terms, 1, &entryText, &linkLine);
    // The span holds positions in the text, with end one past the last character. An empty tail
    // has begin equal to end.
    QCOMPARE(text.sliced(span.begin, span.end - span.begin), tail);
}

void tst_Format::savedInParts_data()
{
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QStringList>("links");
    QTest::addColumn<QString>("tail");
    // The index of the entry at which writing must be refused, -1 when there is none, and 8, the
    // number of entries, when the tail is at fault.
    QTest::addColumn<int>("unwritable");

    const QStringList texts = { "A\n", "B\n", "C\n", "D\n", "E\n", "F\n", "G\n", "H\n" };
    const QStringList links = { "1", "2", "3", "4", "5", "6", "7", "" };
    // Takes the list by value, so the shared lists stay as they are and calls can be nested to
    // change two entries.
    const auto with = [](QStringList list, int i, const QString &entry) {
        list[i] = entry;
        return list;
    };
    QTest::newRow("writable") << texts << links << QString() << -1;
    QTest::newRow("writable, with Persian and a tail")
            << with(texts, 3, QStringLiteral("جنگل\nرود\n")) << links << QStringLiteral("notes\n")
            << -1;
    // Eight entries need 16 markers. One more gives 17, and 17 / 2 is still 8, so the book reads
    // back with the same number of entries and may be written.
    QTest::newRow("one marker more") << with(texts, 2, "a #### b\n") << links << QString() << -1;
    // A single extra marker is too much when it fills a line, because the entry would be cut there
    // whatever the count says.
    QTest::newRow("a text line that is the marker")
            << with(texts, 5, "F\n####\n") << links << QString() << 5;
    QTest::newRow("a link line that is the marker")
            << texts << with(links, 6, "####") << QString() << 6;
    // Two extra markers give 18 / 2 = 9 entries, one too many. The refusal names entry 6, where
    // the second one stands, so parts that each find only one must still add up their counts in
    // order.
    QTest::newRow("two more, far apart")
            << with(with(texts, 1, "a ####\n"), 6, "b ####\n") << links << QString() << 6;
    QTest::newRow("two more in one entry")
            << with(texts, 4, "####x ####\n") << links << QString() << 4;
    // The tail counts as well: the extra marker in entry 2 is allowed until the one in the tail
    // makes it two.
    QTest::newRow("one more in a link line, one in the tail")
            << texts << with(links, 2, "3####") << QStringLiteral("####") << 8;
    QTest::newRow("a text line that is the marker after one more")
            << with(with(texts, 0, "a####\n"), 7, "####\n") << links << QString() << 7;
    // Not a matter of markers, so no entry is named. The row checks that the character is encoded
    // alike however the book is cut.
    QTest::newRow("an unpaired surrogate, which UTF-8 cannot hold")
            << texts << with(links, 5, QString(QChar(0xD800))) << QString() << -1;
}

// Cut into parts, each searched and encoded on a thread, a book is refused at
// the same entry and written as the same bytes as in one part.
void tst_Format::savedInParts()
{
    QFETCH(QStringList, texts);
    QFETCH(QStringList, links);
    QFETCH(QString, tail);
    QFETCH(int, unwritable);
    QThreadPool::globalInstance()->setMaxThreadCount(4);
    // The book points into the two lists instead of holding copies, so they must stay alive and
    // unchanged while it is in use.
    const BookFormat::Book book { texts.constData(), links.constData(), int(texts.size()), tail };
    const auto whole = BookFormat::encodeBook(book, terms, QStringConverter::Utf8, INT_MAX);
    // Encoding has to give a result even for the rows with an unwritable entry. It does not stand
    // in for firstUnwritableEntry(), so a caller that wants such a book refused must ask that one
    // too.
    QVERIFY(whole);
    // With eight entries, 3 gives parts of 3, 3 and 2, so the last is shorter; 1 puts each entry
    // in a part of its own, and INT_MAX checks the refusal without any cut.
    for (const int partEntries : { INT_MAX, 3, 2, 1 }) {
        QCOMPARE(BookFormat::firstUnwritableEntry(book, terms, partEntries), unwritable);
        QCOMPARE(BookFormat::encodeBook(book, terms, QStringConverter::Utf8, partEntries), whole);
    }
}

// No application object is created: nothing here needs an event loop, and the thread pool works
// without one.
QTEST_APPLESS_MAIN(tst_Format)
#include "tst_format.moc"
