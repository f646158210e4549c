#include "input_file.h"

#include <algorithm>
#include <cerrno>
#include <set>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "image.h"

namespace ra_tool {

namespace {

constexpr size_t kReadChunk = 1 << 20;

// Reads errno, so it has to run before another call can change it.
std::string cause(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Closes the descriptor on the way out, also when a check throws.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) close(fd);
    }
};

const char* kindOf(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

// /dev/stdin and /proc/self/fd/0 name standard input itself.
bool isOurStdin(const struct stat& st) {
    // Device and inode together identify a file, whatever path led to it.
    struct stat in;
    return fstat(STDIN_FILENO, &in) == 0 && in.st_dev == st.st_dev && in.st_ino == st.st_ino;
}

}  // namespace

InputFile::InputFile(const std::string& path) {
    if (isStdinName(path)) {
        readStream(STDIN_FILENO, "cannot read standard input");
        return;
    }
    // Looked at before it is opened: opening a FIFO waits for a writer.
    struct stat st;
    if (stat(path.c_str(), &st) != 0) throw ImageError(cause("cannot open"));
    if (S_ISDIR(st.st_mode)) throw ImageError("is a directory");
    if (!S_ISREG(st.st_mode)) {
        if (isOurStdin(st)) {
            readStream(STDIN_FILENO, "cannot read standard input");
            return;
        }
        throw ImageError(std::string("not a regular file (") + kindOf(st.st_mode) +
                         "); give - to read standard input");
    }
    Descriptor d;
    // The path may lead to something else by now. O_NONBLOCK keeps open from waiting on a FIFO,
    // and the fstat below judges what was really opened.
    d.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (d.fd < 0) throw ImageError(cause("cannot open"));
    if (fstat(d.fd, &st) != 0) throw ImageError(cause("cannot examine"));
    if (!S_ISREG(st.st_mode)) throw ImageError(std::string("not a regular file (") + kindOf(st.st_mode) + ")");
    // Checked first because mmap rejects a length of 0.
    if (st.st_size == 0) throw ImageError("empty file");
    size_ = static_cast<size_t>(st.st_size);
    // The mapping outlives the descriptor, which closes when the constructor ends.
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
        // Trims the buffer to what arrived: after a read of 65536 bytes the next chunk starts at
        // offset 65536. errno was saved first, since resizing may change it.
        read_.resize(used + (n > 0 ? static_cast<size_t>(n) : 0));
        if (n > 0) continue;
        if (n == 0) break;
        if (err == EINTR) continue;
        errno = err;
        throw ImageError(cause(what.c_str()));
    }
    if (read_.empty()) throw ImageError("empty file");
    // Set only after the loop, because growing the vector can move its bytes.
    data_ = read_.data();
    size_ = read_.size();
}

bool namedAsImage(const std::string& path) {
    static const std::set<std::string> kImageExtensions = {
        ".png", ".jpg", ".jpeg", ".jpe", ".jfif", ".tif", ".tiff", ".webp", ".gif", ".bmp", ".dib", ".pnm", ".ppm",
        ".pgm", ".pbm", ".pam", ".pfm", ".heic", ".heif", ".avif", ".jp2", ".j2k", ".jpx", ".pdf", ".jxl", ".svg"};
    size_t slash = path.rfind('/'), dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
    std::string e = path.substr(dot);
    std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return kImageExtensions.count(e) > 0;
}

}  // namespace ra_tool
