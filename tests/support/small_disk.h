#pragma once
// A small disk for tests of a full disk: a tmpfs of its own, mounted over a
// temporary folder (this needs root, as CI has). Where mounting is not
// allowed, a limit on file size (RLIMIT_FSIZE, with SIGXFSZ ignored) stands
// in: writes past it fail with EFBIG instead of ENOSPC; emulated() says so,
// and tests then expect the system's words for that error.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <csignal>
#include <sys/mount.h>
#include <sys/resource.h>

namespace testing_support {

class SmallDisk {
public:
    explicit SmallDisk(int kilobytes = 2048)
    {
        const QByteArray options = "size=" + QByteArray::number(kilobytes) + "k,mode=0700";
        mounted_ = ::mount("tmpfs", dir_.path().toLocal8Bit().constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                           options.constData()) == 0;
        if (!mounted_) std::signal(SIGXFSZ, SIG_IGN);
    }
    ~SmallDisk()
    {
        free_space();
        if (mounted_) ::umount2(dir_.path().toLocal8Bit().constData(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    QString path() const { return dir_.path(); }
    QString path(const QString& name) const { return QDir(dir_.path()).filePath(name); }
    // No tmpfs: the file-size limit stands in for a full disk.
    bool emulated() const { return !mounted_; }

    // Fills the disk until no more than `leave` bytes are free (a filler
    // file); with the stand-in limit, no file may grow more than `leave`
    // bytes past the largest one there now.
    void fill(qint64 leave = 0)
    {
        if (!mounted_) {
            qint64 largest = 0;
            for (const QFileInfo& f : QDir(dir_.path()).entryInfoList(QDir::Files)) largest = std::max(largest, f.size());
            for (const QFileInfo& f : QDir(dir_.path() + "/jobs").entryInfoList(QDir::Files)) largest = std::max(largest, f.size());
            rlimit r{rlim_t(largest + leave), RLIM_INFINITY};
            ::setrlimit(RLIMIT_FSIZE, &r);
            return;
        }
        QFile filler(path(QStringLiteral(".filler") + QString::number(fillers_++)));
        filler.open(QIODevice::WriteOnly);
        const QByteArray block(4096, 'f');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
        filler.close();
        if (leave > 0) filler.resize(std::max<qint64>(0, filler.size() - leave));
    }

    // Takes the filler away (or lifts the limit).
    void free_space()
    {
        if (!mounted_) {
            rlimit r{RLIM_INFINITY, RLIM_INFINITY};
            ::setrlimit(RLIMIT_FSIZE, &r);
            return;
        }
        for (int i = 0; i < fillers_; ++i) QFile::remove(path(QStringLiteral(".filler") + QString::number(i)));
        fillers_ = 0;
    }

private:
    QTemporaryDir dir_;
    bool mounted_ = false;
    int fillers_ = 0;
};

} // namespace testing_support
