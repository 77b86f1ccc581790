// The save's file operations on POSIX: an exclusive create that follows no link, fsync, rename.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "files.h"

bool fs_plain_name(const char* name) {
    return std::strchr(name, '/') == nullptr;
}

int fs_replaceable(const char* name) {
    struct stat st;
    if (lstat(name, &st) == 0 && S_ISREG(st.st_mode) && faccessat(AT_FDCWD, name, W_OK, AT_EACCESS))
        return errno;
    return 0;
}

int fs_create(const char* name, fs_file* f) {
    const int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    *f = fd;
    return 0;
}

int fs_write(fs_file f, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = write(int(f), p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return errno;
        if (w == 0) return EIO;
        p += w;
        n -= size_t(w);
    }
    return 0;
}

int fs_close_synced(fs_file f) {
    int err = 0;
    // EINVAL: a file system that has nothing to flush to.
    if (fsync(int(f)) != 0 && errno != EINVAL) err = errno;
    if (close(int(f)) != 0 && !err && errno != EINTR) err = errno;
    return err;
}

int fs_replace(const char* from, const char* to) {
    return rename(from, to) == 0 ? 0 : errno;
}

void fs_sync_folder() {
    const int d = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d >= 0) fsync(d), close(d);
}

bool fs_name_char(unsigned char c) {
    return c != '/';
}

int fs_claim(const char* from, const char* to) {
    // A link is made only where nothing stands, whatever stands there; then the old name goes.
    if (link(from, to) != 0) return errno;
    unlink(from);
    return 0;
}

int fs_stamp_of(const char* name, fs_stamp* st) {
    struct stat s;
    if (lstat(name, &s) != 0) return errno;
    *st = {uint64_t(s.st_dev), uint64_t(s.st_ino), uint64_t(s.st_size),
           uint64_t(s.st_mtim.tv_sec) * 1000000000u + uint64_t(s.st_mtim.tv_nsec)};
    return 0;
}

void fs_remove(const char* name) {
    unlink(name);
}

int fs_pid() {
    return int(getpid());
}
