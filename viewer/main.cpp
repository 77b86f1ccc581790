// Starts qlmview on the terminal it was run from.
#include "console_run.h"
#include "qlmview.h"

int main() {
    return console_run(qlmview);
}
