// Measures what the reader costs on large books, each figure against the
// physical floor of the same work (what any program must do) and Qt's own
// way of doing it, in the same run:
//   open    Book > Open accepted until entry 0 is painted, for a first book and
//           for a second one while a large book is loaded
//           vs F: read() of the whole file and one QString::fromUtf8
//           (Qt: QTextStream::readAll in text mode)
//   save    BookWindow::saveBook on its atomic path
//           vs encoding the text once, one write, fdatasync and rename
//           (Qt: a QTextStream through QSaveFile)
//   show    BookWindow::showEntry of a long entry until painted
//           vs a QTextEdit set up as the window's view, until painted
//           (Qt: a bare QTextEdit::setPlainText)
//   memory  peak and retained resident growth of a process that loads the
//           book, vs the book's size in UTF-16
// Each figure is the median, with min and max, of several repetitions; the
// memory figures come from a child process (this program re-run with
// --load-memory) so that nothing measured before can move them. --check
// makes the exit status tell whether every figure met its target.

#include "bookwindow.h"
#include "inspector.h"
#include "testfiles.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QProcess>
#include <QSaveFile>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iterator>
#include <memory>
#include <vector>

#include <unistd.h>

namespace {

// Decimal, not 1024 squared, so that the sizes asked for, the memory figure and the column per MB
// count in the same unit.
constexpr qint64 megabyte = 1000 * 1000;

// Deterministic, so that every run measures the same books.
class Random
{
public:
    // Returns a number from 0 to n - 1; n must be positive, as the remainder by 0 is undefined.
    // The low bits of such a generator repeat after short periods, so the top 31 bits are used,
    // which also fit an int.
    int below(int n)
    {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return int((state >> 33) % quint64(n));
    }

private:
    // Every generator starts from this seed, so a maker called with the same arguments gives the
    // same bytes; adding or moving a call to below() changes the rest of the book.
    quint64 state = 0x2545F4914F6CDD1DULL;
};

// No word holds '#', so the markers that the makers append are the only ones in a book, two to an
// entry. The Persian letters take two bytes in UTF-8 but one UTF-16 unit, which is why main counts
// the UTF-16 size apart.
const char *const words[] = { "the",  "forest", "river", "path",  "stone", "night", "lantern",
                              "door", "north",  "rain",  "جنگل",  "رود",   "راه",   "کوه",
                              "خانه", "شب",     "درخت",  "باران", "سنگ",   "چراغ",  "باد" };
// Indexed by the digit's value; the strings hold two bytes each, so a link line in these digits is
// longer in bytes than in characters.
const char *const persianDigits[] = { "۰", "۱", "۲", "۳", "۴", "۵", "۶", "۷", "۸", "۹" };

// Words up to about length bytes, then a line end.
void appendLine(QByteArray &out, Random &random, qsizetype length)
{
    const qsizetype start = out.size();
    // Stops at the first word that reaches length, so a line may run over by part of a word; a
    // length of 1 still gives one whole word.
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
    // Gives 0 to 4 numbers; with 0 the line stays empty and the entry leads nowhere.
    const int count = random.below(5);
    for (int k = 0; k < count; ++k) {
        if (k > 0)
            line.append(',');
        // Entry 0 is not linked to: with 10000 entries the numbers run from 1 to 9999. The lower
        // bound of 1 keeps below() from a zero divisor in a book of one entry.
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
    // The spare eighth leaves room for lines that run over their share, so that the array need not
    // grow while it is filled.
    book.reserve(bytes + bytes / 8);
    for (int i = 0; i < entries; ++i) {
        // Each entry takes its share of what is left, so overshoots even out.
        const qint64 budget = (bytes - book.size()) / (entries - i);
        // Made before the text, because its length is taken from what the text may use.
        const QByteArray links = makeLinkLine(random, entries);
        // The fixed part is 11 bytes: two marker lines and the end of the link line, less the
        // terminating NUL that sizeof counts. A budget of 100 with a link line of 6 bytes leaves
        // 83 for text.
        const qint64 textBudget = budget - links.size() - qint64(sizeof("####\n\n####\n") - 1);
        const qsizetype start = book.size();
        const int lines = 2 + random.below(2);
        for (int l = 0; l < lines; ++l) {
            const qint64 left = textBudget - (book.size() - start);
            // Splits what is left among the lines still to come, less 1 for the line end. With 83
            // bytes and two lines the first aims at 40; if it takes 45 with its line end, the
            // second aims at 37. The minimum of 1 keeps a word on the line when links have used up
            // the budget.
            appendLine(book, random, std::max<qint64>(1, left / (lines - l) - 1));
        }
        book.append("####\n");
        // Even an empty link line keeps its own line end between the two markers, so the reader
        // sees an empty line there and not two markers in a row.
        book.append(links);
        book.append("\n####\n");
    }
    return book;
}

// Entry 1 holds about entryBytes bytes; entries 0 and 2 are short.
QByteArray makeShowBook(qint64 entryBytes)
{
    Random random;
    // Entry 0 links to both others; the long text that follows belongs to entry 1, whose marker
    // and link line come after the loop.
    QByteArray book("Start\n####\n1,2\n####\n");
    const qsizetype start = book.size();
    while (book.size() - start < entryBytes)
        appendLine(book, random, 60 + random.below(30));
    book.append("####\n2\n####\nEnd\n####\n\n####\n");
    return book;
}

// Qt's way of reading a book: a text stream in text mode.
QString readWithQt(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    QTextStream stream(&file);
    stream.setEncoding(QStringConverter::System);
    return stream.readAll();
}

// What any reader must do: the bytes, decoded once.
QString readAtTheFloor(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QByteArray bytes(file.size(), Qt::Uninitialized);
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t got
                = ::read(int(file.handle()), bytes.data() + done, size_t(bytes.size() - done));
        if (got <= 0)
            return QString();
        done += got;
    }
    return QString::fromUtf8(bytes);
}

// Times the callable alone; callers keep set-up, checks and clean-up outside it. 2,500,000 ns come
// back as 2.5.
double milliseconds(const std::function<void()> &work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1e6;
}

struct Stats
{
    double median = 0;
    double min = 0;
    double max = 0;
};

Stats statsOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    if (n == 0)
        return {};
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return { median, values.front(), values.back() };
}

