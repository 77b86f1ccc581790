// Reading a small file whole, as the settings file and the drop file are read: only a regular
// file, and only up to a bound, so that a pipe, a device or a runaway file in its place is
// refused at once instead of hanging or filling memory.
#pragma once

#include <cstddef>
#include <string>

namespace qlm {

// What read_regular_file answers when the path names something other than a regular file.
inline constexpr int kNotRegularFile = -1;

// Appends the whole file at path to text: 0, or the errno that stopped it (EFBIG past max
// bytes), or kNotRegularFile. The open does not wait (a pipe with no writer would block it for
// ever), and whatever it opened is checked before a byte is read.
int read_regular_file(const std::string& path, size_t max, std::string& text);

}  // namespace qlm
