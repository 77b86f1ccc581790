// qlmapp, the application generator: the program's logic, run by main on the real terminal and
// by the tests on the scripted port.
#pragma once

void qlmapp();        // the whole program; ends through con_exit
void qlmapp_reset();  // puts every global back as at start, between test flows

#ifdef QLMAPP_SEAMS
// The test build's hold on a save: when set, called once the new text is on the disk in its
// hidden file and before that file is renamed over the name. The program has no such seam.
extern void (*save_held)();
#endif
