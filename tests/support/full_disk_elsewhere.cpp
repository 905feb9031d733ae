// A system whose writes are not taken over: the folder stays as it is and the tests that need a
// full disk skip.

#include "full_disk.h"

bool FullDisk::simulated() {
    return false;
}

FullDisk::FullDisk(QString folder) : _folder(std::move(folder)) {}
FullDisk::~FullDisk() = default;
qint64 FullDisk::used() const {
    return 0;
}
void FullDisk::setCapacity(qint64) {}
void FullDisk::unlimited() {}
int FullDisk::refusals() const {
    return 0;
}
