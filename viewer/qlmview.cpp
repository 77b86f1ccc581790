// placeholder
#include "qlmview.h"
#include "console.h"
void qlmview() { con_exit(0); }
void qlmview_reset() {}