struct Row
{
    QString book;
    QString figure;
    QString unit;
    Stats measured;
    Stats floor; // the physical floor
    Stats qt; // Qt's own way, where there is one
    double target; // the largest ratio to the floor allowed
    double megabytes; // of the book or entry, for the growth column
};

// One warm-up round, then repetitions in which the measured work and its
// floors take turns at going first.
void measure(int repetitions, const std::vector<std::function<double()>> &work,
             std::vector<Stats> &results)
{
    for (const auto &w : work)
        w();
    std::vector<std::vector<double>> times(work.size());
    for (int r = 0; r < repetitions; ++r) {
        for (size_t k = 0; k < work.size(); ++k) {
            const size_t which = (k + size_t(r)) % work.size();
            times[which].push_back(work[which]());
        }
    }
    results.clear();
    for (const auto &t : times)
        results.push_back(statsOf(t));
}

// Being noreturn lets statusKilobytes end in this call without a value to return. Called in the
// memory child, it gives the exit code that makes the parent fail too.
[[noreturn]] void fail(const QString &what)
{
    std::fprintf(stderr, "bookbench: %s\n", qPrintable(what));
    std::exit(1);
}

// Starts a clock when the first child of the window goes: the dialog.
class DialogGoneClock : public QObject
{
public:
    DialogGoneClock(QWidget &window, QElapsedTimer &timer)
        : window(window),
          timer(timer)
    {
        window.installEventFilter(this);
    }
    ~DialogGoneClock() override { window.removeEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == &window && event->type() == QEvent::ChildRemoved && !timer.isValid())
            timer.start();
        return false;
    }

private:
    QWidget &window;
    QElapsedTimer &timer;
};

