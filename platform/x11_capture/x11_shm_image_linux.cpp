#include "platform/x11_capture/x11_shm_image.hpp"

#include <X11/Xutil.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/x11_capture/x11_connection.hpp"

namespace tovrick::platform {

Result<std::unique_ptr<X11ShmImage>> X11ShmImage::create(Display* d, Visual* visual, int depth, std::uint32_t width,
                                                         std::uint32_t height, const bool* broken) {
    std::unique_ptr<X11ShmImage> s(new X11ShmImage(d, broken));
    s->image_ = XShmCreateImage(d, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &s->shm_, width, height);
    if (!s->image_) return fail("XShmCreateImage");
    s->shm_.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(s->image_->bytes_per_line) * s->image_->height,
                           IPC_CREAT | 0600);
    if (s->shm_.shmid < 0) return fail("shmget: " + std::string(std::strerror(errno)));
    s->shm_.shmaddr = s->image_->data = static_cast<char*>(shmat(s->shm_.shmid, nullptr, 0));
    // The segment goes away with its last attachment, also when this process dies.
    shmctl(s->shm_.shmid, IPC_RMID, nullptr);
    if (s->shm_.shmaddr == reinterpret_cast<char*>(-1)) return fail("shmat: " + std::string(std::strerror(errno)));
    s->shm_.readOnly = False;
    clear_x11_error();
    XShmAttach(d, &s->shm_);
    XSync(d, False);
    if (last_x11_error() != 0 || *broken) return fail("XShmAttach failed");
    s->attached_ = true;
    return s;
}

X11ShmImage::~X11ShmImage() {
    if (attached_ && !*broken_) {
        XShmDetach(display_, &shm_);
        XSync(display_, False);
    }
    if (image_) XDestroyImage(image_);
    if (shm_.shmaddr && shm_.shmaddr != reinterpret_cast<char*>(-1)) shmdt(shm_.shmaddr);
}

void X11ShmImage::copy_rows(std::span<std::uint8_t> destination, std::uint32_t top, std::uint32_t bottom) const {
    const auto width = static_cast<std::uint32_t>(image_->width);
    const std::size_t pitch = static_cast<std::size_t>(image_->bytes_per_line);
    for (std::uint32_t y = top; y < std::min(bottom, static_cast<std::uint32_t>(image_->height)); ++y) {
        const auto* __restrict in = reinterpret_cast<const std::uint32_t*>(image_->data + y * pitch);
        auto* __restrict out = reinterpret_cast<std::uint32_t*>(destination.data() + std::size_t{y} * width * 4);
        for (std::uint32_t x = 0; x < width; ++x) out[x] = in[x] | 0xff000000u;
    }
}

}  // namespace tovrick::platform
