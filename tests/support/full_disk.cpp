/*
 * Puts its own write() and pwrite64() in front of the next definitions in the process, so a call
 * is first measured against one limited folder and then either fails with ENOSPC or is passed on.
 * FullDisk objects hold no limit themselves: they set the shared state that both functions read,
 * so a second object takes over the first one's folder. Nothing is refused until setCapacity() has
 * been called.
 */
#include "full_disk.h"

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// What the writes of every thread compare against; a folder at a time.
std::mutex mutex;
std::string limitedFolder;  // with a trailing slash
long long capacity = 0;
bool hasCapacity = false;  // unlimited while false
std::atomic<bool> limited = false;
std::atomic<int> refused = 0;

// Counts allocated blocks of regular files directly in the folder, not in subfolders. The path is
// joined without a separator, so the folder must end in a slash.
long long usedIn(const std::string& folder) {
    long long total = 0;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return 0;
    while (dirent* entry = readdir(dir)) {
        struct stat info;
        const std::string path = folder + entry->d_name;
        if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode))
            total += static_cast<long long>(info.st_blocks) * 512;
    }
    closedir(dir);
    return total;
}

// Whether a write of `count` bytes at `offset` (the file's own position when negative) to `fd`
// finds no room. Only growth past the file's size asks for room.
bool noRoom(int fd, long long offset, size_t count) {
    // Checked before the lock, so writes cost next to nothing while no folder is limited.
    if (!limited.load()) return false;
    char link[64];
    char target[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, target, sizeof target - 1);
    if (length <= 0) return false;
    target[length] = '\0';
    std::lock_guard<std::mutex> lock(mutex);
    // The kernel gives an absolute path with links resolved, so the folder must be named that way
    // to match. Its trailing slash keeps "/tmp/a/" from matching "/tmp/ab/x".
    if (!hasCapacity || std::strncmp(target, limitedFolder.c_str(), limitedFolder.size()) != 0)
        return false;
    struct stat info;
    if (fstat(fd, &info) != 0) return false;
    long long start = offset;
    if (start < 0)
        start = (fcntl(fd, F_GETFL) & O_APPEND) ? static_cast<long long>(info.st_size)
                                                : static_cast<long long>(lseek(fd, 0, SEEK_CUR));
    // With a 4096-byte file, 100 bytes written at 4090 grow it by 94; at 1000 the result is
    // negative and needs no room.
    const long long growth = start + static_cast<long long>(count) - info.st_size;
    if (growth <= 0) return false;
    if (usedIn(limitedFolder) + growth <= capacity) return false;
    ++refused;
    return true;
}

template <class F>
F real(const char* name) {
    // RTLD_NEXT skips the definitions here; otherwise the call would recurse without end.
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

ssize_t write(int fd, const void* buffer, size_t count) {
    static const auto next = real<ssize_t (*)(int, const void*, size_t)>("write");
    if (noRoom(fd, -1, count)) {
        errno = ENOSPC;
        return -1;
    }
    return next(fd, buffer, count);
}

ssize_t pwrite64(int fd, const void* buffer, size_t count, off64_t offset) {
    static const auto next = real<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
    if (noRoom(fd, offset, count)) {
        errno = ENOSPC;
        return -1;
    }
    return next(fd, buffer, count, offset);
}

}  // extern "C"

bool FullDisk::simulated() {
    return true;
}

FullDisk::FullDisk(QString folder) : _folder(std::move(folder)) {
    std::lock_guard<std::mutex> lock(mutex);
    limitedFolder =
        (_folder.endsWith(QLatin1Char('/')) ? _folder : _folder + QLatin1Char('/')).toStdString();
    hasCapacity = false;
    limited = true;
}

FullDisk::~FullDisk() {
    std::lock_guard<std::mutex> lock(mutex);
    limited = false;
    hasCapacity = false;
    limitedFolder.clear();
}

qint64 FullDisk::used() const {
    std::lock_guard<std::mutex> lock(mutex);
    return usedIn(limitedFolder);
}

void FullDisk::setCapacity(qint64 bytes) {
    std::lock_guard<std::mutex> lock(mutex);
    capacity = bytes;
    hasCapacity = true;
}

void FullDisk::unlimited() {
    std::lock_guard<std::mutex> lock(mutex);
    hasCapacity = false;
}

int FullDisk::refusals() const {
    return refused.load();
}
