/*
 * Turns a book's text into entry texts and link lines and back again, in memory and without state
 * kept between calls. Loading counts the entries first, so that the caller can allocate both
 * arrays, which the line pass then fills by index. Saving searches the arrays for the marker,
 * joins them into one string and encodes that. Link lines stay plain strings until an entry is
 * shown and its line is parsed.
 */
#include "bookformat.h"

#include <QStringEncoder>

#include <climits>

namespace BookFormat {

int countEntries(const QString &text, const QString &marker)
{
    return int(text.count(marker, Qt::CaseSensitive) / 2);
}

void readEntries(const QString &text, const Terms &terms, int count, QString *texts, QString *links)
{
    const qsizetype size = text.size();
    qsizetype pos = 0;
    int i = 0;
    bool linkSection = false;
    bool previousWasMarker = false;
    // The bound on i keeps an irregular book from writing past the arrays; lines after the last
    // entry are dropped.
    while (pos < size && i < count) {
        qsizetype end = text.indexOf(u'\n', pos);
        if (end < 0)
            end = size;
        const QStringView line(text.constData() + pos, end - pos);
        pos = end + 1;

        // Two markers running leave no link line to advance i, so the second does it: "A", marker,
        // marker, "B" puts A in entry 0 and B in entry 1.
        if (line == terms.marker) {
            if (previousWasMarker)
                ++i;
            linkSection = !linkSection;
            previousWasMarker = true;
            continue;
        }
        previousWasMarker = false;
        if (linkSection) {
            links[i] = line.toString();
            ++i;
        } else {
            texts[i].append(line);
            texts[i].append(terms.lineEnd);
        }
    }
}

bool readsLeftToRight(const QString &firstEntryText)
{
    // Lower case counts too. An empty text sorts before "A" and gives false.
    const QString first = firstEntryText.toUpper().left(1);
    return first >= QString::fromLatin1("A") && first <= QString::fromLatin1("Z");
}

LinkLine parseLinkLine(QStringView line, QStringView separator)
{
    LinkLine result;
    int slot = 0;
    for (qsizetype p = 0; p < line.size(); ++p) {
        // A slot without digits keeps 0: "3,,12" gives 3, 0, 12, 0.
        if (line.sliced(p).startsWith(separator, Qt::CaseSensitive)) {
            ++slot;
            continue;
        }
        const QChar c = line.at(p);
        if (!c.isDigit()) {
            result.wellFormed = false;
            return result;
        }
        if (slot >= maxLinks)
            continue;
        int &number = result.numbers[slot];
        const int digit = c.digitValue();
        // Tested before multiplying, as int overflow is undefined: at 214748364 a further 7 still
        // fits, an 8 gives INT_MAX.
        number = number > (INT_MAX - digit) / 10 ? INT_MAX : number * 10 + digit;
    }
    return result;
}

int firstEntryHoldingMarker(const QString *texts, const QString *links, int count,
                            const QString &marker)
{
    for (int i = 0; i < count; ++i) {
        if (texts[i].contains(marker) || links[i].contains(marker))
            return i;
    }
    return -1;
}

QString composeBook(const QString *texts, const QString *links, int count, const Terms &terms)
{
    qsizetype size = 0;
    for (int i = 0; i < count; ++i)
        size += texts[i].size() + links[i].size() + terms.lineEnd.size() + terms.textTrailer.size()
                + terms.linkTrailer.size();

    QString book;
    book.reserve(size);
    for (int i = 0; i < count; ++i) {
        const QString &text = texts[i];
        book.append(text);
        // An unended last line would swallow the marker, and an empty entry
        // after the first would read as a missing link line of the one before.
        if (text.isEmpty() ? i > 0 : !text.endsWith(terms.lineEnd))
            book.append(terms.lineEnd);
        book.append(terms.textTrailer);
        book.append(links[i]);
        book.append(terms.linkTrailer);
    }
    return book;
}

QByteArray encodeBook(const QString &text, QStringConverter::Encoding encoding)
{
    for (const auto candidate : { encoding, QStringConverter::Utf8 }) {
        // A new encoder for each try, so that an error or a mark already written does not carry
        // over.
        QStringEncoder encoder(candidate, QStringConverter::Flag::WriteBom);
        const QByteArray bytes = encoder.encode(text);
        if (!encoder.hasError())
            return bytes;
    }
    // Big-endian: a little-endian mark followed by a NUL character reads as
    // the UTF-32 mark.
    QStringEncoder encoder(QStringConverter::Utf16BE, QStringConverter::Flag::WriteBom);
    return encoder.encode(text);
}

} // namespace BookFormat
