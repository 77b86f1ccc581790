// qlmapp, the application generator. The applicant picks a role from the menu, answers the
// general questions and the role's own, and gets an ANSI-coloured application file named after
// the two-character abbreviation of the handle, with the board and login to upload it with.
//
// One module in the old DOS manner: every piece of state a global, short routines, fixed
// buffers, text built with printf-style templates. It draws through the console calls only.
//
// Its terse names, at a glance:
//   is, ps, pm       the intro dissolve, the pause sign, the menu screen
//   gi, da, ca, wa   the general questions; a distribution site's, a courier's, a writer's
//   qs, shi, tb      asks one set, asks one question, draws a title badge
//   save, fail, drop the application file; ending after a failed save; giving one up
//   fn, fv, ours     a caller's file name made safe; the free variant of it taken; its own file
//   bye              the sign-off
//   ar, AL           the answer record, field by field; the size of one field
//   tca              the handle's 2-character abbreviation, which names the file
//   justdid          the role being saved
//   blah, blah2      the file's whole text, and its role section
//   box, lab         the menu box and its labels
//   fr, st           the pause sign's frames; the sets' titles
//   count, c1, c2    the bar's row, and the rows above and below it
#include "qlmapp.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "art.h"
#include "console.h"
#include "edgelit.h"
#include "files.h"
#include "intro.h"
#include "settings.h"

/*** key and role codes ***/

#define ENTER 13  // the Enter key's byte
#define UP 72     // Up's scan code after its 0, or a typed H
#define DOWN 80   // Down's scan code after its 0, or a typed P

// The sets of questions: the general one, asked for every role, then each role's own,
// numbered by its role code (DIST, COUR, WRIT in qlmapp.h).
#define GEN 0

/*** the answer record ***/

// Each answer (AL, in qlmapp.h) holds at most 80 characters of code page 437 text and the
// terminator. All of them start empty, live for the whole run and keep their values between
// role runs.
char handle[AL];
static char realname[AL], age[AL], modem[AL], voicep[AL], address[AL], affils[AL], board[AL];
char tca[AL];
static char soft[AL], hds[AL], net[AL], baff[AL], staff[AL], npd[AL], hp[AL], console[AL],
    userno[AL], ldusers[AL];
static char ld[AL], often[AL], pay[AL];
static char how1[AL], any1[AL], do1[AL], are1[AL], easy1[AL];

// The whole record: each field with its question and its set, in the order asked. The
// questionnaires ask from it and the reset empties it; the file templates name the fields.
static const struct {
    char* f;        // the field
    const char* q;  // its question
    int set;        // GEN, DIST, COUR or WRIT
} ar[] = {
    {handle, "Handle", GEN},
    {realname, "Real Name", GEN},
    {age, "Age", GEN},
    {tca, "2-Char. Abbrev. Of Handle", GEN},  // names the file, is not written in it
    {modem, "Modem Type/Speed", GEN},
    {voicep, "Voice Phone #", GEN},
    {address, "City/State/Country", GEN},
    {affils, "Past/Present Group Affiliations", GEN},
    {board, "Board (If Any) Name/#/NUP", GEN},
    {soft, "Software", DIST},
    {hds, "Storage", DIST},
    {net, "Networks", DIST},
    {baff, "Affiliations", DIST},
    {staff, "Staff", DIST},
    {npd, "Support NPD", DIST},
    {hp, "Support HPACVT", DIST},
    {console, "Support Consoles", DIST},
    {userno, "# Of Users", DIST},
    {ldusers, "# Of LD Users", DIST},
    {ld, "Can You Call LD", COUR},
    {often, "Can You Call Out Often", COUR},
    {pay, "Do You Pay For Your Calls", COUR},
    {how1, "Documentation Writing Experience", WRIT},
    {any1, "Anything You Are In Relating To Doc. Writing", WRIT},
    {do1, "Do You Speak/Write English Like A FOB", WRIT},
    {are1, "Can You Beat/Pass Most Games With Ease", WRIT},
    {easy1, "Do You Have Easy/Unlimited Access To 0 Day Games", WRIT},
};
#define NA (int)(sizeof ar / sizeof ar[0])  // the number of answer fields

// The screen titles of the sets, by set.
static const char* const st[4] = {"General Information", "Distribution Site Information",
                                  "Courier Information", "Documentation Writer Information"};

/*** other state ***/

int justdid;              // role being saved: DIST, COUR or WRIT; 0 before the first
static char blah[5000];   // the general section, then the whole text of the file
static char blah2[5000];  // the role section

/*** screen art ***/

