// The document compiled into the viewer: four constant texts in code page 437, generated at build
// time by tools/mkdoc from the plain text file the QLM_DOCUMENT setting names.
#pragma once

extern const char software_name[];  // header, left: the software's title, " - ", the series
extern const char author[];         // header, right: "Author - " and the writer's handle
extern const char page_1_text[];    // page 1, written from (1, 2); begins with a line feed
extern const char page_2_text[];    // page 2, the same; ends with the writer's signature
