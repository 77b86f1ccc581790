// The byte path on Windows: the renderer's bytes out, the key decoder's keys in.
#include "stream_port.h"

#include <algorithm>
#include <climits>

#include "key_wait.h"
#include "session.h"

namespace qlm::win {
namespace {

// A hang-up ends the program at once, as on a terminal: nothing typed before it is saved or
// confirmed to nobody. The code a POSIX shell gives a program SIGHUP ended.
constexpr unsigned kHangUpExit = 129;

}  // namespace

// ---------------------------------------------------------------------------------------------
// The wires

Wire::Read PipeWire::read(std::string& data) {
    char buf[4096];
    DWORD got = 0;
    if (!ReadFile(in_, buf, sizeof buf, &got, nullptr)) {
        return GetLastError() == ERROR_BROKEN_PIPE ? Read::End : Read::HangUp;
    }
    if (got == 0) return Read::End;
    data.append(buf, got);
    return Read::Data;
}

bool PipeWire::write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD w = 0;
        if (!WriteFile(out_, bytes.data(), DWORD(std::min<size_t>(bytes.size(), 1 << 20)), &w,
                       nullptr) ||
            w == 0)
            return false;
        bytes.remove_prefix(w);
    }
    return true;
}

SocketWire::SocketWire(SOCKET s) : s_(s), codec_(net::TelnetCodec::Start::Inherited) {
    InitializeCriticalSection(&send_lock_);
}

SocketWire::~SocketWire() {
    DeleteCriticalSection(&send_lock_);
}

bool SocketWire::send_raw(std::string_view bytes) {
    EnterCriticalSection(&send_lock_);
    bool ok = true;
    while (ok && !bytes.empty()) {
        const int n = send(s_, bytes.data(), int(std::min<size_t>(bytes.size(), 1 << 20)), 0);
        if (n <= 0)
            ok = false;
        else
            bytes.remove_prefix(size_t(n));
    }
    LeaveCriticalSection(&send_lock_);
    return ok;
}

Wire::Read SocketWire::read(std::string& data) {
    char buf[4096];
    const int n = recv(s_, buf, sizeof buf, 0);
    // A closed or reset connection: the caller is gone.
    if (n <= 0) return Read::HangUp;
    std::string replies;
    codec_.receive(std::string_view(buf, size_t(n)), data, replies);
    if (!replies.empty() && !send_raw(replies)) return Read::HangUp;
    return Read::Data;
}

bool SocketWire::write_all(std::string_view bytes) {
    std::string wire;
    codec_.encode(bytes, wire);
    return send_raw(wire);
}

// ---------------------------------------------------------------------------------------------
// The port

StreamPort::StreamPort(Wire& wire, RenderOptions options)
    : wire_(wire), renderer_(options), keys_(options.utf8) {
    InitializeCriticalSection(&lock_);
    arrived_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    take_ends(nullptr);
    if (HANDLE t = CreateThread(nullptr, 0, reader, this, 0, nullptr)) CloseHandle(t);
}

StreamPort::~StreamPort() {
    restore_once();
}

DWORD WINAPI StreamPort::reader(LPVOID p) {
    auto* self = static_cast<StreamPort*>(p);
    for (;;) {
        std::string data;
        const Wire::Read r = self->wire_.read(data);
        EnterCriticalSection(&self->lock_);
        self->in_ += data;
        if (r != Wire::Read::Data) self->state_ = r;
        LeaveCriticalSection(&self->lock_);
        SetEvent(self->arrived_);
        if (r != Wire::Read::Data) return 0;
    }
}

void StreamPort::write_out(std::string_view bytes) {
    if (!bytes.empty() && !wire_.write_all(bytes)) die(kHangUpExit);
}

void StreamPort::flush(const Screen& screen) {
    last_ = &screen;
    frame_.clear();
    renderer_.frame(screen, frame_);
    write_out(frame_);
}

long StreamPort::now_ms() {
    return long(GetTickCount64());
}

void StreamPort::pump(DWORD wait_ms) {
    EnterCriticalSection(&lock_);
    const bool ready = !in_.empty() || state_ != Wire::Read::Data;
    LeaveCriticalSection(&lock_);
    if (!ready && !ended_) {
        if (auto d = keys_.deadline()) {
            const long left = std::max(0L, *d - now_ms());
            wait_ms = std::min<DWORD>(wait_ms, DWORD(left));
        }
        WaitForSingleObject(arrived_, wait_ms);
    }
    std::string data;
    EnterCriticalSection(&lock_);
    data.swap(in_);
    const Wire::Read state = state_;
    LeaveCriticalSection(&lock_);
    const long now = now_ms();
    // What the reader gathered was waiting when we looked: in time for a pending Esc even when
    // this process ran late.
    if (!data.empty()) keys_.feed_waiting(data, now);
    keys_.tick(now);
    // Keys received before a hang-up are still acted on; then the program ends.
    if (state == Wire::Read::HangUp && !keys_.has_key()) die(kHangUpExit);
    if (state == Wire::Read::End && !ended_) {
        keys_.flush_pending();
        ended_ = true;
    }
}

int StreamPort::read_key() {
    return read_key_until(LONG_MAX);
}

int StreamPort::read_key_until(long deadline_ms) {
    for (;;) {
        if (keys_.has_key()) return keys_.pop();
        if (ended_) return kEndOfInput;
        const auto wait = key_wait(deadline_ms, now_ms());
        if (!wait) return kTimedOut;
        pump(*wait);
    }
}

bool StreamPort::key_waiting() {
    if (!keys_.has_key() && !ended_) pump(0);
    return keys_.has_key() || ended_;
}

int StreamPort::peek_key() {
    return key_waiting() && keys_.has_key() ? keys_.peek() : kNoKey;
}

void StreamPort::sleep_ms(unsigned ms) {
    Sleep(ms);
}

void StreamPort::tone(unsigned hz) {
    if (hz > 0) write_out("\a");  // the caller's terminal has the only speaker they hear
}

void StreamPort::bell() {
    write_out("\a");
}

int StreamPort::run_command(const std::string&, const std::string&) {
    return -1;  // a door's caller runs nothing on this machine
}

void StreamPort::end(int status, bool as_break) {
    if (last_ != nullptr) flush(*last_);
    if (as_break) die(kBreakExit);
    restore_once();
    ExitProcess(UINT(status));
}

}  // namespace qlm::win
