// The port for a run whose standard streams are no console (a BBS's stdio door), or whose
// caller is a socket the board handed over (a DOOR32.SYS door): the byte path, as on a
// terminal. The core's renderer sends ANSI bytes, the core's key decoder reads keys; a reader
// thread takes in what arrives, so every wait blocks in WaitForSingleObject.
#pragma once

// Winsock 2 before windows.h, which would bring in the older winsock.h.
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <string>
#include <string_view>

#include "keys.h"
#include "port.h"
#include "renderer.h"
#include "telnet.h"

namespace qlm::win {

// Where a stream port's bytes come from and go to.
class Wire {
public:
    virtual ~Wire() = default;
    enum class Read { Data, End, HangUp };
    // Blocks until bytes arrive (key data appended to data: a wire that speaks a protocol takes
    // its own commands out), or the input ends, or the other side is gone. Called on the
    // reader thread only.
    virtual Read read(std::string& data) = 0;
    // Sends all of bytes; false when the other side is gone. Safe beside read.
    virtual bool write_all(std::string_view bytes) = 0;
};

// A door's standard streams: pipes or files, bytes as they are.
class PipeWire : public Wire {
public:
    PipeWire(HANDLE in, HANDLE out) : in_(in), out_(out) {}
    Read read(std::string& data) override;
    bool write_all(std::string_view bytes) override;

private:
    HANDLE in_, out_;
};

// A telnet caller's socket, negotiated already by the board: telnet commands taken out of what
// arrives (answered where they ask), 0xFF doubled in what goes out.
class SocketWire : public Wire {
public:
    explicit SocketWire(SOCKET s);
    ~SocketWire() override;
    Read read(std::string& data) override;
    bool write_all(std::string_view bytes) override;

private:
    bool send_raw(std::string_view bytes);
    SOCKET s_;
    net::TelnetCodec codec_;
    CRITICAL_SECTION send_lock_;
};

class StreamPort : public Port {
public:
    StreamPort(Wire& wire, RenderOptions options);
    ~StreamPort() override;
    StreamPort(const StreamPort&) = delete;
    StreamPort& operator=(const StreamPort&) = delete;

    void flush(const Screen& screen) override;
    int read_key() override;
    long now_ms() override;
    int read_key_until(long deadline_ms) override;
    bool key_waiting() override;
    int peek_key() override;
    bool lines_from_keys() override { return true; }
    bool read_line(std::string&) override { return false; }
    void sleep_ms(unsigned ms) override;
    void tone(unsigned hz) override;
    void bell() override;
    int run_command(const std::string& interpreter, const std::string& line) override;
    void request_size(int, int) override {}
    [[noreturn]] void end(int status, bool as_break) override;

private:
    static DWORD WINAPI reader(LPVOID self);
    // Feeds what the reader took in to the decoder, waiting up to wait_ms for it.
    void pump(DWORD wait_ms);
    void write_out(std::string_view bytes);

    Wire& wire_;
    Renderer renderer_;
    KeyDecoder keys_;
    std::string frame_;
    const Screen* last_ = nullptr;
    HANDLE arrived_;         // set by the reader when it has taken something in
    CRITICAL_SECTION lock_;  // guards in_ and state_ between the reader and the program
    std::string in_;         // bytes taken in, not yet decoded
    Wire::Read state_ = Wire::Read::Data;  // End or HangUp once the reader has seen it
    bool ended_ = false;                   // the end of input reached the decoder
};

}  // namespace qlm::win