// The menu box, drawn from (1, 2) over the logo: rows 2 to 9, columns 32 to 50. Column 36 of
// the entry rows (and 37 of the courier row) is skipped: the bar writes there. On rows 8 and 9
// it covers every cell from 32 to 50, cutting off the tops of the logo's letters.
static const char box[] =
    "\e[32C\e[0;1;37m\xdc\xdc\xdc\xdc\xdc\xdc\xdc\xdc\xdc\xdc\xdc\xdc\xdc\xdc\xdc\xdc\xdc\n"
    "\e[32C\e[0;1;37m\xdb\e[0;37m\xdb\e[1;30;47m\xdc\xdc\xdc\xdc\xdc\xdc\xdc\xdc\xdc\xdc\xdc\xdc"
    "\xdc\e[0;37m\xdb\e[1;30m\xdb\n"
    "\e[32C\e[0;1;37m\xdb\e[1;30;47m \xdb\e[C\e[0;37mDist Site \e[1;37;47m\xdb \e[0;1;30m\xdb\n"
    "\e[32C\e[0;1;37m\xdb\e[1;30;47m \xdb\e[2C\e[0;37mCourier  \e[1;37;47m\xdb \e[0;1;30m\xdb\n"
    "\e[32C\e[0;1;37m\xdb\e[1;30;47m \xdb\e[C\e[0;37mDocWriter \e[1;37;47m\xdb \e[0;1;30m\xdb\n"
    "\e[32C\e[0;1;37m\xdb\e[1;30;47m \xdb\e[C\e[0;37mOuta Here \e[1;37;47m\xdb \e[0;1;30m\xdb\n"
    "\e[31C\e[0;1;30m \e[1;37m\xdb\e[1;30;47m \xdf\e[1;37m\xdf\xdf\xdf\xdf\xdf\xdf\xdf\xdf\xdf"
    "\xdf\xdf\xdf \e[0;1;30m\xdb \n"
    "\e[31C\e[0;1;30m \e[1;37m\xdf\e[1;30m\xdf\xdf\xdf\xdf\xdf\xdf\xdf\xdf\xdf\xdf\xdf\xdf\xdf"
    "\xdf\xdf\xdf \e[0m\e[255D";

// The menu labels, 11 characters each at column 36 of rows 4 to 7.
static const char lab[4][12] = {" Dist Site ", "  Courier  ", " DocWriter ", " Outa Here "};

// The pause sign's frames: the whole sign with one position lit, then back to its column 38.
static const char* const fr[8] = {
    "\e[0;37m\e[1;37m\xfe\e[0;37mpaused\xf9\e[8D", "\e[0;37m\xf9\e[1;37mP\e[0;37maused\xf9\e[8D",
    "\e[0;37m\xf9p\e[1;37mA\e[0;37mused\xf9\e[8D", "\e[0;37m\xf9pa\e[1;37mU\e[0;37msed\xf9\e[8D",
    "\e[0;37m\xf9pau\e[1;37mS\e[0;37med\xf9\e[8D", "\e[0;37m\xf9paus\e[1;37mE\e[0;37md\xf9\e[8D",
    "\e[0;37m\xf9pause\e[1;37mD\e[0;37m\xf9\e[8D", "\e[0;37m\xf9paused\e[1;37m\xfe\e[0;37m\e[8D",
};

// A title badge over rows 1 to 3 for a title of n characters; both "%d" are n - 1.
static const char badge[] =
    "\e[0;1;47m\xdf\e[30m\xdc\e[40m\xdf\xdf \xdf\e[%dC\xdc\n"
    "\xdf  \e[36m%s  \e[30m\xdc\n"
    "\xdf\e[%dC\xdc \xdc\xdc\e[47m\xdf\e[37m\xdc\e[40m\e[0m\e[255D\n\n";

// The sign-off's lines: the program's title, and the credit with the programmer's handle,
// group tag and release month.
static const char title[] = "QLM Application Generator 1.0";
static const char coder[] = "Morvek";
static const char ctag[] = "QLM";
static const char cmonth[] = "12/26";

// The application file's two sections.
static const char gen_t[] =
    "\e[0;37;40m\n\n---GENERAL---\n\nHandle: %s\nReal Name: %s\nAge: %s\nModem: %s\n"
    "Voice #: %s\nResidence: %s\nAffiliations: %s\nBoard: %s\n";
static const char dist_t[] =
    "\e[0;37m\n\n---DIST SITE---\n\nSoftware: %s\nStorage: %s\nNetworks: %s\nAffiliations: %s\n"
    "Staff: %s\nNPDS: %s\nHPACVTS: %s\nCS: %s\nUsers: %s\nLD Users: %s\n";
