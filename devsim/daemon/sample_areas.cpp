/*
 * Creates a device's two shared sample areas as anonymous memory files. Each is sized and mapped
 * shared here, and its descriptor can be handed to other processes so they map the same pages.
 * valid() is false if either area failed.
 */
#include "daemon/sample_areas.h"

#include <sys/mman.h>
#include <unistd.h>

namespace devsim {

namespace {

int32_t* createArea(const char* name, int* fd) {
    *fd = ::memfd_create(name, MFD_CLOEXEC);
    if (*fd < 0)
        return nullptr;
    if (::ftruncate(*fd, static_cast<off_t>(SampleAreas::kAreaBytes)) != 0)
        return nullptr;
    void* p = ::mmap(nullptr, SampleAreas::kAreaBytes, PROT_READ | PROT_WRITE, MAP_SHARED, *fd, 0);
    return p == MAP_FAILED ? nullptr : static_cast<int32_t*>(p);
}

} // namespace

SampleAreas::SampleAreas() {
    input_ = createArea("devsim-input", &inputFd_);
    output_ = createArea("devsim-output", &outputFd_);
}

SampleAreas::~SampleAreas() {
    // Unmaps each area that was mapped, then closes each descriptor that was opened.
    if (input_ != nullptr)
        ::munmap(input_, kAreaBytes);
    if (output_ != nullptr)
        ::munmap(output_, kAreaBytes);
    if (inputFd_ >= 0)
        ::close(inputFd_);
    if (outputFd_ >= 0)
        ::close(outputFd_);
}

} // namespace devsim
