// The save's file operations on Windows: names made UTF-16 from their code page 437 bytes, an
// exclusive create that opens no reparse point, FlushFileBuffers, and MoveFileExW replacing in
// one step (a link or junction at the name is itself replaced, never followed).
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "cp437.h"
#include "files.h"

namespace {

// The name as Windows spells it: the ASCII bytes as themselves (a control character is no part
// of a file name there, and is refused as one), the rest as the glyphs code page 437 gives them.
std::wstring wide(const char* name) {
    std::wstring w;
    for (const char* p = name; *p; ++p) {
        const uint8_t b = uint8_t(*p);
        const char32_t c = b < 0x80 ? char32_t(b) : qlm::cp437_to_unicode(b);
        w += wchar_t(c);  // code page 437 lies wholly in the basic plane
    }
    return w;
}

// The errno of a Windows error, so that the message is the C library's text for it.
int errno_of(DWORD e) {
    switch (e) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return EACCES;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_WRITE_PROTECT:
            return EROFS;
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_DIRECTORY:
        case ERROR_INVALID_PARAMETER:
            return EINVAL;
        case ERROR_FILENAME_EXCED_RANGE:
            return ENAMETOOLONG;
        case ERROR_TOO_MANY_OPEN_FILES:
            return EMFILE;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return ENOMEM;
        default:
            return EIO;
    }
}

int last_errno() {
    return errno_of(GetLastError());
}

}  // namespace

bool fs_plain_name(const char* name) {
    return std::strpbrk(name, "/\\:") == nullptr;
}

int fs_replaceable(const char* name) {
    const DWORD a = GetFileAttributesW(wide(name).c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return 0;
    const bool plain_file = !(a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
    return plain_file && (a & FILE_ATTRIBUTE_READONLY) ? EACCES : 0;
}

int fs_create(const char* name, fs_file* f) {
    // CREATE_NEW fails on anything at the name, a reparse point included, so nothing is
    // followed; the handle is not inherited by a child.
    HANDLE h = CreateFileW(wide(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_errno();
    *f = reinterpret_cast<fs_file>(h);
    return 0;
}

int fs_write(fs_file f, const char* p, size_t n) {
    HANDLE h = reinterpret_cast<HANDLE>(f);
    while (n > 0) {
        const DWORD want = n > 0x40000000 ? 0x40000000 : DWORD(n);
        DWORD w = 0;
        if (!WriteFile(h, p, want, &w, nullptr)) return last_errno();
        if (w == 0) return EIO;
        p += w;
        n -= w;
    }
    return 0;
}

int fs_close_synced(fs_file f) {
    HANDLE h = reinterpret_cast<HANDLE>(f);
    const int err = FlushFileBuffers(h) ? 0 : last_errno();
    return CloseHandle(h) || err ? err : last_errno();
}

int fs_replace(const char* from, const char* to) {
    return MoveFileExW(wide(from).c_str(), wide(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
               ? 0
               : last_errno();
}

bool fs_name_char(unsigned char c) {
    return c >= 32 && std::strchr("/\\:*?\"<>|", c) == nullptr;
}

int fs_claim(const char* from, const char* to) {
    // Without MOVEFILE_REPLACE_EXISTING the move fails on anything at the name: one step that
    // two processes cannot both win.
    return MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_WRITE_THROUGH) ? 0
                                                                                     : last_errno();
}

int fs_stamp_of(const char* name, fs_stamp* st) {
    // The name itself, a reparse point not followed; no access asked beyond its attributes.
    HANDLE h = CreateFileW(
        wide(name).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_errno();
    BY_HANDLE_FILE_INFORMATION i;
    const bool ok = GetFileInformationByHandle(h, &i);
    const int err = ok ? 0 : last_errno();
    CloseHandle(h);
    if (!ok) return err;
    *st = {i.dwVolumeSerialNumber, (uint64_t(i.nFileIndexHigh) << 32) | i.nFileIndexLow,
           (uint64_t(i.nFileSizeHigh) << 32) | i.nFileSizeLow,
           ((uint64_t(i.ftLastWriteTime.dwHighDateTime) << 32) | i.ftLastWriteTime.dwLowDateTime) *
               100};
    return 0;
}

void fs_sync_folder() {
    // MOVEFILE_WRITE_THROUGH has put the folder's entry on the disk already.
}

void fs_remove(const char* name) {
    DeleteFileW(wide(name).c_str());
}

int fs_pid() {
    return int(GetCurrentProcessId());
}
