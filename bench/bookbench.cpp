// Measures what the reader costs on large books, each figure against the
// least that Qt itself needs for the same work, in the same run:
//   load   BookWindow::loadBook       vs one QTextStream::readAll of the file
//   save   BookWindow::saveBook       vs one QTextStream write through QSaveFile
//   show   BookWindow::showEntry      vs one QTextEdit::setPlainText
//   memory peak resident growth of a process that loads the book
//          vs the book's size in UTF-16
// Times are medians of several repetitions; the memory figure is taken in a
// child process (this program re-run with --load-memory) so that nothing
// measured before can lower or raise its peak.

#include "bookwindow.h"
#include "inspector.h"
#include "testfiles.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iterator>
#include <memory>
#include <vector>

using TestSupport::readFile;
using TestSupport::writeFile;

namespace {

constexpr qint64 megabyte = 1000 * 1000;

// Deterministic, so that every run measures the same books.
class Random
{
public:
    int below(int n)
    {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return int((state >> 33) % quint64(n));
    }

private:
    quint64 state = 0x2545F4914F6CDD1DULL;
};

const char *const words[] = { "the",  "forest", "river", "path",  "stone", "night", "lantern",
                              "door", "north",  "rain",  "جنگل",  "رود",   "راه",   "کوه",
                              "خانه", "شب",     "درخت",  "باران", "سنگ",   "چراغ",  "باد" };
const char *const persianDigits[] = { "۰", "۱", "۲", "۳", "۴", "۵", "۶", "۷", "۸", "۹" };

// Words up to about length bytes, then a line end.
void appendLine(QByteArray &out, Random &random, qsizetype length)
{
    const qsizetype start = out.size();
    while (out.size() - start < length) {
        if (out.size() > start)
            out.append(' ');
        out.append(words[random.below(int(std::size(words)))]);
    }
    out.append('\n');
}

// Up to four entry numbers, now and then in Persian digits.
QByteArray makeLinkLine(Random &random, int entries)
{
    QByteArray line;
    const int count = random.below(5);
    for (int k = 0; k < count; ++k) {
        if (k > 0)
            line.append(',');
        const QByteArray number = QByteArray::number(1 + random.below(std::max(1, entries - 1)));
        if (random.below(4) == 0) {
            for (char digit : number)
                line.append(persianDigits[digit - '0']);
        } else {
            line.append(number);
        }
    }
    return line;
}

// About bytes bytes of UTF-8 in entries entries of two or three lines each.
QByteArray makeBook(qint64 bytes, int entries)
{
    Random random;
    QByteArray book;
    book.reserve(bytes + bytes / 8);
    for (int i = 0; i < entries; ++i) {
        // Each entry takes its share of what is left, so overshoots even out.
        const qint64 budget = (bytes - book.size()) / (entries - i);
        const QByteArray links = makeLinkLine(random, entries);
        const qint64 textBudget = budget - links.size() - qint64(sizeof("####\n\n####\n") - 1);
        const qsizetype start = book.size();
        const int lines = 2 + random.below(2);
        for (int l = 0; l < lines; ++l) {
            const qint64 left = textBudget - (book.size() - start);
            appendLine(book, random, std::max<qint64>(1, left / (lines - l) - 1));
        }
        book.append("####\n");
        book.append(links);
        book.append("\n####\n");
    }
    return book;
}

// Entry 1 holds about entryBytes bytes; entries 0 and 2 are short.
QByteArray makeShowBook(qint64 entryBytes)
{
    Random random;
    QByteArray book("Start\n####\n1,2\n####\n");
    const qsizetype start = book.size();
    while (book.size() - start < entryBytes)
        appendLine(book, random, 60 + random.below(30));
    book.append("####\n2\n####\nEnd\n####\n\n####\n");
    return book;
}

// The way the reader opens a book, without anything after the reading.
QString readAsBook(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    QTextStream stream(&file);
    stream.setEncoding(QStringConverter::System);
    return stream.readAll();
}

double milliseconds(const std::function<void()> &work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1e6;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Row
{
    QString size;
    QString figure;
    double median;
    double floor;
    QString unit;
    double target;
    double megabytes; // of the book or entry, for the growth column
};

// One warm-up round, then repetitions with the floor and the measured work
// taking turns at going first.
void measure(int repetitions, const std::function<double()> &measured,
             const std::function<double()> &floor, double &measuredMedian, double &floorMedian)
{
    floor();
    measured();
    std::vector<double> m, f;
    for (int r = 0; r < repetitions; ++r) {
        if (r % 2) {
            m.push_back(measured());
            f.push_back(floor());
        } else {
            f.push_back(floor());
            m.push_back(measured());
        }
    }
    measuredMedian = median(m);
    floorMedian = median(f);
}

[[noreturn]] void fail(const QString &what)
{
    std::fprintf(stderr, "bookbench: %s\n", qPrintable(what));
    std::exit(1);
}

std::unique_ptr<BookWindow> loadedWindow(const QString &path)
{
    auto window = std::make_unique<BookWindow>();
    window->show();
    QCoreApplication::processEvents();
    BookWindowInspector(*window).fileName() = path;
    if (!window->loadBook())
        fail(QStringLiteral("could not load %1").arg(path));
    return window;
}

void measureLoad(const QString &path, int entries, int repetitions, double &m, double &f)
{
    const auto load = [&] {
        auto window = std::make_unique<BookWindow>();
        window->show();
        QCoreApplication::processEvents();
        BookWindowInspector inspector(*window);
        inspector.fileName() = path;
        bool loaded = false;
        const double ms = milliseconds([&] { loaded = window->loadBook(); });
        if (!loaded || inspector.entryCount() != entries)
            fail(QStringLiteral("loading %1 gave %2 entries")
                         .arg(path)
                         .arg(inspector.entryCount()));
        return ms;
    };
    const auto readAll = [&] {
        QString text;
        const double ms = milliseconds([&] { text = readAsBook(path); });
        if (text.isEmpty())
            fail(QStringLiteral("could not read %1").arg(path));
        return ms;
    };
    measure(repetitions, load, readAll, m, f);
}

void measureSave(const QString &path, const QString &directory, int repetitions, double &m,
                 double &f)
{
    const QString savePath = QDir(directory).filePath(QStringLiteral("saved.txt"));
    const QString floorPath = QDir(directory).filePath(QStringLiteral("floor.txt"));
    const QByteArray original = readFile(path);
    if (!writeFile(savePath, original))
        fail(QStringLiteral("could not copy %1").arg(path));
    const QString text = readAsBook(path);
    auto window = loadedWindow(savePath);

    const auto save = [&] {
        bool saved = false;
        const double ms = milliseconds([&] { saved = window->saveBook(); });
        if (!saved)
            fail(QStringLiteral("saving %1 failed").arg(savePath));
        return ms;
    };
    const auto write = [&] {
        return milliseconds([&] {
            QSaveFile file(floorPath);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
                fail(QStringLiteral("could not open %1").arg(floorPath));
            QTextStream stream(&file);
            stream.setEncoding(QStringConverter::Utf8);
            stream.setGenerateByteOrderMark(true);
            stream << text;
            stream.flush();
            if (stream.status() != QTextStream::Ok || !file.commit())
                fail(QStringLiteral("could not write %1").arg(floorPath));
        });
    };
    measure(repetitions, save, write, m, f);

    // Both wrote the same bytes, or the comparison would be unfair.
    const QByteArray saved = readFile(savePath);
    if (saved != readFile(floorPath) || saved != QByteArray("\xEF\xBB\xBF") + original)
        fail(QStringLiteral("the saved book differs from the book read"));
    QFile::remove(savePath);
    QFile::remove(floorPath);
}

void measureShow(const QString &path, int repetitions, double &m, double &f)
{
    auto window = loadedWindow(path);
    BookWindowInspector inspector(*window);
    const QString big = inspector.entryTexts()[1];
    const QString small = inspector.entryTexts()[2];
    QTextEdit bare;
    bare.resize(inspector.textView()->size());
    bare.show();
    QCoreApplication::processEvents();

    // Each round replaces a short entry with the long one, as following a
    // link to it does.
    const auto show = [&] {
        window->showEntry(2);
        QCoreApplication::processEvents();
        const double ms = milliseconds([&] { window->showEntry(1); });
        if (inspector.shownEntry() != 1)
            fail(QStringLiteral("entry 1 was not shown"));
        QCoreApplication::processEvents();
        return ms;
    };
    const auto setPlainText = [&] {
        bare.setPlainText(small);
        QCoreApplication::processEvents();
        const double ms = milliseconds([&] { bare.setPlainText(big); });
        QCoreApplication::processEvents();
        return ms;
    };
    measure(repetitions, show, setPlainText, m, f);
}

qint64 statusKilobytes(const char *field)
{
    // /proc files report a size of 0, so they are read whole rather than
    // line by line up to atEnd().
    const QByteArray prefix = QByteArray(field) + ':';
    const QList<QByteArray> lines = readFile(QStringLiteral("/proc/self/status")).split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
    }
    fail(QStringLiteral("no %1 in /proc/self/status").arg(QLatin1String(field)));
}

// The child's side: prints how far the resident set rose above its level
// before loading, in bytes.
int reportLoadMemory(const QString &path)
{
    BookWindow window;
    window.show();
    QCoreApplication::processEvents();
    BookWindowInspector(window).fileName() = path;

    // Resetting the high-water mark makes it the level at this point; where
    // that is not allowed, the mark so far is the fairer start.
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    const bool reset = clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
    clearRefs.close();
    const qint64 start = statusKilobytes(reset ? "VmRSS" : "VmHWM");
    if (!window.loadBook())
        return 1;
    const qint64 peak = statusKilobytes("VmHWM");
    std::printf("%lld\n", (peak - start) * 1024);
    return 0;
}

double childLoadMemory(const QString &path)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--load-memory"), path });
    if (!child.waitForFinished(-1) || child.exitCode() != 0)
        fail(QStringLiteral("the memory child failed on %1").arg(path));
    bool ok = false;
    const double bytes = child.readAllStandardOutput().trimmed().toDouble(&ok);
    if (!ok)
        fail(QStringLiteral("the memory child reported nothing"));
    return bytes;
}

