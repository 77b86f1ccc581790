// qlmview, the documentation viewer: the program's logic, run by main on the real terminal and
// by the tests on the scripted port.
#pragma once

void qlmview();        // the whole program; ends through con_exit
void qlmview_reset();  // puts every global back as at start, between test flows
