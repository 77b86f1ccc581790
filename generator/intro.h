// The intro dissolve stream, made at build time from intro.ans by tools/mkintro: "\e[40m\e[2J",
// one record per cell of the picture (move, colour change, character) in a scattered order, a
// filler of save/restore-cursor codes between cells, and a closing "\e[0m".
#pragma once

extern const unsigned char qlm_intro[];
extern const unsigned long qlm_intro_len;