static const char cour_t[] =
    "\e[0;37m\n\n---COURIER---\n\nCall LD: %s\nCan Call Out: %s\nPays Bill: %s\n";
static const char writ_t[] =
    "\e[0;37m\n\n---WRITER---\n\nExperience: %s\nRelated Involvement: %s\nGood English: %s\n"
    "Pass Games Easily: %s\nEasy Access To 0 Day Games: %s\n";

// The roles by name, by role code, for the sysop's log.
static const char* const rn[4] = {"", "distribution site", "courier", "documentation writer"};

// What ends the program when the file cannot be made, before ": " and the system's reason.
static const char open_err[] =
    "\e[40m\e[2J\e[0;37mError opening file. Abnormal program termination.";
static const char write_err[] =
    "\e[40m\e[2J\e[0;37mError writing file. Abnormal program termination.";

/*** intro dissolve ***/

#define IS_STEP 12  // ms after each cell: about 150 cells dissolve in over some 1.8 seconds

// The intro: the group's initials, name and title dissolving in on a black screen. The stream
// (intro.h) paces itself with its filler, which a DOS console spent time on; ours works through
// it at once, so the stream goes out in pieces that each end with one cell's character, with a
// short wait after each. Reads no keys: one pressed meanwhile is left for the pause sign.
void is() {
    const unsigned char* s = qlm_intro;
    unsigned long n = qlm_intro_len, i = 0, from = 0;

    while (i < n) {
        if (s[i] == 27) {  // a sequence: ESC [, parameters, a final byte
            i += 2;
            while (i < n && (s[i] < 0x40 || s[i] > 0x7e)) i++;
            i++;
            continue;
        }
        i++;  // a cell's character ends a piece
        con_write((const char*)s + from, i - from);
        from = i;
        delay(IS_STEP);
    }
    if (from < n) con_write((const char*)s + from, n - from);
}

/*** pause sign ***/

// The animated "paused" sign on row 25: sweeps until a key is waiting (looking only after
// each full sweep), then takes exactly one key byte.
void ps() {
    gotoxy(1, 25);
    con_printf("%37s\e[0;37m\xf9paused\xf9\e[8D", "");
    for (;;) {
        for (int k = 0; k < 8; k++) {
            con_write(fr[k], strlen(fr[k]));
            delay(50);
        }
        if (kbhit()) break;
    }
    getch();
}

/*** menu screen ***/

// The menu screen: the logo from row 7, the menu box over it from row 2.
void pm() {
    clrscr();
    gotoxy(1, 7);
    con_write((const char*)qlm_logo, qlm_logo_len);
    gotoxy(1, 2);
    con_write(box, sizeof box - 1);
}

/*** questionnaires ***/

// Draws the title badge for t from (1, 1) and leaves the cursor at (1, 5).
static void tb(const char* t) {
    con_printf(badge, (int)strlen(t) - 1, t, (int)strlen(t) - 1);
}

// Asks one question: label s, answer into s1, echoed in light grey. At the end of input s1
// keeps what it held.
static void shi(const char* s, char* s1) {
    con_printf("\e[0;37m%s\e[1;36m: \e[0;37m", s);
    con_gets(s1, AL);
}

// Asks the questions of set n, in the record's order, on a cleared screen under its badge.
static void qs(int n) {
    clrscr();
    tb(st[n]);
    for (int i = 0; i < NA; i++)
        if (ar[i].set == n) shi(ar[i].q, ar[i].f);
}

// The four questionnaires: the general questions, then a distribution site's, a courier's and a
// documentation writer's.
void gi() {
    qs(GEN);
}
void da() {
    qs(DIST);
}
void ca() {
    qs(COUR);
}
void wa() {
    qs(WRIT);
}

/*** application file ***/

// Ends the program after a failed open, write or close: the message, ": ", the system's text
// for err, a line break, status 1.
[[noreturn]] static void fail(const char* msg, int err) {
    errno = err;
    con_perror(msg);
    con_exit(1);
}

// A caller's saves share the folder with every other caller's: the name is made one a file can
// have, and no file another session wrote is ever replaced. mb and mine: the name this session
// saved under last and the name its file got, and that file as it was left (its device,
// number, size and time: a number alone is reused once the file is gone), which a later save
// under the same name replaces as the local program does.
static char mb[AL + 8], mine[AL + 8];
static fs_stamp ms;

// Makes the file name s safe for a caller's save: a character that cannot stand in a name here
// ("/"; on Windows "\\", ":" and the like too), a control byte, and a leading "." that would
// hide the file become "_". The answer is not changed.
static void fn(char* s) {
    for (char* p = s; *p; p++) {
        const unsigned char c = (unsigned char)*p;
        if (!fs_name_char(c) || c < 32 || c == 127 || (p == s && c == '.')) *p = '_';
    }
}