// Book > Open with the real dialog; the time from the dialog's end until the
// window has painted entry 0.
double timeOpen(BookWindow &window, const QString &path, int entries)
{
    BookWindowInspector inspector(window);
    QElapsedTimer timer;
    QTimer poll;
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        poll.stop();
        dialog->selectFile(path);
        if (auto *nameEdit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
            nameEdit->setText(path);
        static_cast<QDialog *>(dialog)->accept();
    });
    // The dialog's own closing (it writes its history to disk, stops its
    // file system threads) is Qt's: the clock starts when the last of it has
    // left the window, just before the name is handed over.
    const DialogGoneClock clock(window, timer);
    poll.start();
    inspector.openAction()->trigger();
    inspector.textView()->viewport()->repaint();
    if (!timer.isValid())
        fail(QStringLiteral("the open dialog did not go"));
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    if (inspector.entryCount() != entries || inspector.shownEntry() != 0)
        fail(QStringLiteral("opening %1 gave %2 entries").arg(path).arg(inspector.entryCount()));
    return ms;
}

std::unique_ptr<BookWindow> newWindow()
{
    auto window = std::make_unique<BookWindow>();
    window->show();
    QCoreApplication::processEvents();
    return window;
}

std::vector<Stats> measureOpen(const QString &path, int entries, int repetitions)
{
    std::vector<Stats> results;
    measure(repetitions,
            { [&] {
                 auto window = newWindow();
                 return timeOpen(*window, path, entries);
             },
              [&] {
                  QString text;
                  const double ms = milliseconds([&] { text = readAtTheFloor(path); });
                  if (text.isEmpty())
                      fail(QStringLiteral("could not read %1").arg(path));
                  return ms;
              },
              [&] { return milliseconds([&] { (void)readWithQt(path).size(); }); } },
            results);
    return results;
}

// Opening a book while another as large is loaded: the first one goes too.
std::vector<Stats> measureSecondOpen(const QString &path, const QString &other, int entries,
                                     int repetitions)
{
    std::vector<Stats> results;
    measure(repetitions,
            { [&] {
                 auto window = newWindow();
                 timeOpen(*window, other, entries);
                 return timeOpen(*window, path, entries);
             },
              [&] { return milliseconds([&] { (void)readAtTheFloor(path).size(); }); },
              [&] { return milliseconds([&] { (void)readWithQt(path).size(); }); } },
            results);
    return results;
}

std::vector<Stats> measureSave(const QString &path, const QString &directory, int entries,
                               int repetitions)
{
    const QString savePath = QDir(directory).filePath(QStringLiteral("saved.txt"));
    const QString floorPath = QDir(directory).filePath(QStringLiteral("floor.txt"));
    const QString qtPath = QDir(directory).filePath(QStringLiteral("qt.txt"));
    const QByteArray original = TestSupport::readFile(path);
    if (!TestSupport::writeFile(savePath, original))
        fail(QStringLiteral("could not copy %1").arg(path));
    const QString text = readAtTheFloor(path);
    auto window = newWindow();
    timeOpen(*window, savePath, entries);

    std::vector<Stats> results;
    measure(repetitions,
            { [&] {
                 bool saved = false;
                 const double ms = milliseconds([&] { saved = window->saveBook(); });
                 if (!saved)
                     fail(QStringLiteral("saving %1 failed").arg(savePath));
                 return ms;
             },
              [&] {
                  return milliseconds([&] {
                      QStringEncoder encoder(QStringConverter::Utf8,
                                             QStringConverter::Flag::WriteBom);
                      const QByteArray bytes = encoder.encode(text);
                      const QString temporary = floorPath + QLatin1String(".new");
                      QFile file(temporary);
                      if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()
                          || !file.flush() || ::fdatasync(int(file.handle())) != 0)
                          fail(QStringLiteral("could not write %1").arg(temporary));
                      file.close();
                      if (::rename(QFile::encodeName(temporary).constData(),
                                   QFile::encodeName(floorPath).constData())
                          != 0)
                          fail(QStringLiteral("could not rename %1").arg(temporary));
                  });
              },
              [&] {
                  return milliseconds([&] {
                      QSaveFile file(qtPath);
                      if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
                          fail(QStringLiteral("could not open %1").arg(qtPath));
                      QTextStream stream(&file);
                      stream.setEncoding(QStringConverter::Utf8);
                      stream.setGenerateByteOrderMark(true);
                      stream << text;
                      stream.flush();
                      if (stream.status() != QTextStream::Ok || !file.commit())
                          fail(QStringLiteral("could not write %1").arg(qtPath));
                  });
              } },
            results);

    // All wrote the same bytes, or the comparison would be unfair.
    const QByteArray saved = TestSupport::readFile(savePath);
    if (saved != TestSupport::readFile(floorPath) || saved != TestSupport::readFile(qtPath)
        || saved != QByteArray("\xEF\xBB\xBF") + original)
        fail(QStringLiteral("the saved book differs from the book read"));
    for (const QString &written : { savePath, floorPath, qtPath })
        QFile::remove(written);
    return results;
}

