// placeholder
#include "qlmapp.h"
#include "console.h"
void qlmapp() { con_exit(0); }
void qlmapp_reset() {}
