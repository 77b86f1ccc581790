// The few file operations a save needs, one implementation for POSIX and one for Windows behind
// these calls, so the generator's save reads the same on both. Names are the bytes the program
// formed (code page 437); every call answers 0 or the errno value of what went wrong, so the
// message for it is the C library's text on both systems.
#pragma once

#include <cstddef>
#include <cstdint>

// An open file of a save, as fs_create gives it.
typedef intptr_t fs_file;

// Whether name is a plain name in the current folder: none of the characters that would lead
// elsewhere ("/"; on Windows "\" and ":" too, a ":" naming a stream of another file).
bool fs_plain_name(const char* name);

// 0 when a save may replace what stands at name: nothing, or a file that can be written (or
// anything else, a link included, which is replaced and never followed). The errno of the
// refusal (EACCES) for a read-only file, which is kept.
int fs_replaceable(const char* name);

// Creates name, which must not exist (nor anything at it, a link included), for writing: 0 and
// the file in f, or the errno (EEXIST when something stands there).
int fs_create(const char* name, fs_file* f);

// Writes all n bytes, byte for byte (no line-end translation), riding out short writes.
int fs_write(fs_file f, const char* p, size_t n);

// Flushes the file to the disk and closes it; closes it whatever the flush says.
int fs_close_synced(fs_file f);

// Puts from at to's name in one step, replacing what stands there (a link itself, not what it
// points to), through to the disk.
int fs_replace(const char* from, const char* to);

// Flushes the current folder's entries to the disk, where the system lets a folder be flushed:
// best effort.
void fs_sync_folder();

// Whether the byte c may stand in a file name on this system at all ("/" never does; on
// Windows neither do "\", ":", "*", "?", the double quote, "<", ">", "|" nor a control byte).
bool fs_name_char(unsigned char c);

// Gives the file from the name to, only where nothing stands at to yet (so two processes can
// never both take one name), through to the disk: 0, EEXIST when something stands there, or the
// errno. The name from is gone afterwards.
int fs_claim(const char* from, const char* to);

// What stands at a name (itself, a link not followed): which file it is and how it was left,
// so that a later look can tell the same file, unchanged, from another one at the same name.
struct fs_stamp {
    uint64_t dev, ino, size, mtime_ns;
};
// 0 and the stamp of what stands at name, or the errno (ENOENT for nothing).
int fs_stamp_of(const char* name, fs_stamp* st);

// Removes name; nothing when there is none.
void fs_remove(const char* name);

// This process's number, for names no other process uses.
int fs_pid();
