// Starts qlmapp on the terminal it was run from.
#include "console.h"
#include "qlmapp.h"

int main() { return console_run(qlmapp); }
