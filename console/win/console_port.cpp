// The Windows console's port: cells out, key records in, the console put back as it was found.
#include "console_port.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "cp437.h"
#include "key_wait.h"
#include "keys.h"
#include "mode_command.h"
#include "session.h"

namespace qlm::win {
namespace {

// The programs' one beep lasts this long; a tone whose end is not known yet is given this long.
constexpr DWORD kBeepMs = 100;
// The PC's cursor, a blinking underline: this percentage of the cell.
constexpr DWORD kCursorPercent = 15;

// What the run found, to put back at its end. Kept apart from the port so that the control
// handler's thread can put it back at any moment.
struct Found {
    HANDLE out = INVALID_HANDLE_VALUE, keys = INVALID_HANDLE_VALUE;
    DWORD out_mode = 0, keys_mode = 0;
    UINT cp = 0, output_cp = 0;
    CONSOLE_CURSOR_INFO cursor{};
    CONSOLE_SCREEN_BUFFER_INFO buffer{};
    volatile LONG sized = 0;  // the buffer's size was changed (the mode command)
} found;

void put_back() {
    SetConsoleMode(found.keys, found.keys_mode);
    SetConsoleMode(found.out, found.out_mode);
    if (found.cp) SetConsoleCP(found.cp);
    if (found.output_cp) SetConsoleOutputCP(found.output_cp);
    SetConsoleCursorInfo(found.out, &found.cursor);
    SetConsoleTextAttribute(found.out, found.buffer.wAttributes);
    if (found.sized) {
        // The buffer as it was (its scrollback back), and a window of the size it was, over
        // the buffer's top, where the last screen stands.
        const SMALL_RECT& w = found.buffer.srWindow;
        SetConsoleScreenBufferSize(found.out, found.buffer.dwSize);
        SMALL_RECT top{0, 0, SHORT(w.Right - w.Left), SHORT(w.Bottom - w.Top)};
        SetConsoleWindowInfo(found.out, TRUE, &top);
    }
}

// Sets the buffer and the window to cols x rows exactly, as the mode command does: the window
// first shrinks to fit inside the new buffer, then the buffer is sized, then the window.
void set_size(HANDLE out, int cols, int rows) {
    CONSOLE_SCREEN_BUFFER_INFO bi{};
    if (!GetConsoleScreenBufferInfo(out, &bi)) return;
    const COORD largest = GetLargestConsoleWindowSize(out);
    if (largest.X > 0 && largest.Y > 0) {
        cols = std::min<int>(cols, largest.X);
        rows = std::min<int>(rows, largest.Y);
    }
    const SHORT w = SHORT(std::min<int>(bi.srWindow.Right - bi.srWindow.Left + 1, cols));
    const SHORT h = SHORT(std::min<int>(bi.srWindow.Bottom - bi.srWindow.Top + 1, rows));
    SMALL_RECT small{0, 0, SHORT(w - 1), SHORT(h - 1)};
    SetConsoleWindowInfo(out, TRUE, &small);
    InterlockedExchange(&found.sized, 1);
    SetConsoleScreenBufferSize(out, COORD{SHORT(cols), SHORT(rows)});
    SMALL_RECT full{0, 0, SHORT(cols - 1), SHORT(rows - 1)};
    SetConsoleWindowInfo(out, TRUE, &full);
}

CHAR_INFO cell_of(const Cell& c) {
    CHAR_INFO ci{};
    ci.Char.UnicodeChar = wchar_t(cp437_to_unicode(c.ch));  // code page 437 is in the BMP
    ci.Attributes = WORD(c.attr & 0x7F);  // the PC's attribute bits are the console's
    return ci;
}

bool same(const CHAR_INFO& a, const CHAR_INFO& b) {
    return a.Char.UnicodeChar == b.Char.UnicodeChar && a.Attributes == b.Attributes;
}

DWORD WINAPI beep_thread(LPVOID hz) {
    Beep(DWORD(reinterpret_cast<uintptr_t>(hz)), kBeepMs);
    return 0;
}

}  // namespace

bool output_is_console() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

// ---------------------------------------------------------------------------------------------
// Set-up and the end

ConsolePort::ConsolePort() : out_(GetStdHandle(STD_OUTPUT_HANDLE)) {
    DWORD mode = 0;
    keys_ = GetStdHandle(STD_INPUT_HANDLE);
    if (!GetConsoleMode(keys_, &mode)) {
        // Standard input is redirected: the answers are read plainly from it, as DOS did, and
        // the keys come from the console itself.
        lines_ = keys_;
        keys_ = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    }
    found.out = out_;
    found.keys = keys_;
    GetConsoleMode(out_, &found.out_mode);
    GetConsoleMode(keys_, &found.keys_mode);
    found.cp = GetConsoleCP();
    found.output_cp = GetConsoleOutputCP();
    GetConsoleCursorInfo(out_, &found.cursor);
    GetConsoleScreenBufferInfo(out_, &found.buffer);
    WORD attr = kLightGrey;
    DWORD got = 0;
    if (ReadConsoleOutputAttribute(out_, &attr, 1, found.buffer.dwCursorPosition, &got) && got)
        console_attr_ = uint8_t(attr & 0x7F);
    take_ends(put_back);

    // Keys as records, nothing done by the console itself: no line editing or echo, Ctrl+C a
    // key (as on DOS, the console makes a break of it), no mouse selection; and a buffer that
    // does not scroll when the bottom-right cell is written.
    SetConsoleMode(keys_, ENABLE_EXTENDED_FLAGS | ENABLE_WINDOW_INPUT);
    SetConsoleMode(out_, ENABLE_PROCESSED_OUTPUT);
    CONSOLE_CURSOR_INFO cursor{kCursorPercent, TRUE};
    SetConsoleCursorInfo(out_, &cursor);
    place();
}

ConsolePort::~ConsolePort() {
    restore_once();
}

void ConsolePort::end(int status, bool as_break) {
    if (last_ != nullptr) flush(*last_);
    if (as_break) die(kBreakExit);
    restore_once();
    ExitProcess(UINT(status));
}

// ---------------------------------------------------------------------------------------------
// Output

void ConsolePort::place() {
    CONSOLE_SCREEN_BUFFER_INFO bi{};
    if (GetConsoleScreenBufferInfo(out_, &bi)) origin_ = {bi.srWindow.Left, bi.srWindow.Top};
    valid_ = false;
}

void ConsolePort::draw(bool whole) {
    if (last_ == nullptr) return;
    const Screen& s = *last_;
    if (!valid_) {
        // What the window shows beside and below the 80x25 screen is blanked too, in the
        // console's colours, so nothing of what stood there before is mixed into the picture.
        CONSOLE_SCREEN_BUFFER_INFO bi{};
        if (GetConsoleScreenBufferInfo(out_, &bi)) {
            const DWORD width = DWORD(bi.dwSize.X);
            for (SHORT y = origin_.Y; y <= bi.srWindow.Bottom; ++y) {
                DWORD done = 0;
                FillConsoleOutputCharacterW(out_, L' ', width, COORD{0, y}, &done);
                FillConsoleOutputAttribute(out_, s.console_attr(), width, COORD{0, y}, &done);
            }
        }
        whole = true;
    }
    for (int r = 0; r < kRows; ++r) {
        std::array<CHAR_INFO, kCols> row;
        for (int c = 0; c < kCols; ++c) row[c] = cell_of(s.at(c + 1, r + 1));
        if (!whole && valid_ && std::equal(row.begin(), row.end(), shown_[r].begin(), same))
            continue;
        SMALL_RECT where{origin_.X, SHORT(origin_.Y + r), SHORT(origin_.X + kCols - 1),
                         SHORT(origin_.Y + r)};
        WriteConsoleOutputW(out_, row.data(), COORD{kCols, 1}, COORD{0, 0}, &where);
        shown_[r] = row;
    }
    valid_ = true;
    const int col = std::clamp(s.col(), 1, kCols), row = std::clamp(s.row(), 1, kRows);
    SetConsoleCursorPosition(out_, COORD{SHORT(origin_.X + col - 1), SHORT(origin_.Y + row - 1)});
}

void ConsolePort::flush(const Screen& screen) {
    last_ = &screen;
    draw(false);
}

// ---------------------------------------------------------------------------------------------
// Keys and lines

long ConsolePort::now_ms() {
    return long(GetTickCount64());
}

void ConsolePort::pump(DWORD wait_ms) {
    if (keys_ended_) return;
    const DWORD w = WaitForSingleObject(keys_, wait_ms);
    if (w == WAIT_FAILED) {
        keys_ended_ = true;
        return;
    }
    if (w != WAIT_OBJECT_0) return;
    INPUT_RECORD records[64];
    DWORD n = 0;
    if (!GetNumberOfConsoleInputEvents(keys_, &n) || n == 0) {
        // Signalled with nothing to read: a console that is gone.
        if (!ReadConsoleInputW(keys_, records, 1, &n)) keys_ended_ = true;
        if (n == 0) return;
    } else if (!ReadConsoleInputW(keys_, records, 64, &n)) {
        keys_ended_ = true;
        return;
    }
    for (DWORD i = 0; i < n; ++i) {
        const INPUT_RECORD& rec = records[i];
        if (rec.EventType == WINDOW_BUFFER_SIZE_EVENT) {
            place();  // repainted whole where the window now starts, at the next flush
            continue;
        }
        if (rec.EventType != KEY_EVENT) continue;
        const KEY_EVENT_RECORD& k = rec.Event.KeyEvent;
        // A character typed as Alt and its number on the keypad comes with Alt's release.
        const bool alt_typed = !k.bKeyDown && k.wVirtualKeyCode == VK_MENU && k.uChar.UnicodeChar;
        if (!k.bKeyDown && !alt_typed) continue;
        ConsoleKey key;
        key.vk = alt_typed ? 0 : k.wVirtualKeyCode;
        const wchar_t u = k.uChar.UnicodeChar;
        if (u >= 0xD800 && u <= 0xDBFF) {
            high_surrogate_ = u;
            continue;
        }
        key.ch = u;
        if (u >= 0xDC00 && u <= 0xDFFF) {
            key.ch = high_surrogate_ ? 0x10000 + ((char32_t(high_surrogate_) - 0xD800) << 10) +
                                           (char32_t(u) - 0xDC00)
                                     : U'?';
        }
        high_surrogate_ = 0;
        const DWORD st = k.dwControlKeyState;
        key.shift = st & SHIFT_PRESSED;
        key.ctrl = st & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED);
        key.alt = !alt_typed && (st & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED));
        uint8_t bytes[2];
        const int count = console_key_bytes(key, bytes);
        for (WORD r = 0; r < std::max<WORD>(k.wRepeatCount, 1); ++r)
            for (int b = 0; b < count; ++b) queue_.push_back(bytes[b]);
    }
}