std::vector<Stats> measureShow(const QString &path, int repetitions)
{
    auto window = newWindow();
    BookWindowInspector inspector(*window);
    timeOpen(*window, path, 3);
    const QString big = inspector.entryTexts()[1];
    const QString small = inspector.entryTexts()[2];
    QTextEdit *const view = inspector.textView();

    // The floor: a view set up as the window's, in a window of the same size.
    QWidget frame;
    QTextEdit configured(&frame);
    configured.setReadOnly(true);
    configured.setAlignment(Qt::AlignJustify);
    configured.setLayoutDirection(view->layoutDirection());
    configured.setFontPointSize(12.0);
    configured.setGeometry(view->geometry());
    frame.resize(window->size());
    frame.show();
    QTextEdit bare;
    bare.resize(view->size());
    bare.show();
    QCoreApplication::processEvents();

    // Each round replaces a short entry with the long one, as following a
    // link to it does, and paints it.
    const auto showIn = [&](QTextEdit &edit) {
        edit.setPlainText(small);
        QCoreApplication::processEvents();
        const double ms = milliseconds([&] {
            edit.setPlainText(big);
            edit.viewport()->repaint();
        });
        return ms;
    };
    std::vector<Stats> results;
    measure(repetitions,
            { [&] {
                 window->showEntry(2);
                 QCoreApplication::processEvents();
                 const double ms = milliseconds([&] {
                     window->showEntry(1);
                     view->viewport()->repaint();
                 });
                 if (inspector.shownEntry() != 1)
                     fail(QStringLiteral("entry 1 was not shown"));
                 return ms;
             },
              [&] { return showIn(configured); }, [&] { return showIn(bare); } },
            results);
    return results;
}

qint64 statusKilobytes(const char *field)
{
    // /proc files report a size of 0, so they are read whole rather than
    // line by line up to atEnd().
    const QByteArray prefix = QByteArray(field) + ':';
    const QList<QByteArray> lines
            = TestSupport::readFile(QStringLiteral("/proc/self/status")).split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
    }
    fail(QStringLiteral("no %1 in /proc/self/status").arg(QLatin1String(field)));
}

// The child's side: prints how far the resident set rose above its level
// before loading at its peak, and where it stayed, in bytes.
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
    const qint64 retained = statusKilobytes("VmRSS");
    std::printf("%lld %lld\n", (peak - start) * 1024, (retained - start) * 1024);
    return 0;
}

void childLoadMemory(const QString &path, double *peak, double *retained)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--load-memory"), path });
    if (!child.waitForFinished(-1) || child.exitCode() != 0)
        fail(QStringLiteral("the memory child failed on %1").arg(path));
    const QList<QByteArray> figures = child.readAllStandardOutput().trimmed().split(' ');
    bool peakOk = false;
    bool retainedOk = false;
    *peak = figures.value(0).toDouble(&peakOk);
    *retained = figures.value(1).toDouble(&retainedOk);
    if (!peakOk || !retainedOk)
        fail(QStringLiteral("the memory child reported nothing"));
}

struct BookSpec
{
    double megabytes;
    int entries;
};

// "1:10000,100:1000000": sizes in MB, each with its entry count.
QList<BookSpec> parseBooks(const QString &text)
{
    QList<BookSpec> books;
    const QStringList parts = text.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        const QStringList pair = part.split(QLatin1Char(':'));
        bool sizeOk = false;
        bool entriesOk = false;
        const double size = pair.value(0).toDouble(&sizeOk);
        const int entries = pair.value(1).toInt(&entriesOk);
        if (pair.size() != 2 || !sizeOk || !entriesOk || size <= 0 || entries <= 0)
            fail(QStringLiteral("not a book (MB:entries): %1").arg(part));
        books << BookSpec { size, entries };
    }
    return books;
}

