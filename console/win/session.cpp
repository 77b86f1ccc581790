// The control handler, the crash filter and the one restore.
#include "session.h"

#include <windows.h>

#include "files.h"
#include "port.h"

namespace qlm::win {
namespace {

RestoreFn restore_fn = nullptr;
volatile LONG restored = 0;

void remove_pending() {
    if (const char* name = pending_file.name()) fs_remove(name);
}

// Ctrl+C (when the console passes it as a signal, as GenerateConsoleCtrlEvent does), Ctrl+Break,
// the window closed, a log-off, a shutdown: each ends the program as a break ends it. Runs on a
// thread of its own; the process ends here, before Windows would end it anyway.
BOOL WINAPI on_control(DWORD) {
    die(kBreakExit);
}

// A crash leaves the console as it was found too; the crash itself goes on to Windows.
LONG WINAPI on_crash(EXCEPTION_POINTERS*) {
    remove_pending();
    restore_once();
    return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

void take_ends(RestoreFn restore) {
    restore_fn = restore;
    SetConsoleCtrlHandler(on_control, TRUE);
    SetUnhandledExceptionFilter(on_crash);
}

void restore_once() {
    if (InterlockedExchange(&restored, 1) != 0) return;
    if (restore_fn != nullptr) restore_fn();
}

void die(unsigned code) {
    remove_pending();
    restore_once();
    ExitProcess(code);
}

}  // namespace qlm::win
