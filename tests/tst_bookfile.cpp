/*
 * Tests how BookFile writes, opens and stamps files on a real file system, and how
 * BookFormat::decodeFile() behaves when memory runs out. For each test row init() makes a new
 * folder with a small book in it, which the test then alters before it calls the code under test.
 * Work that needs another user, a kill or a memory limit runs in a forked child, and the parent
 * judges it by the exit status or by the files left behind. Cases whose user, tool or file system
 * feature is not there are skipped.
 */
#include "bookfile.h"
#include "bookformat.h"

#include <QtTest>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// The name in the bytes that system calls take. The array is a temporary: its constData() holds
// only until the end of the full expression, so it is used directly inside the call.
QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

// Rewrites an existing file in place, so its inode, links and permissions stay. A failed check
// returns only from this helper; the test is marked as failed, but its caller runs on.
void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// A file that cannot be read gives the same empty array as an empty file, so compare the result
// with contents that are not empty.
QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Looks at a symbolic link itself and not at its target. When lstat fails, the fields stay zero.
struct stat statOf(const QString &path)
{
    struct stat status = {};
    ::lstat(native(path).constData(), &status);
    return status;
}

// The access list as getfacl prints it, without the header that names the file and its owner.
// Empty when the tool cannot be run.
QString acl(const QString &path)
{
    QProcess getfacl;
    getfacl.start(QStringLiteral("getfacl"), { QStringLiteral("-cp"), path });
    getfacl.waitForFinished();
    return QString::fromLocal8Bit(getfacl.readAllStandardOutput());
}

// Empty when the attribute is missing, and also when its value is longer than the 256 bytes of the
// buffer.
QByteArray attribute(const QString &path, const char *name)
{
    char value[256];
    const ssize_t size = ::getxattr(native(path).constData(), name, value, sizeof value);
    return size < 0 ? QByteArray() : QByteArray(value, size);
}

// Runs f in a child process as the given user; the child's exit status.
template<typename F> int asUser(uid_t uid, gid_t gid, F f)
{
    // The groups go first and the user last, because after setuid the process no longer has the
    // right to change the others. _exit skips the destructors and exit handlers the child
    // inherited, which would otherwise act on the parent's files. An exit status has 8 bits, so f
    // must return 0 to 255; 99 means that the rights could not be dropped, and -1 that a signal
    // ended the child.
    const pid_t child = ::fork();
    if (child == 0) {
        const bool dropped
                = ::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0;
        ::_exit(dropped ? f() : 99);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Null when there is no such user. The record lies in static storage that a later lookup may
// overwrite, so callers ask again and do not keep the pointer.
const passwd *nobody()
{
    return ::getpwnam("nobody");
}

} // namespace

class tst_BookFile : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void keepsIdentity_data();
    void keepsIdentity();
    void writesInPlaceWhereNoNewFileCanBeMade();
    void cannotOpenForWriting();
    void changedSince_data();
    void changedSince();
    void opensOnlyRegularFiles_data();
    void opensOnlyRegularFiles();
    void killedWhileSaving_data();
    void killedWhileSaving();
    void outOfMemoryIsAnException();

private:
    // A pointer, so that init() can put a new folder in its place; the old folder is deleted with
    // its contents at that moment.
    std::unique_ptr<QTemporaryDir> dir;
    QString path;
    // 15 bytes against the 26 of newBook, so a mix of the two or a cut-off write equals neither.
    const QByteArray oldBook = "Old\n####\n\n####\n";
    const QByteArray newBook = "New and longer\n####\n\n####\n";
};

void tst_BookFile::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    path = dir->filePath(QStringLiteral("book.txt"));
    writeBytes(path, oldBook);
}

void tst_BookFile::keepsIdentity_data()
{
    QTest::addColumn<QString>("kind");
    for (const char *kind : { "plain", "hard link", "symbolic link", "other owner", "ACL",
                              "extended attribute", "set-group-ID bit" })
        QTest::newRow(kind) << QString::fromLatin1(kind);
}