QList<double> parseNumbers(const QString &text)
{
    QList<double> numbers;
    const QStringList parts = text.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        bool ok = false;
        const double value = part.toDouble(&ok);
        if (!ok || value <= 0)
            fail(QStringLiteral("not a size: %1").arg(part));
        numbers << value;
    }
    return numbers;
}

QString sizeLabel(double megabytes)
{
    return QStringLiteral("%1 MB").arg(megabytes, 0, 'g', 3);
}

void printTable(const QList<Row> &rows)
{
    std::printf("\n%-9s %-7s %12s %12s %7s %7s %6s %14s\n", "size", "figure", "median", "floor",
                "ratio", "target", "", "median per MB");
    for (const Row &row : rows) {
        const double ratio = row.floor > 0 ? row.median / row.floor : 0;
        const QString median = QStringLiteral("%1 %2").arg(row.median, 0, 'f', 2).arg(row.unit);
        const QString floor = QStringLiteral("%1 %2").arg(row.floor, 0, 'f', 2).arg(row.unit);
        const QString perMegabyte
                = QStringLiteral("%1 %2").arg(row.median / row.megabytes, 0, 'f', 3).arg(row.unit);
        std::printf("%-9s %-7s %12s %12s %6.2fx %6.1fx %6s %14s\n", qPrintable(row.size),
                    qPrintable(row.figure), qPrintable(median), qPrintable(floor), ratio,
                    row.target, ratio <= row.target ? "ok" : "MISSED", qPrintable(perMegabyte));
    }
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
            "Measures loading, saving, showing a long entry and the memory of loading,\n"
            "each against its floor measured in the same run."));
    parser.addHelpOption();
    const QCommandLineOption sizesOption(QStringLiteral("sizes"),
                                         QStringLiteral("Book sizes in MB (default 1,10,100)."),
                                         QStringLiteral("list"), QStringLiteral("1,10,100"));
    const QCommandLineOption entriesOption(
            QStringLiteral("entries-per-mb"),
            QStringLiteral("Entries per MB of book (default 10000)."), QStringLiteral("n"),
            QStringLiteral("10000"));
    const QCommandLineOption showOption(
            QStringLiteral("show-sizes"),
            QStringLiteral("Sizes in MB of the entry that is shown (default 1)."),
            QStringLiteral("list"), QStringLiteral("1"));
    const QCommandLineOption repetitionsOption(
            QStringLiteral("reps"), QStringLiteral("Repetitions of each figure (default 7)."),
            QStringLiteral("n"), QStringLiteral("7"));
    const QCommandLineOption figuresOption(
            QStringLiteral("figures"),
            QStringLiteral("Figures to measure (default load,save,show,memory)."),
            QStringLiteral("list"), QStringLiteral("load,save,show,memory"));
    const QCommandLineOption directoryOption(
            QStringLiteral("dir"),
            QStringLiteral("Folder in which the books are made (default: the temporary folder)."),
            QStringLiteral("path"));
    QCommandLineOption childOption(QStringLiteral("load-memory"),
                                   QStringLiteral("Loads one book and prints the rise of memory."),
                                   QStringLiteral("path"));
    childOption.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOptions({ sizesOption, entriesOption, showOption, repetitionsOption, figuresOption,
                        directoryOption, childOption });
    parser.process(app);

    if (parser.isSet(childOption))
        return reportLoadMemory(parser.value(childOption));

    const QList<double> sizes = parseNumbers(parser.value(sizesOption));
    const QList<double> showSizes = parseNumbers(parser.value(showOption));
    const int entriesPerMegabyte = parser.value(entriesOption).toInt();
    const int repetitions = parser.value(repetitionsOption).toInt();
    const QStringList figures = parser.value(figuresOption).split(QLatin1Char(','));
    if (entriesPerMegabyte <= 0 || repetitions <= 0)
        fail(QStringLiteral("--entries-per-mb and --reps take positive numbers"));

    const QString parent
            = parser.isSet(directoryOption) ? parser.value(directoryOption) : QDir::tempPath();
    QTemporaryDir directory(QDir(parent).filePath(QStringLiteral("bookbench-XXXXXX")));
    if (!directory.isValid())
        fail(QStringLiteral("cannot make a folder in %1").arg(parent));

    std::printf("Qt %s, %d repetitions, books in %s\n", qVersion(), repetitions,
                qPrintable(directory.path()));
    QList<Row> rows;
    for (const double size : sizes) {
        const int entries = std::max(1, int(size * entriesPerMegabyte));
        const QString path = directory.filePath(QStringLiteral("book-%1.txt").arg(size));
        const QByteArray book = makeBook(qint64(size * megabyte), entries);
        if (!writeFile(path, book))
            fail(QStringLiteral("cannot write %1").arg(path));
        const qint64 utf16Bytes = readAsBook(path).size() * 2;
        const double megabytes = double(book.size()) / megabyte;
        const QString label = sizeLabel(size);
        std::printf("book %s: %lld bytes, %d entries, %lld bytes in UTF-16\n", qPrintable(label),
                    qint64(book.size()), entries, utf16Bytes);
        std::fflush(stdout);

        double m = 0, f = 0;
        if (figures.contains(QStringLiteral("load"))) {
            measureLoad(path, entries, repetitions, m, f);
            rows << Row { label, QStringLiteral("load"), m, f, QStringLiteral("ms"), 3, megabytes };
        }
        if (figures.contains(QStringLiteral("save"))) {
            measureSave(path, directory.path(), repetitions, m, f);
            rows << Row { label, QStringLiteral("save"), m, f, QStringLiteral("ms"), 2, megabytes };
        }
        if (figures.contains(QStringLiteral("memory"))) {
            std::vector<double> peaks;
            for (int r = 0; r < repetitions; ++r)
                peaks.push_back(childLoadMemory(path) / megabyte);
            rows << Row { label,
                          QStringLiteral("memory"),
                          median(peaks),
                          double(utf16Bytes) / megabyte,
                          QStringLiteral("MB"),
                          4,
                          megabytes };
        }
        QFile::remove(path);
    }
    if (figures.contains(QStringLiteral("show"))) {
        for (const double size : showSizes) {
            const QString path = directory.filePath(QStringLiteral("show-%1.txt").arg(size));
            if (!writeFile(path, makeShowBook(qint64(size * megabyte))))
                fail(QStringLiteral("cannot write %1").arg(path));
            double m = 0, f = 0;
            measureShow(path, repetitions, m, f);
            rows << Row {
                sizeLabel(size), QStringLiteral("show"), m, f, QStringLiteral("ms"), 1.5, size
            };
            QFile::remove(path);
        }
    }
    printTable(rows);
    return 0;
}
