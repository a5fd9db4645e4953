/*
 * Creates the status page as a memory file, sizes it and maps it shared, and writes the header in
 * place. On any failure both the descriptor and the page are left unset, so the owner sees -1 and
 * no page.
 */
#include "daemon/status_page_file.h"

#include <new>

#include <sys/mman.h>
#include <unistd.h>

namespace devsim {

StatusPageFile::StatusPageFile() {
    fd_ = ::memfd_create("devsim-status", MFD_CLOEXEC);
    if (fd_ < 0)
        return;
    void* p = MAP_FAILED;
    if (::ftruncate(fd_, static_cast<off_t>(wire::kStatusPageBytes)) == 0)
        p = ::mmap(nullptr, wire::kStatusPageBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (p == MAP_FAILED) {
        ::close(fd_);
        fd_ = -1;
        return;
    }
    // Placement new writes the magic and version into the mapped memory and zeroes the remaining
    // fields.
    page_ = new (p) wire::StatusPage{wire::kStatusPageMagic, wire::kStatusPageVersion, {0}, {0}, {0}};
}

StatusPageFile::~StatusPageFile() {
    // The page is unmapped before the descriptor is closed.
    if (page_ != nullptr)
        ::munmap(page_, wire::kStatusPageBytes);
    if (fd_ >= 0)
        ::close(fd_);
}

} // namespace devsim
