// keycodes: shows the DOS key bytes each key press makes on this terminal, in decimal and hex,
// with the name of an extended key's scan code. Esc twice in a row quits, so every other key,
// a single Esc included, can be shown. Runs on the console like the programs do.
#include <cstdint>
#include <cstdio>

#include "console.h"
#include "console_run.h"

namespace {

// The name of an extended key's scan code, or "" for one this table does not know.
void scan_name(int code, char* out, size_t size) {
    struct Named {
        int code;
        const char* name;
    };
    static constexpr Named kNames[] = {
        {15, "Shift+Tab"},   {71, "Home"},       {72, "Up"},         {73, "PgUp"},
        {75, "Left"},        {77, "Right"},      {79, "End"},        {80, "Down"},
        {81, "PgDn"},        {82, "Ins"},        {83, "Del"},        {115, "Ctrl+Left"},
        {116, "Ctrl+Right"}, {117, "Ctrl+End"},  {118, "Ctrl+PgDn"}, {119, "Ctrl+Home"},
        {132, "Ctrl+PgUp"},  {133, "F11"},       {134, "F12"},       {135, "Shift+F11"},
        {136, "Shift+F12"},  {137, "Ctrl+F11"},  {138, "Ctrl+F12"},  {139, "Alt+F11"},
        {140, "Alt+F12"},    {141, "Ctrl+Up"},   {145, "Ctrl+Down"}, {146, "Ctrl+Ins"},
        {147, "Ctrl+Del"},   {151, "Alt+Home"},  {152, "Alt+Up"},    {153, "Alt+PgUp"},
        {155, "Alt+Left"},   {157, "Alt+Right"}, {159, "Alt+End"},   {160, "Alt+Down"},
        {161, "Alt+PgDn"},   {162, "Alt+Ins"},   {163, "Alt+Del"},
    };
    for (const Named& n : kNames) {
        if (n.code == code) {
            snprintf(out, size, "%s", n.name);
            return;
        }
    }
    if (code >= 59 && code <= 68) {
        snprintf(out, size, "F%d", code - 58);
    } else if (code >= 84 && code <= 113) {
        static const char* const kMods[] = {"Shift", "Ctrl", "Alt"};
        snprintf(out, size, "%s+F%d", kMods[(code - 84) / 10], (code - 84) % 10 + 1);
    } else if (code >= 120 && code <= 131) {
        snprintf(out, size, "Alt+%c", "1234567890-="[code - 120]);
    } else {
        // Alt+letter: the scan codes of the letter keys, row by row of the keyboard.
        struct Row {
            int first;
            const char* keys;
        };
        static constexpr Row kRows[] = {{16, "QWERTYUIOP"}, {30, "ASDFGHJKL"}, {44, "ZXCVBNM"}};
        out[0] = '\0';
        for (const Row& r : kRows) {
            int i = code - r.first;
            int len = 0;
            while (r.keys[len] != '\0') ++len;
            if (i >= 0 && i < len) snprintf(out, size, "Alt+%c", r.keys[i]);
        }
    }
}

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
        case 127:
            return "Ctrl+Backspace";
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
    char name[32];
    scan_name(code, name, sizeof name);
    con_printf("%4u:   0 0x00  %3d 0x%02X  %s\n", n, code, code, name[0] ? name : "?");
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
