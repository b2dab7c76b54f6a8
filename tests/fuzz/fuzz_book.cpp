// libFuzzer target: any bytes as a book file. Each input is loaded by a real
// window and by a plain reference reader kept here (one decode, every
// carriage return dropped, QString::count for the marker, the line pass
// line by line), and the two must hold the same book. Then:
//   - a book whose bytes did not all decode is refused by a save with a
//     message, and the file keeps its bytes;
//   - otherwise a save succeeds exactly when the written book reads back as
//     the book in memory (up to saving's two normalisations: a text gets a
//     final line end; an empty text of an entry after entry 0 reads back as
//     one empty line), with the text after the last entry kept; a refused
//     save leaves the file as it was;
//   - what a save wrote reads back as that book, and saving it again
//     changes no byte.
// Every link line is also parsed, under the sanitizers' bounds checks.
// Any broken promise aborts, which libFuzzer reports as a crash.

#include "bookformat.h"
#include "bookwindow.h"
#include "inspector.h"
#include "testfiles.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QThreadPool>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace {

const QString marker = QStringLiteral("####");
const QString separator = QStringLiteral(",");
const QString lineEnd = QStringLiteral("\n");
const BookFormat::Terms terms { marker, separator, lineEnd, marker + lineEnd,
                                lineEnd + marker + lineEnd };

// Closes each message box as soon as it is shown (its modal loop would wait
// for a user), counting them.
class MessageBoxCloser : public QObject
{
public:
    int shown = 0;

protected:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (event->type() == QEvent::Show) {
            if (auto *box = qobject_cast<QMessageBox *>(object)) {
                ++shown;
                if (qEnvironmentVariableIsSet("FUZZ_BOOK_VERBOSE"))
                    std::fprintf(stderr, "message: %s\n", qPrintable(box->text()));
                QMetaObject::invokeMethod(
                        box, [box] { box->done(QMessageBox::Close); }, Qt::QueuedConnection);
            }
        }
        return false;
    }
};

struct Fixture
{
    QApplication *application = nullptr;
    QTemporaryDir *directory = nullptr;
    BookWindow *window = nullptr;
    MessageBoxCloser *closer = nullptr;
    QString path;
};
Fixture fixture;

[[noreturn]] void broken(const char *promise)
{
    std::fprintf(stderr, "broken promise: %s\n", promise);
    std::abort();
}

void expect(bool condition, const char *promise)
{
    if (!condition)
        broken(promise);
}

struct Book
{
    QList<QString> texts;
    QList<QString> links;
    QString tail; // what follows the last entry, for the reference reader
};

// The file's text as the reader takes it: a byte-order mark names the
// encoding, else UTF-8 (the locale's here); text mode drops every carriage
// return.
struct Decoded
{
    QString text;
    bool clean = true;
};

Decoded referenceDecode(const QByteArray &bytes)
{
    const auto marked = QStringConverter::encodingForData(bytes);
    const QStringConverter::Encoding encoding = marked.value_or(QStringConverter::Utf8);
    QStringDecoder decoder(encoding);
    Decoded decoded { decoder.decode(bytes), !decoder.hasError() };
    decoded.text.remove(u'\r');
    switch (encoding) {
    case QStringConverter::Utf16LE:
    case QStringConverter::Utf16BE:
        decoded.clean = decoded.clean && bytes.size() % 2 == 0;
        break;
    case QStringConverter::Utf32LE:
    case QStringConverter::Utf32BE:
        decoded.clean = decoded.clean && bytes.size() % 4 == 0;
        for (qsizetype k = 0; k + 4 <= bytes.size(); k += 4) {
            const auto *p = reinterpret_cast<const uchar *>(bytes.constData() + k);
            const char32_t unit = encoding == QStringConverter::Utf32BE
                    ? char32_t(p[0]) << 24 | char32_t(p[1]) << 16 | char32_t(p[2]) << 8 | p[3]
                    : char32_t(p[3]) << 24 | char32_t(p[2]) << 16 | char32_t(p[1]) << 8 | p[0];
            decoded.clean = decoded.clean && unit <= 0x10FFFF && (unit < 0xD800 || unit > 0xDFFF);
        }
        break;
    default: {
        // A sequence cut off by the end of the file is an error before a line
        // feed.
        QStringDecoder stateless(encoding, QStringConverter::Flag::Stateless);
        const QString ignored = stateless.decode(bytes + '\n');
        Q_UNUSED(ignored);
        decoded.clean = decoded.clean && !stateless.hasError();
    }
    }
    return decoded;
}