void tst_BookFile::keepsIdentity()
{
    QFETCH(QString, kind);
    const bool root = ::geteuid() == 0;
    QString saved = path; // the name the program saves through
    const QString other = dir->filePath(QStringLiteral("other name.txt"));
    if (kind == u"hard link") {
        // Replacing the book by a new file would leave this second name with the old text, so the
        // write has to keep the inode; both are checked below.
        QCOMPARE(::link(native(path).constData(), native(other).constData()), 0);
    } else if (kind == u"symbolic link") {
        saved = other;
        // The link is the second name and the book its target, so the checks of path below look at
        // the real file, and the check of saved tells whether the link survived.
        QVERIFY(QFile::link(path, saved));
    } else if (kind == u"other owner") {
        if (!root || !nobody())
            QSKIP("needs root and the user nobody");
        QCOMPARE(::chown(native(path).constData(), nobody()->pw_uid, nobody()->pw_gid), 0);
        // No access for others, so a file newly made with wider default permissions would show in
        // st_mode.
        QCOMPARE(::chmod(native(path).constData(), 0640), 0);
    } else if (kind == u"ACL") {
        QProcess setfacl;
        // A numeric user, so that the entry does not depend on a name in the user database.
        setfacl.start(QStringLiteral("setfacl"),
                      { QStringLiteral("-m"), QStringLiteral("u:65534:rw"), path });
        if (!setfacl.waitForFinished() || setfacl.exitCode() != 0)
            QSKIP("setfacl is not there or the file system has no ACLs");
    } else if (kind == u"extended attribute") {
        // The size 4 counts the letters of "kept" without the closing null, which is why the
        // comparison below is with exactly these four bytes.
        if (::setxattr(native(path).constData(), "user.note", "kept", 4, 0) != 0)
            QSKIP("the file system has no user attributes");
    } else if (kind == u"set-group-ID bit") {
        // 02000 is the set-group-ID bit, on top of the permissions 0664. st_mode holds both, so
        // the one comparison below covers them.
        QCOMPARE(::chmod(native(path).constData(), 02664), 0);
    }
    // Taken after the setup above, so that the write is measured against the altered file.
    const struct stat before = statOf(path);
    const QString aclBefore = acl(path);

    const BookFile::WriteResult result = BookFile::write(saved, newBook);
    QCOMPARE(result.status, BookFile::WriteResult::Written);
    QCOMPARE(readBytes(saved), newBook);
    const struct stat after = statOf(path);
    QCOMPARE(after.st_uid, before.st_uid);
    QCOMPARE(after.st_gid, before.st_gid);
    QCOMPARE(after.st_mode, before.st_mode);
    QCOMPARE(acl(path), aclBefore);
    if (kind == u"hard link") {
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(readBytes(other), newBook);
    }
    if (kind == u"symbolic link")
        QVERIFY(QFileInfo(saved).isSymLink());
    if (kind == u"extended attribute")
        QCOMPARE(attribute(path, "user.note"), QByteArray("kept"));
    // Nothing is left beside the book but what was there.
    QStringList expected { QStringLiteral("book.txt") };
    if (kind == u"hard link" || kind == u"symbolic link")
        expected << QStringLiteral("other name.txt");
    // Hidden files are listed too, or a leftover temporary file with a leading dot would go
    // unnoticed. The order by name matches the order in which expected is filled.
    QCOMPARE(QDir(dir->path()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name),
             expected);
}

