// qlmapp, the application generator: the program's logic, run by main on the real terminal and
// by the tests on the scripted port, with the routines and globals the tests reach.
#pragma once

#define AL 81  // an answer field: at most 80 characters and the terminator

// The role codes, as justdid holds them.
#define DIST 1  // distribution site
#define COUR 2  // courier
#define WRIT 3  // documentation writer

extern char handle[AL];  // the applicant's handle, the file's first answer
extern char tca[AL];     // the handle's 2-character abbreviation, which names the file
extern int justdid;      // the role being saved: DIST, COUR or WRIT; 0 before the first

void qlmapp();        // the whole program; ends through con_exit
void qlmapp_reset();  // puts every global back as at start, between test flows

void is();    // the intro dissolve
void ps();    // the pause sign: returns after one key byte
void pm();    // the menu screen
void gi();    // the general questions
void da();    // a distribution site's questions
void ca();    // a courier's questions
void wa();    // a documentation writer's questions
void save();  // writes the application for justdid, confirms, pauses, and shows the menu

#ifdef QLMAPP_SEAMS
// The test build's hold on a save: when set, called once the new text is on the disk in its
// hidden file and before that file is renamed over the name. The program has no such seam.
extern void (*save_held)();
#endif
