#pragma once
// A folder that behaves as a disk of its own with a size the test sets: while it is limited, a
// write that would grow the files in it past that size fails with ENOSPC, as the kernel answers on
// a full disk, so SQLite reports "database or disk is full" and a QFile write fails, each by its
// own real code path. Writes inside a file's present size still go through, as they do on a full
// disk, and deleting or truncating a file makes room. write() and pwrite64() of the whole process
// are taken over for this; a suite that uses it is registered with ENABLE_EXPORTS (see
// tests/CMakeLists.txt), so that the shared libraries' calls reach them. Linux only: elsewhere
// `simulated()` is false and a test that needs it skips.

#include <QString>

class FullDisk {
public:
    static bool simulated();

    explicit FullDisk(QString folder);
    // The folder is an ordinary one again.
    ~FullDisk();
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    // The blocks the files in the folder hold now.
    qint64 used() const;
    // Full from now on: not a byte more than what is there.
    void fill() { setCapacity(used()); }
    // Below what is used, even what is freed is not enough for a while.
    void setCapacity(qint64 bytes);
    void unlimited();
    // How many writes it refused so far.
    int refusals() const;

private:
    QString _folder;
};