void tst_BookFile::writesInPlaceWhereNoNewFileCanBeMade()
{
    if (::geteuid() != 0 || !nobody())
        QSKIP("needs root to act as the user nobody");
    // A writable book in a folder its user cannot write, with a name of its
    // own: its safety copy goes to the temporary folder, which others share.
    const QString name = QFileInfo(dir->path()).fileName() + QLatin1String(".txt");
    // The folder's random name becomes the book's name, so the search for stray copies in the
    // shared temporary folder finds only those of this book.
    QVERIFY(QFile::rename(path, dir->filePath(name)));
    path = dir->filePath(name);
    QCOMPARE(::chmod(native(path).constData(), 0666), 0);
    // QTemporaryDir lets only its owner in. With 0755 the user nobody can reach the book but can
    // neither create nor rename anything beside it.
    QCOMPARE(::chmod(native(dir->path()).constData(), 0755), 0);
    const ino_t inode = statOf(path).st_ino;
    const QString tempPath = QDir::tempPath();
    const auto strayCopies = [&] {
        return QDir(tempPath).entryList({ QLatin1Char('.') + name + QLatin1String(".*") },
                                        QDir::Files | QDir::Hidden);
    };
    const QStringList copiesBefore = strayCopies();

    // Only the number comes back from the child; whatever else the lambda changes stays in the
    // child's memory.
    const int status = asUser(nobody()->pw_uid, nobody()->pw_gid,
                              [&] { return int(BookFile::write(path, newBook).status); });
    QCOMPARE(status, int(BookFile::WriteResult::Written));
    QCOMPARE(readBytes(path), newBook);
    // The same inode, still owned by root, shows that the book was overwritten; a file created by
    // nobody would belong to nobody.
    QCOMPARE(statOf(path).st_ino, inode);
    QCOMPARE(statOf(path).st_uid, uid_t(0));
    QCOMPARE(strayCopies(), copiesBefore);
    QCOMPARE(QDir(dir->path()).entryList(QDir::Files | QDir::Hidden), { name });
}

void tst_BookFile::cannotOpenForWriting()
{
    if (::geteuid() != 0 || !nobody())
        QSKIP("needs root to act as the user nobody");
    QCOMPARE(::chmod(native(path).constData(), 0644), 0);
    // In this folder nobody could create a file and rename it over the book. The write must fail
    // all the same, since the book itself is read-only for that user.
    QCOMPARE(::chmod(native(dir->path()).constData(), 0777), 0);
    const int status = asUser(nobody()->pw_uid, nobody()->pw_gid, [&] {
        // 98 stands apart from the 99 of asUser(), so a failure tells a wrong message from rights
        // that were not dropped.
        const BookFile::WriteResult result = BookFile::write(path, newBook);
        // The real cause is named.
        return result.errorString.contains(qt_error_string(EACCES)) ? int(result.status) : 98;
    });
    QCOMPARE(status, int(BookFile::WriteResult::CannotOpen));
    QCOMPARE(readBytes(path), oldBook);
    QCOMPARE(QDir(dir->path()).entryList(QDir::Files | QDir::Hidden),
             { QStringLiteral("book.txt") });
}

void tst_BookFile::changedSince_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("changed");
    QTest::newRow("nothing") << QString() << false;
    QTest::newRow("rewritten, same size") << QStringLiteral("rewrite") << true;
    QTest::newRow("grown") << QStringLiteral("append") << true;
    QTest::newRow("replaced by another file") << QStringLiteral("rename") << true;
    QTest::newRow("replaced by a symbolic link") << QStringLiteral("symlink") << true;
    QTest::newRow("removed") << QStringLiteral("remove") << true;
    QTest::newRow("written by the program") << QStringLiteral("save") << false;
}

void tst_BookFile::changedSince()
{
    QFETCH(QString, change);
    QFETCH(bool, changed);
    BookFile::Stamp stamp = BookFile::stampOf(path);
    QVERIFY(stamp.valid);
    const QString elsewhere = dir->filePath(QStringLiteral("elsewhere.txt"));
    // The same bytes as the book, so after the rename neither size nor contents tell the two files
    // apart.
    writeBytes(elsewhere, oldBook);
    if (change == u"rewrite") {
        QByteArray same = oldBook;
        same[0] = 'E';
        // A rewrite within the clock's resolution still changes the time.
        QTest::qWait(20);
        writeBytes(path, same);
    } else if (change == u"append") {
        QFile file(path);
        QVERIFY(file.open(QIODevice::Append));
        file.write("x");
    } else if (change == u"rename") {
        QCOMPARE(::rename(native(elsewhere).constData(), native(path).constData()), 0);
    } else if (change == u"symlink") {
        // The link leads to the very file that was stamped, so a check that followed it would meet
        // the same file with the same text.
        QVERIFY(QFile::rename(path, elsewhere + QLatin1String(".old")));
        QVERIFY(QFile::link(elsewhere + QLatin1String(".old"), path));
    } else if (change == u"remove") {
        QVERIFY(QFile::remove(path));
    } else if (change == u"save") {
        QCOMPARE(BookFile::write(path, newBook).status, BookFile::WriteResult::Written);
        // The program's own write changes the file too; only a stamp taken after it makes the row
        // expect false.
        stamp = BookFile::stampOf(path);
    }
    QCOMPARE(BookFile::changedSince(path, stamp), changed);
}

