// The generator's upload settings: the board an applicant uploads the application to, and the
// login to use. Built-in defaults come from the build (CMake cache settings QLMAPP_HQ_NAME,
// QLMAPP_HQ_PHONE, QLMAPP_UPLOAD_HANDLE, QLMAPP_UPLOAD_PASSWORD); a settings file read at start
// overrides them without a rebuild.
#pragma once

#include <cstddef>
#include <string>

// Each value is at most kSettingMax code page 437 characters, held NUL-terminated.
inline constexpr size_t kSettingMax = 40;

extern char hq_name[kSettingMax + 1];          // name of the group's headquarters board
extern char hq_phone[kSettingMax + 1];         // its dial-up number
extern char upload_handle[kSettingMax + 1];    // login handle for the upload
extern char upload_password[kSettingMax + 1];  // that login's password, shown to the applicant

// Puts the four values back to the built-in defaults.
void settings_defaults();

// Where the settings file is looked for: $QLMAPP_CONFIG when set and not empty; else
// $XDG_CONFIG_HOME/qlm/qlmapp.conf when XDG_CONFIG_HOME is an absolute path; else
// $HOME/.config/qlm/qlmapp.conf. Empty when none of these can be formed. explicit_path is set
// when the path came from QLMAPP_CONFIG, where a missing file is an error.
std::string settings_path(bool* explicit_path = nullptr);

// Reads "key = value" lines from path over the current values. A missing file is fine (the
// values stay) unless must_exist; anything but a regular file (a pipe, a device, a socket, a
// directory) is refused at once, and so is a file over 64 KiB. On failure returns false with what
// went wrong in error, as "FILE:LINE: what" (or "FILE: what" for a file that cannot be read), and
// changes nothing.
bool settings_load(const std::string& path, bool must_exist, std::string& error);