// The line pass as plainly as it can be written: the count first, then one
// line at a time, stopping once the index reaches the count.
Book referenceLayout(const QString &text)
{
    const int count = int(text.count(marker, Qt::CaseSensitive) / 2);
    Book book;
    if (count == 0)
        return book;
    book.texts.resize(count);
    book.links.resize(count);
    qsizetype position = 0;
    int i = 0;
    bool linkSection = false;
    bool previousWasMarker = false;
    bool lastWasLinkLine = false;
    while (position < text.size() && i < count) {
        qsizetype end = text.indexOf(u'\n', position);
        if (end < 0)
            end = text.size();
        const QString line = text.mid(position, end - position);
        position = std::min(end + 1, text.size());
        lastWasLinkLine = false;
        if (line == marker) {
            if (previousWasMarker)
                ++i;
            linkSection = !linkSection;
            previousWasMarker = true;
            continue;
        }
        previousWasMarker = false;
        if (linkSection) {
            book.links[i] = line;
            ++i;
            lastWasLinkLine = true;
        } else {
            book.texts[i] += line + lineEnd;
        }
    }
    if (i == count) {
        // The marker line closing the last link line is the saver's own.
        qsizetype end = text.indexOf(u'\n', position);
        if (end < 0)
            end = text.size();
        if (lastWasLinkLine && text.mid(position, end - position) == marker)
            position = std::min(end + 1, text.size());
        book.tail = text.mid(position);
    }
    return book;
}

// The window's book as saving sees it, with the given tail.
BookFormat::Book inMemory(const QString &tail)
{
    const BookWindowInspector inspector(*fixture.window);
    return { inspector.entryTexts(), inspector.entryLinks(), inspector.entryCount(), tail };
}

Book heldBook()
{
    BookWindowInspector inspector(*fixture.window);
    return { inspector.texts(), inspector.linkLines(), QString() };
}

// What a text reads back as after a save.
QString savedForm(const QString &text, qsizetype entry)
{
    if (text.isEmpty())
        return entry == 0 ? text : lineEnd;
    return text.endsWith(lineEnd) ? text : text + lineEnd;
}

// The shape that loading gives every book, whatever the file held.
void checkLoadedShape(const Book &book)
{
    expect(!book.texts.isEmpty() && book.texts.size() == book.links.size(),
           "a loaded book has at least one entry, with a text and a link line each");
    for (qsizetype i = 0; i < book.texts.size(); ++i) {
        const QString &text = book.texts.at(i);
        expect(text.isEmpty() || text.endsWith(lineEnd), "every loaded text ends with a line end");
        expect(!text.contains(u'\r'), "text mode leaves no carriage return");
        expect(!book.links.at(i).contains(u'\n'), "a link line is one line");
        const BookFormat::LinkLine line = BookFormat::parseLinkLine(book.links.at(i), separator);
        for (const int number : line.numbers)
            expect(number >= 0, "link numbers are never negative");
    }
}

// The text a save writes for the book.
QString composed(const Book &book)
{
    QString text;
    for (qsizetype i = 0; i < book.texts.size(); ++i)
        text += savedForm(book.texts.at(i), i) + marker + lineEnd + book.links.at(i) + lineEnd
                + marker + lineEnd;
    return text + book.tail;
}

bool sameBook(const Book &a, const Book &b)
{
    return a.texts == b.texts && a.links == b.links && a.tail == b.tail;
}

Book savedForms(Book book)
{
    for (qsizetype i = 0; i < book.texts.size(); ++i)
        book.texts[i] = savedForm(book.texts.at(i), i);
    return book;
}

bool load()
{
    const int before = fixture.closer->shown;
    const bool loaded = fixture.window->loadBook();
    expect(fixture.closer->shown == before, "loading a non-empty readable file shows no message");
    return loaded;
}

bool save(int &messages)
{
    const int before = fixture.closer->shown;
    const bool saved = fixture.window->saveBook();
    messages = fixture.closer->shown - before;
    return saved;
}

