#include "input_file.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "image.h"

namespace ra_tool {

namespace {

constexpr size_t kReadChunk = 1 << 20;

std::string cause(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) close(fd);
    }
};

}  // namespace

InputFile::InputFile(const std::string& path) {
    if (isStdinName(path)) {
        readStream(STDIN_FILENO, "cannot read standard input");
        return;
    }
    Descriptor d;
    d.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (d.fd < 0) throw ImageError(cause("cannot open"));
    struct stat st;
    if (fstat(d.fd, &st) != 0) throw ImageError(cause("cannot examine"));
    if (S_ISDIR(st.st_mode)) throw ImageError("is a directory");
    if (!S_ISREG(st.st_mode)) {
        readStream(d.fd, "cannot read");
        return;
    }
    if (st.st_size == 0) throw ImageError("empty file");
    size_ = static_cast<size_t>(st.st_size);
    mapped_ = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, d.fd, 0);
    if (mapped_ == MAP_FAILED) {
        mapped_ = nullptr;
        throw ImageError(cause("cannot map"));
    }
    data_ = static_cast<const uint8_t*>(mapped_);
}

InputFile::~InputFile() {
    if (mapped_) munmap(mapped_, size_);
}

void InputFile::readStream(int fd, const std::string& what) {
    for (;;) {
        size_t used = read_.size();
        read_.resize(used + kReadChunk);
        ssize_t n = read(fd, read_.data() + used, kReadChunk);
        int err = errno;
        read_.resize(used + (n > 0 ? static_cast<size_t>(n) : 0));
        if (n > 0) continue;
        if (n == 0) break;
        if (err == EINTR) continue;
        errno = err;
        throw ImageError(cause(what.c_str()));
    }
    if (read_.empty()) throw ImageError("empty file");
    data_ = read_.data();
    size_ = read_.size();
}

}  // namespace ra_tool
