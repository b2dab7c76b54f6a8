/*
 * Opens a book's file after checking its kind and size, stamps it so that a later change on disk
 * can be told, and overwrites it with new bytes. On Unix, write() follows links to the real file
 * and first tries to rename a finished new file over it. Where that will not do, it overwrites the
 * old file in place, with a copy of the old content at hand to put back on failure. A stamp filled
 * in by openForReading() can be given to changedSince(), which takes a fresh one through stampOf()
 * and compares the two. No state is kept here between calls; outside Unix the same four functions
 * rest on QFileInfo and QSaveFile.
 */
#include "bookfile.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryFile>

#include <utility>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#endif

namespace BookFile {

namespace {

    QString tr(const char *text)
    {
        return QCoreApplication::translate("BookFile", text);
    }

#ifdef Q_OS_UNIX

    // The default argument is evaluated at each call, so it picks up errno as it stands there.
    // Call this before anything else that may change errno, such as a close or a further file
    // operation.
    QString systemError(int error = errno)
    {
        return qt_error_string(error);
    }

    Stamp stampFrom(const struct stat &status, bool symlink)
    {
        Stamp stamp;
        stamp.valid = true;
        stamp.symlink = symlink;
        stamp.device = quint64(status.st_dev);
        stamp.inode = quint64(status.st_ino);
        stamp.size = qint64(status.st_size);
        // Nanoseconds in one number: 5 s and 250 ns give 5000000250. The first factor is widened
        // to 64 bits before the multiplication, so present-day times fit.
        stamp.modified = qint64(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
        return stamp;
    }

    // Uses lstat(), which looks at the link itself where stat() would follow it. A path that
    // cannot be examined counts as no link.
    bool isSymlink(const QByteArray &path)
    {
        struct stat status;
        return ::lstat(path.constData(), &status) == 0 && S_ISLNK(status.st_mode);
    }

    // A file descriptor closed when it goes out of scope.
    class Descriptor
    {
    public:
        explicit Descriptor(int fd)
            : fd(fd)
        { }
        ~Descriptor()
        {
            if (fd >= 0)
                ::close(fd);
        }
        // Two owners of one number would close it twice, and the second close could hit a file
        // opened in between.
        Descriptor(const Descriptor &) = delete;
        Descriptor &operator=(const Descriptor &) = delete;
        int get() const { return fd; }
        // Hands the number to the caller and leaves -1 behind, so the destructor then closes
        // nothing.
        int release() { return std::exchange(fd, -1); }
        // close() reports what a network file system could not write.
        bool close() { return ::close(release()) == 0; }

    private:
        int fd;
    };

    // Writes the whole range at an explicit offset, so the descriptor's own position plays no
    // part. A short write moves on by what was done: 100 bytes at offset 0 with 60 written
    // continues with 40 at offset 60. A size of 0 succeeds at once.
    bool writeAll(int fd, const char *data, qint64 size, qint64 offset)
    {
        while (size > 0) {
            const ssize_t done = ::pwrite(fd, data, size_t(size), off_t(offset));
            if (done < 0 && errno == EINTR)
                continue;
            if (done <= 0) {
                // A write of nothing sets no errno, so one is supplied for the caller's
                // systemError() to report.
                if (done == 0)
                    errno = EIO;
                return false;
            }
            data += done;
            size -= done;
            offset += done;
        }
        return true;
    }

    // Gives the new file every extended attribute of the old one; the POSIX ACL
    // is one of them.
    bool copyAttributes(const QByteArray &from, int to)
    {
        const ssize_t listSize = ::listxattr(from.constData(), nullptr, 0);
        // A file system without extended attributes has none to lose, so that counts as success;
        // any other error does not.
        if (listSize < 0)
            return errno == ENOTSUP;
        QByteArray names(listSize, '\0');
        // The list is asked for twice, first for its size and then for its content. A different
        // length the second time means the attributes changed in between, and the copy is given
        // up.
        if (::listxattr(from.constData(), names.data(), size_t(names.size())) != listSize)
            return false;
        // The names follow each other, each ended by a NUL.
        for (const char *key = names.constData(); key < names.constData() + names.size();
             key += qstrlen(key) + 1) {
            const ssize_t valueSize = ::getxattr(from.constData(), key, nullptr, 0);
            if (valueSize < 0)
                return false;
            QByteArray value(valueSize, '\0');
            if (::getxattr(from.constData(), key, value.data(), size_t(value.size())) != valueSize
                || ::fsetxattr(to, key, value.constData(), size_t(value.size()), 0) != 0)
                return false;
        }
        return true;
    }

    // CannotKeep means the new file could not be created or given the old one's identity, and no
    // content was written; Failed means that writing or committing went wrong. write() goes on to
    // writeInPlace() after either.
    enum class Replaced { Yes, CannotKeep, Failed };

    // A new file with the old one's owner, group, mode and attributes, renamed
    // over it.
    Replaced replaceByRename(const QString &target, const struct stat &old, const QByteArray &bytes,
                             QString *errorString)
    {
        QSaveFile file(target);
        if (!file.open(QIODevice::WriteOnly)) {
            *errorString = file.errorString();
            return Replaced::CannotKeep;
        }
        const int fd = int(file.handle());
        struct stat created;
        const QByteArray nativeTarget = QFile::encodeName(target);
        // The owner is changed only where it differs, since an ordinary user may not give files
        // away. The mode comes after it because a change of owner can clear the set-user-ID and
        // set-group-ID bits. The mask drops the file type: 0100644 becomes 0644.
        if (::fstat(fd, &created) != 0
            || ((created.st_uid != old.st_uid || created.st_gid != old.st_gid)
                && ::fchown(fd, old.st_uid, old.st_gid) != 0)
            || ::fchmod(fd, old.st_mode & 07777) != 0 || !copyAttributes(nativeTarget, fd)) {
            file.cancelWriting();
            return Replaced::CannotKeep;
        }
        // commit() does not notice a failed final flush, so flush first; a save
        // file that is not committed leaves the book as it was.
        if (file.write(bytes) != bytes.size() || !file.flush()
            || file.error() != QFileDevice::NoError) {
            *errorString = file.errorString();
            file.cancelWriting();
            return Replaced::Failed;
        }
        if (!file.commit()) {
            *errorString = file.errorString();
            return Replaced::Failed;
        }
        return Replaced::Yes;
    }

    // Copies what the descriptor holds into the copy, which it leaves on disk.
    bool copyContent(int from, QFile &copy, qint64 *size)
    {
        QByteArray block(1 << 20, Qt::Uninitialized);
        qint64 offset = 0;
        for (;;) {
            // pread() leaves the descriptor's position alone. With blocks of 1048576 bytes, a file
            // of 2500000 bytes arrives as two full blocks and one of 402848, and the next read
            // returns 0 and ends the loop.
            const ssize_t got = ::pread(from, block.data(), size_t(block.size()), off_t(offset));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return false;
            if (got == 0)
                break;
            if (copy.write(block.constData(), got) != got)
                return false;
            offset += got;
        }
        *size = offset;
        // The copy must have reached the disk before the caller starts to overwrite the original,
        // or a crash could take both.
        return copy.flush() && ::fsync(int(copy.handle())) == 0;
    }

    // Restores the first size bytes from the copy. A copy that ends early is a failure, not a
    // shorter book.
    bool putBack(QFile &copy, int to, qint64 size)
    {
        if (!copy.seek(0))
            return false;
        QByteArray block(1 << 20, Qt::Uninitialized);
        qint64 offset = 0;
        while (offset < size) {
            const qint64 got = copy.read(block.data(), block.size());
            if (got <= 0 || !writeAll(to, block.constData(), got, offset))
                return false;
            offset += got;
        }
        // Cuts off what a longer new text left behind: if 150 bytes were written over an old 100,
        // the file goes back to 100.
        return ::ftruncate(to, off_t(size)) == 0 && ::fsync(to) == 0;
    }

    // Keeps the inode, and with it the hard links, owner and attributes. The order matters: open,
    // check identity, copy the old content aside, and only then write.
    WriteResult writeInPlace(const QString &target, const struct stat &old, const QByteArray &bytes)
    {
        WriteResult result;
        // Opened without O_TRUNC, since the old content is still to be copied from this
        // descriptor.
        Descriptor fd(::open(QFile::encodeName(target).constData(),
                             O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        struct stat opened;
        if (fd.get() < 0 || ::fstat(fd.get(), &opened) != 0) {
            result.status = WriteResult::CannotOpen;
            result.errorString = systemError();
            return result;
        }
        // The path may lead to another file by now than when write() examined it. Equal device and
        // inode numbers also carry over its check for a regular file.
        if (opened.st_dev != old.st_dev || opened.st_ino != old.st_ino) {
            result.status = WriteResult::CannotOpen;
            result.errorString = tr("The file was replaced while it was being saved.");
            return result;
        }

        const QFileInfo info(target);
        const auto copyIn = [&info](const QString &folder) {
            return folder + QLatin1String("/.") + info.fileName() + QLatin1String(".XXXXXX");
        };
        // For book.txt the template is .book.txt.XXXXXX in the same folder, where Qt replaces the
        // X's. If no file can be made there, the temporary folder is tried.
        QTemporaryFile copy(copyIn(info.absolutePath()));
        if (!copy.open()) {
            copy.setFileTemplate(copyIn(QDir::tempPath()));
            if (!copy.open()) {
                result.status = WriteResult::Failed;
                result.errorString = copy.errorString();
                return result;
            }
        }
        // A name on disk from the start (Qt may keep the file unnamed until its
        // name is asked for): a copy that goes with a killed program is none.
        if (copy.fileName().isEmpty()) {
            result.status = WriteResult::Failed;
            result.errorString = copy.errorString();
            return result;
        }
        qint64 oldSize = 0;
        if (!copyContent(fd.get(), copy, &oldSize)) {
            result.status = WriteResult::Failed;
            result.errorString
                    = copy.error() != QFileDevice::NoError ? copy.errorString() : systemError();
            return result;
        }

        // Truncating after the write removes the old tail: 300 new bytes over 500 old ones leave
        // 300. close() comes last, as it too can report a failed write. On success the copy is
        // removed when it goes out of scope.
        if (writeAll(fd.get(), bytes.constData(), bytes.size(), 0)
            && ::ftruncate(fd.get(), off_t(bytes.size())) == 0 && ::fdatasync(fd.get()) == 0
            && fd.close())
            return result;

        // Taken first, because the restoring below changes errno.
        result.errorString = systemError();
        result.status = WriteResult::Failed;
        // If a step before close() failed, the descriptor is still open and is passed on; if
        // close() itself failed, it is gone and the file must be opened anew.
        Descriptor again(fd.get() >= 0 ? fd.release()
                                       : ::open(QFile::encodeName(target).constData(),
                                                O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        if (again.get() < 0 || !putBack(copy, again.get(), oldSize) || !again.close()) {
            // The copy may now hold the only whole version of the old content, so it stays on disk
            // and its path is returned.
            copy.setAutoRemove(false);
            result.status = WriteResult::Damaged;
            result.safetyCopy = QDir::toNativeSeparators(copy.fileName());
        }
        return result;
    }

#endif // Q_OS_UNIX

} // namespace

#ifdef Q_OS_UNIX

// Checks the opened descriptor rather than the path, so the file checked is the one that is read.
// The stamp is filled in only for Opened; a file of exactly maxSize bytes is accepted.
OpenResult openForReading(const QString &path, qint64 maxSize, QFile &file, Stamp *stamp,
                          QString *errorString)
{
    const QByteArray native = QFile::encodeName(path);
    // Without O_NONBLOCK, opening a FIFO waits for a writer.
    Descriptor fd(::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat status;
    if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0) {
        *errorString = systemError();
        return OpenResult::CannotOpen;
    }
    if (!S_ISREG(status.st_mode)) {
        *errorString = tr("It is not a regular file.");
        return OpenResult::CannotOpen;
    }
    if (status.st_size == 0)
        return OpenResult::Empty;
    if (status.st_size > maxSize)
        return OpenResult::TooLarge;
    // O_NONBLOCK was needed only for the opening, so it is cleared before QFile reads.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0
        || !file.open(fd.get(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        *errorString = systemError();
        return OpenResult::CannotOpen;
    }
    // From here the QFile closes the handle; before its open() succeeded, that was the
    // Descriptor's task.
    fd.release();
    *stamp = stampFrom(status, isSymlink(native));
    return OpenResult::Opened;
}

Stamp stampOf(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat status;
    if (::stat(native.constData(), &status) != 0)
        return Stamp();
    return stampFrom(status, isSymlink(native));
}

// A missing file or an invalid stamp counts as changed. The link test goes one way: a plain path
// that became a link is a change, while a link that became a plain path is one only if another
// field differs.
bool changedSince(const QString &path, const Stamp &stamp)
{
    const Stamp now = stampOf(path);
    return !now.valid || !stamp.valid || (now.symlink && !stamp.symlink)
            || now.device != stamp.device || now.inode != stamp.inode || now.size != stamp.size
            || now.modified != stamp.modified;
}

WriteResult write(const QString &path, const QByteArray &bytes)
{
    WriteResult result;
    // The file the path leads to: a symbolic link stays a link.
    const QString target = QFileInfo(path).canonicalFilePath();
    struct stat old;
    // The canonical path is empty when the file does not exist, so write() replaces existing files
    // and creates no new book.
    if (target.isEmpty() || ::stat(QFile::encodeName(target).constData(), &old) != 0) {
        result.status = WriteResult::CannotOpen;
        result.errorString = systemError();
        return result;
    }
    if (!S_ISREG(old.st_mode)) {
        result.status = WriteResult::CannotOpen;
        result.errorString = tr("It is not a regular file.");
        return result;
    }
    // A rename would part hard links; a failed one, or one that could not
    // keep the file's identity, leaves the file untouched for the way below.
    if (old.st_nlink == 1
        && replaceByRename(target, old, bytes, &result.errorString) == Replaced::Yes) {
        result.errorString.clear();
        return result;
    }
    // This starts a result of its own, so an error text from the rename attempt is dropped.
    return writeInPlace(target, old, bytes);
}

#else // Windows

// Here the file is replaced with QSaveFile: the new file keeps the old
// one's content and read-only attribute only, not its ACL, owner, hard links
// or alternate data streams.

OpenResult openForReading(const QString &path, qint64 maxSize, QFile &file, Stamp *stamp,
                          QString *errorString)
{
    const QFileInfo info(path);
    if (!info.isFile()) {
        *errorString = tr("It is not a regular file.");
        return OpenResult::CannotOpen;
    }
    file.setFileName(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *errorString = file.errorString();
        return OpenResult::CannotOpen;
    }
    if (file.size() == 0)
        return OpenResult::Empty;
    if (file.size() > maxSize)
        return OpenResult::TooLarge;
    *stamp = stampOf(path);
    return OpenResult::Opened;
}

Stamp stampOf(const QString &path)
{
    const QFileInfo info(path);
    Stamp stamp;
    if (!info.exists())
        return stamp;
    stamp.valid = true;
    stamp.symlink = info.isSymLink();
    stamp.size = info.size();
    // Milliseconds scaled to nanoseconds, the unit of the Unix stamp: 1500 ms become 1500000000.
    // Device and inode are not filled in here, so changedSince() below does without them.
    stamp.modified = info.lastModified().toMSecsSinceEpoch() * 1000000;
    return stamp;
}

bool changedSince(const QString &path, const Stamp &stamp)
{
    const Stamp now = stampOf(path);
    return !now.valid || !stamp.valid || (now.symlink && !stamp.symlink) || now.size != stamp.size
            || now.modified != stamp.modified;
}

WriteResult write(const QString &path, const QByteArray &bytes)
{
    WriteResult result;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        result.status = WriteResult::CannotOpen;
        result.errorString = file.errorString();
        return result;
    }
    if (file.write(bytes) != bytes.size() || !file.flush() || file.error() != QFileDevice::NoError
        || !file.commit()) {
        result.status = WriteResult::Failed;
        // The text is read before cancelWriting(), which sets an error of its own.
        result.errorString = file.errorString();
        file.cancelWriting();
    }
    return result;
}

#endif

} // namespace BookFile