// The offscreen platform warns at every message box that it cannot size a
// window; that line would drown libFuzzer's own output.
void filterMessages(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtWarningMsg && message.contains(QLatin1String("propagateSizeHints")))
        return;
    std::fprintf(stderr, "%s\n", qPrintable(message));
    if (type == QtFatalMsg)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qInstallMessageHandler(filterMessages);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "fuzz_book";
    static char *argv[] = { name, nullptr };
    fixture.application = new QApplication(argc, argv);
    // Enough threads that small files are read in many parts.
    QThreadPool::globalInstance()->setMaxThreadCount(8);

    // A memory-backed folder keeps the save file's sync to disk cheap, where
    // this user may write there.
    const QFileInfo shm(QStringLiteral("/dev/shm"));
    const QString base = shm.isDir() && shm.isWritable() ? shm.filePath() : QDir::tempPath();
    fixture.directory = new QTemporaryDir(base + QStringLiteral("/fuzz_book-XXXXXX"));
    if (!fixture.directory->isValid())
        broken("a temporary folder can be made");
    // libFuzzer ends the process with exit(); the fixture is never destroyed.
    std::atexit([] { delete fixture.directory; });
    fixture.path = fixture.directory->filePath(QStringLiteral("book.txt"));

    fixture.closer = new MessageBoxCloser;
    fixture.application->installEventFilter(fixture.closer);
    fixture.window = new BookWindow;
    BookWindowInspector(*fixture.window).fileName() = fixture.path;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    if (!TestSupport::writeFile(fixture.path, input))
        broken("the book file can be written");

    if (input.isEmpty()) {
        const int before = fixture.closer->shown;
        expect(!fixture.window->loadBook(), "an empty file does not load");
        expect(fixture.closer->shown == before + 1, "an empty file is reported");
        return 0;
    }
    const Decoded decoded = referenceDecode(input);
    const Book reference = referenceLayout(decoded.text);
    // The loader reads in blocks, and a large file in parts on threads of
    // their own; small ones put their edges everywhere.
    QList<qint32> markerLines;
    const std::pair<qsizetype, qint64> readings[] = {
        { 1 << 20, INT_MAX }, { 1, INT_MAX }, { 2, INT_MAX }, { 3, INT_MAX }, { 5, INT_MAX },
        { 64, INT_MAX },      { 1 << 20, 1 }, { 1, 1 },       { 3, 2 },       { 64, 7 }
    };
    for (const auto &[blockBytes, partBytes] : readings) {
        QFile file(fixture.path);
        BookFormat::DecodedFile blocks;
        expect(file.open(QIODevice::ReadOnly)
                       && BookFormat::decodeFile(file, file.size(), marker, &blocks, blockBytes,
                                                 partBytes),
               "the file decodes");
        expect(blocks.text == decoded.text,
               "decoding in blocks and parts gives the text of one decoding");
        expect(blocks.clean == decoded.clean,
               "decoding in blocks and parts finds what did not decode");
        expect(blocks.markers == decoded.text.count(marker, Qt::CaseSensitive),
               "the marker is counted on the way as QString::count counts it");
        if (blockBytes == qsizetype(1) << 20 && partBytes == INT_MAX)
            markerLines = blocks.markerLines;
        expect(blocks.markerLines == markerLines, "the marker lines are found at every block edge");
    }
    const bool loaded = load();
    expect(loaded == !reference.texts.isEmpty(), "a book loads exactly when it has an entry");
    if (!loaded)
        return 0;

    Book held = heldBook();
    held.tail = reference.tail;
    checkLoadedShape(held);
    expect(held.texts.size() == reference.texts.size(), "the reference counts the same entries");
    expect(held.texts == reference.texts, "the reference reads the same texts");
    expect(held.links == reference.links, "the reference reads the same link lines");

    const int unwritable = BookFormat::firstUnwritableEntry(inMemory(held.tail), terms, INT_MAX);
    for (const int partEntries : { 1, 2, 3 }) {
        expect(BookFormat::firstUnwritableEntry(inMemory(held.tail), terms, partEntries)
                       == unwritable,
               "searching in parts, each on a thread, finds the same entry");
    }

    int messages = 0;
    const bool saved = save(messages);
    const Book written = savedForms(held);
    const bool readsBack = sameBook(referenceLayout(composed(held)), written);
    if (!decoded.clean || !readsBack) {
        expect(!saved && messages == 1, "a book that a save cannot keep is refused with a message");
        expect(TestSupport::readFile(fixture.path) == input,
               "a refused save leaves the file as it was");
        return 0;
    }
    expect(saved && messages == 0, "a book that reads back the same is saved without a message");
    const QByteArray first = TestSupport::readFile(fixture.path);
    expect(sameBook(referenceLayout(referenceDecode(first).text), written),
           "what a save wrote reads back as the book, with the text after its last entry");
    for (const int partEntries : { 1, 2, 3 }) {
        const auto bytes = BookFormat::encodeBook(inMemory(held.tail), terms,
                                                  BookWindowInspector(*fixture.window).bookCodec(),
                                                  partEntries);
        expect(bytes && *bytes == first, "encoding in parts, each on a thread, writes the same");
    }

    expect(load(), "a saved book loads");
    Book reread = heldBook();
    reread.tail = written.tail;
    checkLoadedShape(reread);
    expect(sameBook(reread, written), "the program reads back what it saved");

    expect(save(messages) && messages == 0, "a book read back is saved again");
    expect(TestSupport::readFile(fixture.path) == first,
           "saving the book read back writes the same bytes");
    return 0;
}