int ConsolePort::read_key() {
    return read_key_until(LONG_MAX);
}

int ConsolePort::read_key_until(long deadline_ms) {
    for (;;) {
        if (!queue_.empty()) {
            const uint8_t b = queue_.front();
            queue_.pop_front();
            return b;
        }
        if (keys_ended_) return kEndOfInput;
        const auto wait = key_wait(deadline_ms, now_ms());
        if (!wait) return kTimedOut;
        pump(*wait);
    }
}

bool ConsolePort::key_waiting() {
    if (queue_.empty()) pump(0);
    return !queue_.empty() || keys_ended_;
}

int ConsolePort::peek_key() {
    return key_waiting() && !queue_.empty() ? queue_.front() : kNoKey;
}

bool ConsolePort::read_line(std::string& line) {
    for (;;) {
        const size_t nl = line_buf_.find('\n');
        if (nl != std::string::npos) {
            line = line_buf_.substr(0, nl);
            line_buf_.erase(0, nl + 1);
            return true;
        }
        if (lines_ended_) {
            if (line_buf_.empty()) return false;
            line.swap(line_buf_);
            line_buf_.clear();
            return true;
        }
        char buf[4096];
        DWORD got = 0;
        if (!ReadFile(lines_, buf, sizeof buf, &got, nullptr) || got == 0) {
            lines_ended_ = true;
        } else {
            line_buf_.append(buf, got);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Time, sound, the command interpreter, the size

void ConsolePort::sleep_ms(unsigned ms) {
    Sleep(ms);
}

void ConsolePort::tone(unsigned hz) {
    // Beep sounds for a given time and blocks: it sounds beside the program, for the length
    // of the programs' one beep, as the tone's end is not known yet.
    if (hz == 0) return;
    if (HANDLE t = CreateThread(nullptr, 0, beep_thread, reinterpret_cast<LPVOID>(uintptr_t(hz)), 0,
                                nullptr))
        CloseHandle(t);
}

void ConsolePort::bell() {
    MessageBeep(0xFFFFFFFF);
}

int ConsolePort::run_command(const std::string& interpreter, const std::string& line) {
    // The mode command is the console's own: carried out here, as the interpreter would.
    int cols = 0, rows = 0;
    if (parse_mode_command(line, cols, rows)) {
        request_size(cols, rows);
        return 0;
    }
    // Anything else runs through the interpreter with its switch character, on the console as
    // the user's shell gives it, and the screen is painted again after it.
    std::string cmd = "\"" + interpreter + "\" /c " + line;
    put_back();
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    int status = -1;
    if (CreateProcessA(interpreter.c_str(), cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                       &si, &pi)) {
        WaitForSingleObject(pi.hProcess, INFINITE);
        DWORD code = 0;
        if (GetExitCodeProcess(pi.hProcess, &code)) status = int(code);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    SetConsoleMode(keys_, ENABLE_EXTENDED_FLAGS | ENABLE_WINDOW_INPUT);
    SetConsoleMode(out_, ENABLE_PROCESSED_OUTPUT);
    place();
    draw(true);
    return status;
}

void ConsolePort::request_size(int cols, int rows) {
    set_size(out_, cols, rows);
    place();
    draw(true);
}

}  // namespace qlm::win
