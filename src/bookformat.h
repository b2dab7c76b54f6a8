#ifndef BOOKFORMAT_H
#define BOOKFORMAT_H

#include <QByteArray>
#include <QString>
#include <QStringConverter>
#include <QStringView>

// The book file format without any widget: counting and reading entries,
// parsing link lines and composing the text that saving writes.
namespace BookFormat {

constexpr int maxLinks = 4;

// The format's own texts; the window passes them in translated.
struct Terms
{
    QString marker;
    QString separator;
    QString lineEnd;
    QString textTrailer;
    QString linkTrailer;
};

// Half the number of marker occurrences anywhere in the text, overlapping
// ones included; an odd count drops its remainder.
int countEntries(const QString &text, const QString &marker);

// Runs the line pass over a book's whole text into count entries. texts and
// links must each hold count empty strings.
void readEntries(const QString &text, const Terms &terms, int count, QString *texts,
                 QString *links);

// True when entry 0 makes the book read left to right.
bool readsLeftToRight(const QString &firstEntryText);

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

// The first entry whose text or link line holds the marker (such a book
// cannot be written so that it reads back the same), or -1.
int firstEntryHoldingMarker(const QString *texts, const QString *links, int count,
                            const QString &marker);

// The whole file text: each entry's text (ended with the line end where it is
// not, and one empty line for an empty entry after the first), the text
// trailer, the link line and the link trailer.
QString composeBook(const QString *texts, const QString *links, int count, const Terms &terms);

// The text encoded with a byte-order mark in the given encoding; where that
// encoding cannot hold every character, in the first Unicode encoding that
// can (UTF-8, then UTF-16 big-endian, which keeps even unpaired surrogates).
QByteArray encodeBook(const QString &text, QStringConverter::Encoding encoding);

} // namespace BookFormat

#endif // BOOKFORMAT_H