void tst_BookFile::opensOnlyRegularFiles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<BookFile::OpenResult>("result");
    QTest::newRow("regular") << QStringLiteral("regular") << BookFile::OpenResult::Opened;
    QTest::newRow("empty") << QStringLiteral("empty") << BookFile::OpenResult::Empty;
    QTest::newRow("FIFO") << QStringLiteral("fifo") << BookFile::OpenResult::CannotOpen;
    QTest::newRow("folder") << QStringLiteral("folder") << BookFile::OpenResult::CannotOpen;
    QTest::newRow("device") << QStringLiteral("/dev/zero") << BookFile::OpenResult::CannotOpen;
    QTest::newRow("over the limit") << QStringLiteral("large") << BookFile::OpenResult::TooLarge;
}

void tst_BookFile::opensOnlyRegularFiles()
{
    QFETCH(QString, kind);
    QFETCH(BookFile::OpenResult, result);
    QString opened = path;
    if (kind == u"empty") {
        writeBytes(path, QByteArray());
    } else if (kind == u"fifo") {
        // Nothing ever opens the other end, so an ordinary blocking open for reading would hang
        // here and not return an error.
        opened = dir->filePath(QStringLiteral("fifo"));
        QCOMPARE(::mkfifo(native(opened).constData(), 0600), 0);
    } else if (kind == u"folder") {
        opened = dir->path();
    } else if (kind.startsWith(u'/')) {
        opened = kind;
    } else if (kind == u"large") {
        // Sparse: the size is what counts, not the bytes.
        QCOMPARE(::truncate(native(path).constData(), off_t(3) << 30), 0);
    }
    QFile file;
    BookFile::Stamp stamp;
    QString why;
    QElapsedTimer timer;
    timer.start();
    // The limit is 2 GiB, and the "large" row extends the book to 3 GiB. Both numbers are widened
    // before the shift, as 2 << 30 does not fit a 32-bit int.
    QCOMPARE(BookFile::openForReading(opened, qint64(2) << 30, file, &stamp, &why), result);
    QVERIFY(timer.elapsed() < 2000); // never waits for a writer
    QCOMPARE(file.isOpen(), result == BookFile::OpenResult::Opened);
    QCOMPARE(stamp.valid, result == BookFile::OpenResult::Opened);
    if (result == BookFile::OpenResult::CannotOpen)
        QVERIFY(!why.isEmpty());
}

void tst_BookFile::killedWhileSaving_data()
{
    QTest::addColumn<bool>("inPlace");
    QTest::newRow("by rename") << false;
    QTest::newRow("in place, beside a hard link") << true;
}

