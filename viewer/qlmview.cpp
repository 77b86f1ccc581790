// qlmview: the documentation viewer. A title screen, then the two pages of the compiled-in
// document between a header bar and a footer bar, paged with Up and Down, and the quit screen
// with the group logo. Every key redraws the whole screen; the console sends only what changed.
//
// Its terse names, at a glance:
//   c_p      the page shown
//   p_i      the header and footer bars
//   title, page, park, beep, bye   the title screen, the page text, the cursor's hiding place,
//                                  the beep at either end, the quit screen
//   lit      one edge-lit title line

/*** includes ***/

#include "qlmview.h"

#include <cstring>

#include "art.h"
#include "console.h"
#include "document.h"
#include "edgelit.h"

/*** key codes ***/

// The key bytes the page loop acts on. A PC keyboard's extended keys send 0 and then a scan
// code that can equal a letter's byte, so each code stands for two keys.
#define UP 72        // Up's scan code, or a typed H
#define DOWN 80      // Down's scan code, or a typed P
#define BIG_Q 81     // a typed Q, or Page Down's scan code
#define SMALL_Q 113  // a typed q, or Alt+F10's scan code

/*** data ***/

static int c_p = 1;  // the page shown: 1 or 2

static const char artist[] = "Glowmoth";  // who drew the logo; credited on the quit screen

static char lit[160];  // an edge-lit title line, escapes included

/*** bars ***/

// The header with the software's name and the writer, and the footer with the page number.
// The footer keeps the header's colours and stops at column 79: nothing is ever written in the
// screen's last cell, so the screen never scrolls.
static void p_i() {
    gotoxy(1, 1);
    con_printf("\e[1;36;44m %-39s %38s ", software_name, author);
    gotoxy(1, 25);
    con_printf(
        " Page %-3d"
        "                                           "
        "\x19, \x18 Change Page - Q Quits "
        "\e[0;37;40m",
        c_p);
}

/*** screens ***/

// The group's name and the program's, edge-lit and centred, over the still pause sign.
static void title() {
    clrscr();
    con_printf("\n\n\n\n\n\n\n\n\n\n\n\n");
    edgelit(lit, sizeof lit, "Quillmoor", false);
    con_printf("\e[1;37;40m%36s%s\n", "", lit);
    edgelit(lit, sizeof lit, "Doc. Viewer", false);  // still white from the line above
    con_printf("%35s%s", "", lit);
    gotoxy(1, 25);
    con_printf("\e[0;37;40m%36s\xf9paused\xf9", "");
}

// The page shown by c_p, verbatim from column 1 of row 2.
static void page() {
    const char* t = c_p == 1 ? page_1_text : page_2_text;
    gotoxy(1, 2);
    con_write(t, strlen(t));
}

// A blue block over the header's first cell with the cursor on it, so that the waiting cursor
// is hard to see on the blue bar.
static void park() {
    gotoxy(1, 1);
    con_printf("\e[0;34;40m\xdb\e[D\e[0;37m");
}

static void beep() {
    sound(100);
    delay(100);
    nosound();
}

// The logo from row 4, the artist's credit from column 69 of row 22 in the dark grey the logo
// leaves, and the cursor at column 1 of row 22. Ends the program.
[[noreturn]] static void bye() {
    con_printf("\e[40m\e[2J\e[40m\n\n\n");
    con_write((const char*)qlm_logo, qlm_logo_len);
    con_printf("\n\n\e[65C   %s\e[0m\e[255D", artist);
    con_exit(0);
}

/*** main loop ***/

void qlmview() {
    c_p = 1;
    title();
    getch();  // any key; an arrow's scan code is read by the first pass below

    for (;;) {
        clrscr();
        p_i();
        page();
        park();
        switch (getch()) {
            case UP:
                if (c_p == 1)
                    beep();
                else
                    c_p--;
                break;
            case DOWN:
                if (c_p == 2)
                    beep();
                else
                    c_p++;
                break;
            case BIG_Q:
            case SMALL_Q:
                bye();
            default:  // every other byte, the 0 before a scan code among them, only redraws
                break;
        }
    }
}

void qlmview_reset() {
    c_p = 1;
}