// Accepts fractions and skips empty parts, so "0.5,,10" gives 0.5 and 10. Zero, a negative number
// or a word ends the program; an empty text gives an empty list and so no measurement.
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

QString number(double value)
{
    return QString::number(value, 'f', value < 10 ? 2 : 1);
}

// Prints the table; true when every ratio met its target.
bool printTable(const QList<Row> &rows)
{
    std::printf("\n%-18s %-7s %-28s %-12s %-12s %7s %7s %-6s %s\n", "book", "figure",
                "median (min-max)", "floor", "Qt floor", "ratio", "target", "", "per MB");
    bool met = true;
    for (const Row &row : rows) {
        const double ratio = row.floor.median > 0 ? row.measured.median / row.floor.median : 0;
        const bool ok = ratio <= row.target;
        met = met && ok;
        const QString measured = QStringLiteral("%1 %2 (%3-%4)")
                                         .arg(number(row.measured.median), row.unit,
                                              number(row.measured.min), number(row.measured.max));
        const QString floor = QStringLiteral("%1 %2").arg(number(row.floor.median), row.unit);
        const QString qt = row.qt.median > 0
                ? QStringLiteral("%1 %2").arg(number(row.qt.median), row.unit)
                : QStringLiteral("-");
        std::printf("%-18s %-7s %-28s %-12s %-12s %6.2fx %6.2fx %-6s %.3f %s\n",
                    qPrintable(row.book), qPrintable(row.figure), qPrintable(measured),
                    qPrintable(floor), qPrintable(qt), ratio, row.target, ok ? "ok" : "MISSED",
                    row.measured.median / row.megabytes, qPrintable(row.unit));
    }
    return met;
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
            "Measures opening, saving, showing a long entry and the memory of loading,\n"
            "each against its physical floor and Qt's own way, measured in the same run."));
    parser.addHelpOption();
    const QCommandLineOption booksOption(
            QStringLiteral("books"),
            QStringLiteral(
                    "Books as MB:entries (default 1:10000,10:100000,100:10000,100:1000000)."),
            QStringLiteral("list"), QStringLiteral("1:10000,10:100000,100:10000,100:1000000"));
    const QCommandLineOption showOption(
            QStringLiteral("show-sizes"),
            QStringLiteral("Sizes in MB of the entry that is shown (default 1)."),
            QStringLiteral("list"), QStringLiteral("1"));
    const QCommandLineOption repetitionsOption(
            QStringLiteral("reps"), QStringLiteral("Repetitions of each figure (default 5)."),
            QStringLiteral("n"), QStringLiteral("5"));
    const QCommandLineOption figuresOption(
            QStringLiteral("figures"),
            QStringLiteral("Figures to measure (default open,second,save,show,memory)."),
            QStringLiteral("list"), QStringLiteral("open,second,save,show,memory"));
    const QCommandLineOption directoryOption(
            QStringLiteral("dir"),
            QStringLiteral("Folder in which the books are made (default: the temporary folder)."),
            QStringLiteral("path"));
    const QCommandLineOption checkOption(
            QStringLiteral("check"),
            QStringLiteral("Exit with status 1 when a figure misses its target."));
    QCommandLineOption childOption(QStringLiteral("load-memory"),
                                   QStringLiteral("Loads one book and prints the rise of memory."),
                                   QStringLiteral("path"));
    childOption.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOptions({ booksOption, showOption, repetitionsOption, figuresOption, directoryOption,
                        checkOption, childOption });
    parser.process(app);

    if (parser.isSet(childOption))
        return reportLoadMemory(parser.value(childOption));

    const QList<BookSpec> books = parseBooks(parser.value(booksOption));
    const QList<double> showSizes = parseNumbers(parser.value(showOption));
    const int repetitions = parser.value(repetitionsOption).toInt();
    const QStringList figures = parser.value(figuresOption).split(QLatin1Char(','));
    if (repetitions <= 0)
        fail(QStringLiteral("--reps takes a positive number"));

    const QString parent
            = parser.isSet(directoryOption) ? parser.value(directoryOption) : QDir::tempPath();
    QTemporaryDir directory(QDir(parent).filePath(QStringLiteral("bookbench-XXXXXX")));
    if (!directory.isValid())
        fail(QStringLiteral("cannot make a folder in %1").arg(parent));
    // The real dialog opens here; its history goes to the scratch folder.
    qputenv("HOME", directory.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", directory.path().toLocal8Bit());

    std::printf("Qt %s, %d repetitions, books in %s\n", qVersion(), repetitions,
                qPrintable(directory.path()));
    QList<Row> rows;
    const QString ms = QStringLiteral("ms");
    for (const BookSpec &spec : books) {
        const QString label
                = QStringLiteral("%1 MB / %2k").arg(spec.megabytes).arg(spec.entries / 1000);
        const QString path = directory.filePath(QStringLiteral("book.txt"));
        const QString other = directory.filePath(QStringLiteral("other.txt"));
        const QByteArray book = makeBook(qint64(spec.megabytes * megabyte), spec.entries);
        if (!TestSupport::writeFile(path, book) || !TestSupport::writeFile(other, book))
            fail(QStringLiteral("cannot write %1").arg(path));
        const qint64 utf16Bytes = readAtTheFloor(path).size() * 2;
        const double megabytes = double(book.size()) / megabyte;
        std::printf("book %s: %lld bytes, %d entries, %lld bytes in UTF-16\n", qPrintable(label),
                    qint64(book.size()), spec.entries, utf16Bytes);
        std::fflush(stdout);

        std::vector<Stats> r;
        if (figures.contains(QStringLiteral("open"))) {
            r = measureOpen(path, spec.entries, repetitions);
            rows << Row { label, QStringLiteral("open"), ms, r[0], r[1], r[2], 1.5, megabytes };
        }
        if (figures.contains(QStringLiteral("second"))) {
            r = measureSecondOpen(path, other, spec.entries, repetitions);
            rows << Row { label, QStringLiteral("second"), ms, r[0], r[1], r[2], 1.65, megabytes };
        }
        if (figures.contains(QStringLiteral("save"))) {
            r = measureSave(path, directory.path(), spec.entries, repetitions);
            rows << Row { label, QStringLiteral("save"), ms, r[0], r[1], r[2], 1.3, megabytes };
        }
        if (figures.contains(QStringLiteral("memory"))) {
            std::vector<double> peaks, retained;
            for (int k = 0; k < repetitions; ++k) {
                double peak = 0, kept = 0;
                childLoadMemory(path, &peak, &kept);
                peaks.push_back(peak / megabyte);
                retained.push_back(kept / megabyte);
            }
            const Stats utf16 { double(utf16Bytes) / megabyte, double(utf16Bytes) / megabyte,
                                double(utf16Bytes) / megabyte };
            rows << Row { label,
                          QStringLiteral("peak"),
                          QStringLiteral("MB"),
                          statsOf(peaks),
                          utf16,
                          Stats(),
                          1.7,
                          megabytes };
            rows << Row { label,
                          QStringLiteral("kept"),
                          QStringLiteral("MB"),
                          statsOf(retained),
                          utf16,
                          Stats(),
                          1.3,
                          megabytes };
        }
        QFile::remove(path);
        QFile::remove(other);
    }
    if (figures.contains(QStringLiteral("show"))) {
        for (const double size : showSizes) {
            const QString path = directory.filePath(QStringLiteral("show-%1.txt").arg(size));
            if (!TestSupport::writeFile(path, makeShowBook(qint64(size * megabyte))))
                fail(QStringLiteral("cannot write %1").arg(path));
            const std::vector<Stats> r = measureShow(path, repetitions);
            rows << Row { QStringLiteral("entry of %1 MB").arg(size),
                          QStringLiteral("show"),
                          ms,
                          r[0],
                          r[1],
                          r[2],
                          1.5,
                          size };
            QFile::remove(path);
        }
    }
    const bool met = printTable(rows);
    if (parser.isSet(checkOption)) {
        std::printf("%s\n", met ? "every target met" : "some target MISSED");
        return met ? 0 : 1;
    }
    return 0;
}
