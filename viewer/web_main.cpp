// Starts qlmview on a web page.
#include "qlmview.h"
#include "web_port.h"

int main() {
    qlm::web_run(qlmview);
}