void tst_BookFile::killedWhileSaving()
{
    QFETCH(bool, inPlace);
    // 24 MiB of one letter and 32 MiB of another: large enough to give the kill a chance to land
    // in the middle of the write, and different enough that a torn file equals neither.
    const QByteArray oldBytes(24 << 20, 'o');
    const QByteArray newBytes(32 << 20, 'n');
    writeBytes(path, oldBytes);
    if (inPlace) {
        // A second name for the book makes the write go in place, as keepsIdentity() requires for
        // hard links.
        QCOMPARE(::link(native(path).constData(),
                        native(dir->filePath(QStringLiteral("link.txt"))).constData()),
                 0);
    }
    // The delays spread the kill over the course of the write, from before it may have begun to
    // after it may have ended. Each round starts again from the whole old book.
    for (const int delayMs : { 0, 2, 5, 10, 20, 40, 80 }) {
        writeBytes(path, oldBytes);
        const pid_t child = ::fork();
        if (child == 0)
            ::_exit(int(BookFile::write(path, newBytes).status));
        // A child that has already finished stays a zombie until waitpid, so its process ID cannot
        // have passed to another process and the kill does no harm. Waiting also makes sure that
        // nothing writes any more when the book is read.
        QTest::qSleep(delayMs);
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);

        const QByteArray now = readBytes(path);
        // Wholly old or wholly new are both good outcomes, whichever way the book is written.
        if (now == oldBytes || now == newBytes)
            continue;
        // Cut off in the middle of writing in place: the safety copy still
        // holds the whole old book.
        QVERIFY2(inPlace, qPrintable(QStringLiteral("torn after %1 ms").arg(delayMs)));
        bool copyFound = false;
        for (const QString &folder : { dir->path(), QDir::tempPath() }) {
            for (const QFileInfo &copy : QDir(folder).entryInfoList(
                         { QStringLiteral(".book.txt.*") }, QDir::Files | QDir::Hidden)) {
                // A copy counts only when it equals the old book in full. It is removed whether it
                // matched or not, since the temporary folder is not deleted with the test.
                copyFound = copyFound || readBytes(copy.filePath()) == oldBytes;
                QFile::remove(copy.filePath());
            }
        }
        QVERIFY2(copyFound, qPrintable(QStringLiteral("no safety copy after %1 ms").arg(delayMs)));
    }
}

// The window reports std::bad_alloc and keeps its book; the loader must
// throw it, not end the program.
void tst_BookFile::outOfMemoryIsAnException()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("AddressSanitizer reserves more address space than the limit leaves");
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    // The test stands on a line of its own inside the #elif, because a compiler without
    // __has_feature could not parse the call even behind a defined().
    QSKIP("AddressSanitizer reserves more address space than the limit leaves");
#endif
#endif
    // A sparse GiB of text decodes to 2 GiB, far beyond what the child may
    // take, whatever its heap already holds free.
    QCOMPARE(::truncate(native(path).constData(), off_t(1) << 30), 0);

    // The limit holds for a whole process, so it is set in a child and the test program keeps its
    // memory.
    const pid_t child = ::fork();
    if (child == 0) {
        struct rlimit limit;
        ::getrlimit(RLIMIT_AS, &limit);
        QFile status(QStringLiteral("/proc/self/statm"));
        qint64 pages = 0;
        if (status.open(QIODevice::ReadOnly))
            pages = status.readAll().split(' ').value(0).toLongLong();
        // The first field of statm is the address space in use, in pages, and the limit leaves 256
        // MiB beyond it. With 50000 pages of 4096 bytes that is 204800000 + 268435456 = 473235456
        // bytes.
        limit.rlim_cur = rlim_t(pages * ::sysconf(_SC_PAGESIZE) + (256 << 20));
        ::setrlimit(RLIMIT_AS, &limit);
        QFile file(path);
        BookFormat::DecodedFile decoded;
        try {
            // The exit status tells the outcomes apart: 0 for std::bad_alloc, 1 for text decoded
            // after all, 2 for a return without text, 3 for a book that did not open.
            if (!file.open(QIODevice::ReadOnly))
                ::_exit(3);
            BookFormat::decodeFile(file, file.size(), u"####", &decoded);
        } catch (const std::bad_alloc &) {
            ::_exit(0);
        }
        ::_exit(decoded.text.size() > 0 ? 1 : 2);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // An exception that escapes or an abort ends the child by a signal, and then WEXITSTATUS would
    // mean nothing, so this check comes first.
    QVERIFY2(WIFEXITED(status), "the child was ended by a signal");
    QCOMPARE(WEXITSTATUS(status), 0);
}

// Makes a QCoreApplication only, so the tests run without a display. The moc output is included
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_BookFile)
#include "tst_bookfile.moc"
