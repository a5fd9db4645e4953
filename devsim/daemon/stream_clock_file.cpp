/*
 * Creates the device's stream clock record as a shared file. A temporary name beside the final
 * path is sized to one record, mapped read-write and stamped with magic, version and ring size,
 * then renamed into place, so the record appears only once complete. The mapping is kept until
 * destruction, and remove() unlinks the path while earlier mappers keep theirs.
 */
#include "daemon/stream_clock_file.h"

#include <cstdio>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace devsim {

StreamClockFile::StreamClockFile(std::string path) : path_(std::move(path)) {
    if (path_.empty())
        return;
    // Built under another name and renamed, so a reader never maps a record
    // without its header.
    const std::string building = path_ + ".new";
    ::unlink(building.c_str());
    // O_EXCL after the unlink makes the open fail if anything reappeared at the building name in
    // between.
    const int fd = ::open(building.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    void* p = MAP_FAILED;
    if (::ftruncate(fd, sizeof(wire::StreamClockRecord)) == 0) {
        p = ::mmap(nullptr, sizeof(wire::StreamClockRecord), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    }
    ::close(fd);
    if (p == MAP_FAILED) {
        ::unlink(building.c_str());
        return;
    }
    // The file starts zero-filled: no stream, nothing signalled.
    auto* record = static_cast<wire::StreamClockRecord*>(p);
    record->magic = wire::kStreamClockMagic;
    record->version = wire::kStreamClockVersion;
    record->ringSize = wire::kStreamClockRingSize;
    if (std::rename(building.c_str(), path_.c_str()) != 0) {
        ::munmap(p, sizeof(wire::StreamClockRecord));
        ::unlink(building.c_str());
        return;
    }
    record_ = record;
    linked_ = true;
}

StreamClockFile::~StreamClockFile() {
    if (record_ != nullptr)
        ::munmap(record_, sizeof(wire::StreamClockRecord));
}

void StreamClockFile::remove() {
    if (linked_)
        ::unlink(path_.c_str());
    linked_ = false;
}

} // namespace devsim
