// libFuzzer target: any bytes as a book file. Each input is loaded by a real
// window; every book that loads is saved, read back and saved again, and the
// round trip must keep the book:
//   - the same entry count and link lines, and the same texts up to the two
//     normalisations of saving (a text gets a final line end; an empty text
//     of an entry after entry 0 reads back as one empty line);
//   - or, when a text or link line holds the section marker, a refused save
//     that leaves the file as it was;
//   - the second save writes the same bytes as the first.
// Every link line is also parsed, under the sanitizers' bounds checks.
// Any broken promise aborts, which libFuzzer reports as a crash.

#include "bookformat.h"
#include "bookwindow.h"
#include "inspector.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

const QString marker = QStringLiteral("####");
const QString separator = QStringLiteral(",");
const QString lineEnd = QStringLiteral("\n");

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

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct Book
{
    QList<QString> texts;
    QList<QString> links;
};

Book heldBook()
{
    BookWindowInspector inspector(*fixture.window);
    return { inspector.texts(), inspector.linkLines() };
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

bool holdsMarker(const Book &book)
{
    for (qsizetype i = 0; i < book.texts.size(); ++i) {
        if (book.texts.at(i).contains(marker) || book.links.at(i).contains(marker))
            return true;
    }
    return false;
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

    // A memory-backed folder keeps the save file's sync to disk cheap.
    const QString base = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm")
                                                                   : QDir::tempPath();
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
    if (!writeFile(fixture.path, input))
        broken("the book file can be written");

    if (input.isEmpty()) {
        const int before = fixture.closer->shown;
        expect(!fixture.window->loadBook(), "an empty file does not load");
        expect(fixture.closer->shown == before + 1, "an empty file is reported");
        return 0;
    }
    if (!load())
        return 0;

    const Book loaded = heldBook();
    checkLoadedShape(loaded);

    int messages = 0;
    const bool saved = save(messages);
    if (holdsMarker(loaded)) {
        expect(!saved && messages == 1, "a book holding the marker is refused with a message");
        expect(readFile(fixture.path) == input, "a refused save leaves the file as it was");
        return 0;
    }
    expect(saved && messages == 0, "a book without the marker is saved without a message");
    const QByteArray first = readFile(fixture.path);

    expect(load(), "a saved book loads");
    const Book reread = heldBook();
    checkLoadedShape(reread);
    expect(reread.texts.size() == loaded.texts.size(), "the entry count survives a save");
    expect(reread.links == loaded.links, "the link lines survive a save");
    for (qsizetype i = 0; i < loaded.texts.size(); ++i)
        expect(reread.texts.at(i) == savedForm(loaded.texts.at(i), i),
               "the texts survive a save, up to its normalisations");

    expect(save(messages) && messages == 0, "a book read back is saved again");
    expect(readFile(fixture.path) == first, "saving the book read back writes the same bytes");
    return 0;
}
