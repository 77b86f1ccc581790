// Screen art shared by both programs, embedded at build time from .ans files.
#pragma once

// The group logo: 17 rows from column 1 of the cursor's row, positioned by line feeds and CUF
// only, ending in dark grey without a reset.
extern const unsigned char qlm_logo[];
extern const unsigned long qlm_logo_len;