// Gives the whole hidden file t the first free name of s's variants ("XY-QLM.APP",
// "XY-QLM-2.APP", "XY-QLM-3.APP", ...) and writes that name back into s: a name taken only
// where nothing stands, so two sessions can never take the same one. 0, or the error.
static int fv(const char* t, char* s) {
    char b[AL], v[AL + 8];
    size_t n = strlen(s) - 4;  // s without its ".APP"

    snprintf(b, sizeof b, "%.*s", (int)n, s);
    for (int k = 1; k < 1000; k++) {
        if (k == 1)
            snprintf(v, sizeof v, "%s", s);
        else
            snprintf(v, sizeof v, "%s-%d.APP", b, k);
        const int err = fs_claim(t, v);
        if (err == 0) {
            snprintf(s, AL + 8, "%s", v);
            return 0;
        }
        if (err != EEXIST) return err;
    }
    return EEXIST;
}

// Whether this session saved under the name s last and its file is still there: s then becomes
// that file's name.
static int ours(char* s) {
    fs_stamp st;
    if (!mine[0] || strcmp(s, mb) || fs_stamp_of(mine, &st) || st.dev != ms.dev ||
        st.ino != ms.ino || st.size != ms.size || st.mtime_ns != ms.mtime_ns)
        return 0;
    strcpy(s, mine);
    return 1;
}

#ifdef QLMAPP_SEAMS
void (*save_held)();  // test build only: called with the new text on disk, before its rename
#endif

// Gives up a save: the temporary file t removed, then the end as fail() makes it.
[[noreturn]] static void drop(const char* t, const char* msg, int err) {
    fs_remove(t);
    con_unlink_on_signal(nullptr);
    fail(msg, err);
}

// Saves the application: both sections into "XY-QLM.APP" in the current directory with CR LF
// line ends, the confirmation with the upload settings, the pause, and the menu screen back.
// The text goes to a hidden file of its own beside the name first (created new, never through
// a link), is flushed to the disk and renamed over the name, and the folder is flushed: the name
// holds the earlier file or the whole new one, never part of either, and a link there is
// replaced, not followed. What fails ends the program with the hidden file removed and the
// earlier file as it was; so does a signal that ends it meanwhile. A caller's save (the telnet
// and door modes) makes the name safe, takes a free variant of it rather than replace a file
// another session wrote, confirms the name it took and logs it for the sysop.
void save() {
    char s[AL + 8];  // the file name: at most 72 characters of the abbreviation, a variant's number
    char t[AL + 48];  // the hidden file written first: ".NAME.saving-PID-N"
    char ob[512];     // file output, line feeds widened to CR LF
    char up[256];     // the upload line, plain
    char lit[1024];   // a line edge-lit
    fs_stamp st;
    char b[AL + 8];  // a caller's file name as asked for, before a variant's number
    fs_file i;
    int k, own = 0, err = 0;
    size_t n = 0;

    snprintf(s, sizeof s, "%.72s-QLM.APP", tca);
    if (con_caller()) fn(s), snprintf(b, sizeof b, "%s", s), own = ours(s);
    clrscr();
    snprintf(blah, sizeof blah, gen_t, handle, realname, age, modem, voicep, address, affils,
             board);
    if (justdid == DIST)
        snprintf(blah2, sizeof blah2, dist_t, soft, hds, net, baff, staff, npd, hp, console, userno,
                 ldusers);
    else if (justdid == COUR)
        snprintf(blah2, sizeof blah2, cour_t, ld, often, pay);
    else
        snprintf(blah2, sizeof blah2, writ_t, how1, any1, do1, are1, easy1);
    strncat(blah, blah2, sizeof blah - strlen(blah) - 1);

    // The file stays in the current directory: a name with a path in it is refused.
    if (!fs_plain_name(s)) fail(open_err, EINVAL);
    // A read-only file at the name is kept, as DOS keeps one; a rename alone would replace it.
    // (A caller's save replaces no file but its own.)
    if ((!con_caller() || own) && (err = fs_replaceable(s))) fail(open_err, err);
    // The hidden file: a name no other process uses (its number in it), and a fresh one when an
    // earlier run of the same number left one behind. It is named for removal before it exists,
    // so no moment is left in which a signal would leave it.
    for (k = 0;; k++) {
        snprintf(t, sizeof t, ".%s.saving-%d-%d", s, fs_pid(), k);
        con_unlink_on_signal(t);
        if (!(err = fs_create(t, &i))) break;
        con_unlink_on_signal(nullptr);
        if (err != EEXIST || k == 99) fail(open_err, err);
    }
    err = 0;
    for (const char* p = blah; *p && !err; p++) {
        if (*p == '\n') ob[n++] = '\r';
        ob[n++] = *p;
        if (n >= sizeof ob - 1) err = fs_write(i, ob, n), n = 0;
    }
    if (!err && n) err = fs_write(i, ob, n);
    const int cerr = fs_close_synced(i);
    if (!err) err = cerr;
    if (err) drop(t, write_err, err);
#ifdef QLMAPP_SEAMS
    if (save_held) save_held();
#endif
    if (con_caller() && !own) {
        if ((err = fv(t, s)) != 0) drop(t, open_err, err);
    } else if ((err = fs_replace(t, s))) {
        drop(t, open_err, err);
    }
    con_unlink_on_signal(nullptr);
    if (con_caller() && fs_stamp_of(s, &st) == 0) {
        snprintf(mb, sizeof mb, "%s", b);
        snprintf(mine, sizeof mine, "%s", s);
        ms = st;
        con_log("saved %s (%s, %ld bytes)", s, rn[justdid], (long)st.size);
    }
    // The rename is only lasting once the folder is on the disk too. Best effort: the new file
    // is in place whatever this says, and there is no earlier one left to fall back on.
    fs_sync_folder();

    con_printf("\e[1;37mA\e[1;36mp\e[0;36mplication saved as %.*s\e[1;36mP\e[1;37mP",
               (int)strlen(s) - 2, s);
    con_printf("\n\n");
    snprintf(up, sizeof up, "Upload this to the %s (%s) using handle %s and password %s", hq_name,
             hq_phone, upload_handle, upload_password);
    con_write(lit, edgelit(lit, sizeof lit, up, false));
    ps();
    pm();
}

