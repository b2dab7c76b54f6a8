#ifndef BOOKFORMAT_H
#define BOOKFORMAT_H

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringConverter>
#include <QStringView>

#include <climits>
#include <optional>

QT_BEGIN_NAMESPACE
class QIODevice;
QT_END_NAMESPACE

// The book file format without any widget: decoding a file, finding its
// entries, parsing link lines and encoding the text that saving writes.
namespace BookFormat {

constexpr int maxLinks = 4;

// Every position in a book's text then fits an int, and so does its entry
// count.
constexpr qint64 maxFileSize = INT_MAX;

// The format's own texts; the window passes them in translated.
struct Terms
{
    QString marker;
    QString separator;
    QString lineEnd;
    QString textTrailer;
    QString linkTrailer;
};

// A book file's text as text mode reads it: every carriage return dropped.
struct DecodedFile
{
    QString text;
    // The encoding to save in: the locale's, or UTF-8 for a file without a
    // byte-order mark that only UTF-8 reads right (see decodeFile).
    QStringConverter::Encoding saveEncoding = QStringConverter::System;
    // False when some bytes did not decode (invalid in the encoding, an odd
    // trailing byte, a code point beyond Unicode): no save can give them back.
    bool clean = true;
    // countMarkers of the text, counted while decoding (each block while it is
    // fresh, or the parts of a large file each on its own thread), and
    // where the lines that are the marker start, for readEntries.
    qint64 markers = 0;
    QList<qint32> markerLines;
};

// Reads the device from its start to its end once, in blocks, decoding each
// as it arrives (blockBytes at a time). A byte-order mark chooses the Unicode encoding it names;
// without one the bytes are read as UTF-8 when they are valid UTF-8, else in
// the locale's encoding. UTF-8 of twice partBytes or more is read in parts of
// partBytes or more, one per processor at most, each on a thread of its own:
// smaller parts would cost more to hand over (and in memory, for the threads)
// than they save.
// Returns false when reading fails. Throws std::bad_alloc when the text does
// not fit in memory.
bool decodeFile(QIODevice &device, qint64 size, QStringView marker, DecodedFile *decoded,
                qsizetype blockBytes = 16 << 10, qint64 partBytes = 448 << 10);

// True when Qt's locale encoding is UTF-8 (every Unix; on Windows a code
// page).
bool localeIsUtf8();

// A stretch of a book's text: [begin, end).
struct Span
{
    qint32 begin = 0;
    qint32 end = 0;
};

// The number of marker occurrences anywhere in the text, overlapping ones
// included. Half of it, an odd count dropping its remainder, is the entry
// count.
qint64 countMarkers(QStringView text, QStringView marker);

// Runs the line pass over a book's whole text, which must hold at most
// INT_MAX characters, into count entries; texts and links must each hold
// count empty strings. Every link line, and every entry text whose lines all
// end with a line feed that is the line end, becomes a slice of text made
// with QString::fromRawData: the slices move to the front of text, one after
// the other, followed by what comes after the last entry (without its closing
// marker line), which the pass does not read, and the rest of text is freed.
// text must outlive the slices and stay unchanged. Other entry texts (an
// unended last line, lines under another line end) are strings of their own.
// Returns where the text after the last entry now stands.
// markerLines, where given, are DecodedFile's for this text; the pass then
// goes from marker line to marker line over the text lines between.
Span readEntries(QString &text, const Terms &terms, int count, QString *texts, QString *links,
                 const QList<qint32> *markerLines = nullptr);

// True when entry 0 makes the book read left to right.
bool readsLeftToRight(QStringView firstEntryText);

struct LinkLine
{
    int numbers[maxLinks] = {};
    // False when a character that is neither separator nor digit stopped the
    // parse; the numbers then hold what was read before it.
    bool wellFormed = true;
};

// Numbers too large for an int are kept as INT_MAX, which names no entry;
// digits after the fourth separator are ignored.
LinkLine parseLinkLine(QStringView line, QStringView separator);

// What text mode writes for each line feed on this platform.
inline QStringView fileLineEnd()
{
#ifdef Q_OS_WIN
    return u"\r\n";
#else
    return u"\n";
#endif
}

// The book as saving writes it: each entry's text (ended with the line end
// where it is not, and one empty line for an empty entry after the first),
// the text trailer, the link line, the link trailer; then the tail.
struct Book
{
    const QString *texts = nullptr;
    const QString *links = nullptr;
    int count = 0;
    QStringView tail;
};

// The first entry whose text or link line keeps the written book from
// reading back as this one: a text line equal to the marker, or the marker
// occurrence that would add an entry. count when it is the tail; -1 when the
// book reads back the same. Parts of partEntries entries or more are searched
// on threads of their own, as encodeBook encodes them.
int firstUnwritableEntry(const Book &book, const Terms &terms, int partEntries = 256);

// The written book's bytes, each line feed written as fileLineEnd(), with a
// byte-order mark, in the given encoding,
// or where that one cannot hold every character exactly (each encoding is
// checked by decoding its bytes again), in the first Unicode encoding that
// can: UTF-8, then UTF-16 big-endian, which keeps even unpaired surrogates.
// Nothing when none can. In a Unicode encoding, parts of partEntries entries
// or more are encoded on threads of their own, one part per processor at
// most: fewer cost more to hand over than they save. Throws std::bad_alloc.
std::optional<QByteArray> encodeBook(const Book &book, const Terms &terms,
                                     QStringConverter::Encoding encoding, int partEntries = 256);

} // namespace BookFormat

#endif // BOOKFORMAT_H
