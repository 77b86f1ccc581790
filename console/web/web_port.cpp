// The web port: the console on a page. The page's side (web/front.js) is reached through the
// front object the page hands the module as Module.front: it draws the cells, queues the bytes
// of the keys pressed, plays tones and offers downloads. Every wait here (a key, a delay) yields
// to the browser, whose events are the only way keys arrive.
#include "web_port.h"

#include <dirent.h>
#include <emscripten.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <string_view>
#include <vector>

#include "colour.h"
#include "console.h"
#include "cp437.h"
#include "screen.h"

// clang-format off
EM_JS(void, qlm_page_frame, (const uint8_t* cells, int len, int col, int row), {
    Module["front"].frame(HEAPU8.subarray(cells, cells + len), col, row);
});
// The next piece of input the page has queued (one key press or one typed character), or 0.
EM_JS(int, qlm_page_take, (uint8_t* buf, int cap), {
    return Module["front"].take(HEAPU8.subarray(buf, buf + cap));
});
// Returns once the page has input queued: until then the program is suspended and the page idle.
EM_ASYNC_JS(void, qlm_page_wait, (), {
    await Module["front"].wait();
});
EM_JS(void, qlm_page_tone, (int hz), {
    Module["front"].tone(hz);
});
EM_JS(void, qlm_page_bell, (), {
    Module["front"].bell();
});
// The saved file's bytes, and its cells as the console's own escape interpreter shows them.
EM_JS(void, qlm_page_download, (const char* name, const uint8_t* data, int len, const uint8_t* cells,
                                int cells_len), {
    Module["front"].download(UTF8ToString(name), HEAPU8.slice(data, data + len),
                             HEAPU8.slice(cells, cells + cells_len));
});
// The program has ended: the page keeps the last screen and may start a fresh module. This one
// waits for ever on a promise nothing resolves, so nothing of it runs again and nothing is
// thrown through the page.
EM_ASYNC_JS(void, qlm_page_end, (int status), {
    Module["front"].ended(status);
    await new Promise(() => {});
});
EM_ASYNC_JS(void, qlm_page_refuse, (const char* message, int status), {
    Module["front"].refused(UTF8ToString(message), status);
    await new Promise(() => {});
});
EM_JS(void, qlm_page_begin, (const uint32_t* glyphs, const uint32_t* palette), {
    Module["front"].begin(HEAPU32.slice(glyphs >> 2, (glyphs >> 2) + 256),
                          HEAPU32.slice(palette >> 2, (palette >> 2) + 16));
});
// clang-format on

namespace qlm {

namespace {

bool is_application(std::string_view name) {
    // A leading dot is a file still being written (a temporary name), never an application.
    return name.size() > 4 && name.front() != '.' && name.ends_with(".APP");
}

// Reads the whole of a file of size bytes and hands it to the page under its name.
void offer(const char* name, size_t size) {
    const int fd = open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    std::vector<uint8_t> bytes(size);
    size_t got = 0;
    while (got < size) {
        const ssize_t n = read(fd, bytes.data() + got, size - got);
        if (n <= 0) break;
        got += size_t(n);
    }
    close(fd);
    if (got != size) return;
    // What the file shows when typed on a PC screen: through the Screen, from a blank screen.
    Screen shown;
    shown.write(std::string_view(reinterpret_cast<const char*>(bytes.data()), size));
    const auto cells = shown.bin();
    qlm_page_download(name, bytes.data(), int(size), cells.data(), int(cells.size()));
}

}  // namespace

void WebPort::flush(const Screen& screen) {
    offer_saved_files();
    const auto cells = screen.bin();
    if (cells == shown_ && screen.col() == shown_col_ && screen.row() == shown_row_) return;
    shown_ = cells;
    shown_col_ = screen.col();
    shown_row_ = screen.row();
    qlm_page_frame(shown_.data(), int(shown_.size()), shown_col_, shown_row_);
}

// Applications are written into the page's in-memory file system. One that is new or was
// written again since the last look (its modification time is not 0) is read whole and offered;
// then its time is set to 0, which no later write leaves standing, so each save is offered once.
void WebPort::offer_saved_files() {
    DIR* dir = opendir(".");
    if (!dir) return;
    while (const dirent* e = readdir(dir)) {
        struct stat st;
        if (!is_application(e->d_name) || stat(e->d_name, &st) != 0 || !S_ISREG(st.st_mode) ||
            st.st_mtime == 0)
            continue;
        offer(e->d_name, size_t(st.st_size));
        const utimbuf offered{0, 0};
        utime(e->d_name, &offered);
    }
    closedir(dir);
}

// The page sends each key press, and each character typed, as one whole piece: what a piece
// leaves pending in the decoder (a lone Esc) is complete, so it resolves at once instead of
// after the timeout a terminal needs, and an Esc pressed just before another key stays an Esc.
// A piece is taken only once the program has read every key before it, so what the page still
// holds (the rest of a paste) it can drop when the program beeps.
void WebPort::take_input() {
    uint8_t buf[256];
    while (!decoder_.has_key()) {
        const int n = qlm_page_take(buf, int(sizeof buf));
        if (n <= 0) break;
        decoder_.feed(std::string_view(reinterpret_cast<const char*>(buf), size_t(n)), now_ms());
        decoder_.flush_pending();
    }
}

long WebPort::now_ms() {
    return long(emscripten_get_now());
}

int WebPort::read_key() {
    for (;;) {
        take_input();
        if (decoder_.has_key()) return decoder_.pop();
        qlm_page_wait();
    }
}

bool WebPort::key_waiting() {
    take_input();
    return decoder_.has_key();
}

int WebPort::peek_key() {
    return key_waiting() ? decoder_.peek() : kNoKey;
}

void WebPort::sleep_ms(unsigned ms) {
    const unsigned due = pacer_.ask(ms);
    if (due == 0) return;
    const double start = emscripten_get_now();
    emscripten_sleep(due);
    pacer_.slept(emscripten_get_now() - start);
}

void WebPort::tone(unsigned hz) {
    qlm_page_tone(int(hz));
}

void WebPort::bell() {
    qlm_page_bell();
}

// The page stops any tone still sounding: none outlives the program.
void WebPort::end(int status, bool) {
    for (;;) qlm_page_end(status);
}

namespace {

// Tells the page what each code page 437 byte shows, so its rows read as the screen does, and
// the VGA colour of each PC colour number, so its pixels are the console's own.
void begin_page() {
    static uint32_t glyphs[256];
    for (int b = 0; b < 256; ++b) glyphs[b] = uint32_t(cp437_to_unicode(uint8_t(b)));
    qlm_page_begin(glyphs, kVgaRgb.data());
}

}  // namespace

void web_run(void (*program)()) {
    begin_page();
    static WebPort port;
    console_attach(port, kLightGrey);
    program();
    con_exit(0);
}

void web_refuse(const std::string& message, int status) {
    begin_page();
    for (;;) qlm_page_refuse(message.c_str(), status);
}

}  // namespace qlm