/*** main loop ***/

// The sign-off: title on row 24, credit on row 25, both centred and edge-lit after a white
// code written before their leading spaces; then the cursor home and status 0.
static void bye() {
    char t[64], lit[256];

    clrscr();
    snprintf(t, sizeof t, "Coded By %s [%s] %s", coder, ctag, cmonth);
    gotoxy(1, 25);
    con_printf("\e[1;37m%*s", 40 - (int)strlen(t) / 2, "");
    con_write(lit, edgelit(lit, sizeof lit, t, false));
    con_printf("\e[0m");
    gotoxy(1, 24);
    con_printf("\e[1;37m%*s", 40 - (int)strlen(title) / 2, "");
    con_write(lit, edgelit(lit, sizeof lit, title, false));
    con_printf("\e[0m");
    gotoxy(1, 1);
    con_exit(0);
}

// The program: start-up, then the role menu until "Outa Here". The current row is both the
// selected entry and the screen row it stands on; one arrow key is two passes (0, then the
// scan code), and every pass redraws the bar.
void qlmapp() {
    int count = 4;                  // current row, 4 to 7
    int c1, c2;                     // rows above and below it, wrapping around
    char name[15], n1[15], n2[15];  // labels of those three rows
    signed char c;                  // the key byte, widened with its sign

    con_system("mode 80,25");
    is();
    ps();
    pm();
    gotoxy(36, 4);
    con_printf(" \e[1;36mDist Site");
    for (;;) {
        gotoxy(32, 13);
        c = (signed char)getch();
        if (c == ENTER) {
            if (count == 4) gi(), da(), justdid = DIST, save();
            if (count == 5) gi(), ca(), justdid = COUR, save();
            if (count == 6) gi(), wa(), justdid = WRIT, save();
            if (count == 7) bye();
        }
        if (c == UP) count = count == 4 ? 7 : count - 1;
        if (c == DOWN) count = count == 7 ? 4 : count + 1;
        c1 = count == 4 ? 7 : count - 1;
        c2 = count == 7 ? 4 : count + 1;
        strcpy(name, lab[count - 4]);
        strcpy(n1, lab[c1 - 4]);
        strcpy(n2, lab[c2 - 4]);
        gotoxy(36, count);
        con_printf("\e[1;36m%s", name);
        gotoxy(36, c1);
        con_printf("\e[0;37m%s", n1);
        gotoxy(36, c2);
        con_printf("\e[0;37m%s", n2);
    }
}

// Every global back as at start, for the next test flow.
void qlmapp_reset() {
    for (int i = 0; i < NA; i++) memset(ar[i].f, 0, AL);
    memset(blah, 0, sizeof blah);
    memset(blah2, 0, sizeof blah2);
    justdid = 0;
    mine[0] = 0;
}
