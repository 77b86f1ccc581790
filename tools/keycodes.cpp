// keycodes: shows the DOS key bytes each key press makes on this terminal, in decimal and hex,
// with the name of an extended key's scan code. Esc twice in a row quits, so every other key,
// a single Esc included, can be shown. Runs on the console like the programs do.
#include <cstdint>
#include <cstdio>
#include <string>

#include "console.h"
#include "console_run.h"
#include "keys.h"

namespace {

// The name of an ordinary key byte that would not show as itself.
const char* byte_name(int b) {
    switch (b) {
        case 8:
            return "Backspace";
        case 9:
            return "Tab";
        case 13:
            return "Enter";
        case 27:
            return "Esc";
        default:
            return nullptr;
    }
}

void show(unsigned n, int b) {
    con_printf("%4u: %3d 0x%02X  ", n, b, b);
    if (const char* name = byte_name(b)) {
        con_printf("%s\n", name);
    } else if (b < 32) {
        con_printf("Ctrl+%c\n", '@' + b);
    } else {
        // The byte itself, shown as the screen shows it (code page 437).
        const char ch = char(b);
        con_printf("'");
        con_write(&ch, 1);
        con_printf("'\n");
    }
}

void show_extended(unsigned n, int code) {
    // Named as the key decoder names the keys it makes.
    const std::string name = qlm::scan_code_name(uint8_t(code));
    con_printf("%4u:   0 0x00  %3d 0x%02X  %s\n", n, code, code, name.empty() ? "?" : name.c_str());
}

void program() {
    con_printf("\x1b[0m");
    clrscr();
    con_printf("\x1b[1;36mPress keys to see the DOS bytes they make; Esc twice quits\x1b[0m\n");
    char rule[80];
    for (char& c : rule) c = char(0xC4);  // a single horizontal line in code page 437
    rule[79] = '\0';
    con_printf("%s\n", rule);

    unsigned n = 0;
    bool last_was_esc = false;
    for (;;) {
        const int b = getch();
        ++n;
        if (b == 0) {
            show_extended(n, getch());
            last_was_esc = false;
            continue;
        }
        show(n, b);
        if (b == 27 && last_was_esc) break;
        last_was_esc = b == 27;
    }
    con_printf("Bye.\n");
}

}  // namespace

int main() {
    return console_run(program);
}
