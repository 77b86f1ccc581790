// Reading a small regular file whole, bounded.
#include "regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#ifdef _WIN32
// Windows has no such flags: opening a pipe's name there does not wait for a writer, a handle is
// not passed on to a child unless asked, and no device becomes a controlling terminal.
#define O_NONBLOCK 0
#define O_CLOEXEC 0
#define O_NOCTTY 0
#endif

namespace qlm {

int read_regular_file(const std::string& path, size_t max, std::string& text) {
    struct stat st {};
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // Some things cannot be opened at all (a socket): what they are is the better answer.
        const int err = errno;
        return stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) ? kNotRegularFile : err;
    }
    int err = fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : kNotRegularFile;
    const size_t start = text.size();
    char buf[4096];
    while (!err) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) err = errno;
        if (n <= 0) break;
        text.append(buf, size_t(n));
        if (text.size() - start > max) err = EFBIG;
    }
    close(fd);
    return err;
}

}  // namespace qlm
