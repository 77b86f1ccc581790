// The drop file read from disk and the socket handle it names checked, with real descriptors:
// pipes, closed handles, files, sockets of every kind, and a connected TCP pair on 127.0.0.1.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "command_line.h"
#include "door_io.h"
#include "term/telnet_caller.h"
#include "term/tmux.h"

namespace {

using qlm::test::TempDir;

// Each kind of descriptor is opened up front, then one table pairs it with the verdict and the
// exact wording expected from connected_socket. Both ends of a TCP connection pass, and so does a
// local stream pair, so what counts is being a connected stream socket, not the address family.
TEST(RealPortDoor, HandleOnlyAConnectedStreamSocketWill) {
    const qlm::test::Listener listener;
    const auto [caller, board] = listener.connect_pair();
    ASSERT_GE(board, 0);
    int pipe_fds[2];
    ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
    int stream_pair[2], dgram_pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, stream_pair), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, dgram_pair), 0);
    const int unconnected = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int file = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // The number has to name no open descriptor when its row is checked. It is therefore released
    // last, after every other open: a descriptor opened later could be given the same number, and
    // the row would then test that one instead.
    int closed = dup(file);
    close(closed);

    struct Row {
        const char* name;
        int fd;
        bool ok;
        std::string reason;
    };
    const std::vector<Row> rows = {
        {"the board's end of a TCP connection", board, true, ""},
        {"the caller's end", caller, true, ""},
        {"a connected local stream pair", stream_pair[0], true, ""},
        {"a pipe's read end", pipe_fds[0], false, "is not a socket"},
        {"a pipe's write end", pipe_fds[1], false, "is not a socket"},
        {"a file", file, false, "is not a socket"},
        {"a closed handle", closed, false, "is not open"},
        {"a negative handle", -1, false, "is not open"},
        {"a listening socket", listener.fd(), false, "is not connected"},
        {"an unconnected socket", unconnected, false, "is not connected"},
        {"a datagram socket", udp, false, "is not a stream socket"},
        {"a local datagram pair", dgram_pair[0], false, "is not a stream socket"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // A fresh string for each row, so a message left by one refusal cannot satisfy the next.
        // Its content is compared only for refused handles.
        std::string reason;
        EXPECT_EQ(qlm::connected_socket(r.fd, reason), r.ok);
        if (!r.ok) {
            EXPECT_EQ(reason, "handle " + std::to_string(r.fd) + " " + r.reason);
        }
    }
    // The number in closed is left out, as it was already released above.
    for (int fd : {caller, board, pipe_fds[0], pipe_fds[1], stream_pair[0], stream_pair[1],
                   dgram_pair[0], dgram_pair[1], unconnected, udp, file})
        close(fd);
}

TEST(RealPortDoor, FileReadFromDiskWithItsNameInEveryFault) {
    TempDir dir("door32");
    const std::string good =
        "2\r\n7\r\n38400\r\nHollow Lantern BBS v2\r\n112\r\nRowan Tessaly\r\n"
        "Quillfox\r\n30\r\n41\r\n1\r\n3\r\n";
    // Returns the path so that a row can create its file while the table is being built. The
    // temporary stream is destroyed at the end of its statement, so the text is on disk before the
    // path is handed back.
    auto write = [&dir](const std::string& name, const std::string& text) {
        std::ofstream(dir.file(name), std::ios::binary) << text;
        return dir.file(name);
    };
    // Nothing here opens the write end, so a plain blocking open for reading would wait forever.
    const std::string fifo = dir.file("fifo.sys");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    mkdir(dir.file("folder.sys").c_str(), 0700);

    struct Row {
        const char* name;
        std::string path;
        std::string error;  // "" for a good file; else what follows the path
    };
    const std::vector<Row> rows = {
        {"a good file", write("good.sys", good), ""},
        {"missing", dir.file("none.sys"), ": No such file or directory"},
        {"a folder", dir.file("folder.sys"), ": not a regular file"},
        {"a FIFO, which must not hang", fifo, ": not a regular file"},
        {"too large", write("big.sys", good + std::string(70000, 'x')),
         ": too large for a drop file"},
        {"a bad line", write("ascii.sys", good.substr(0, good.rfind("1\r\n3")) + "0\r\n3\r\n"),
         ":10: emulation 0 (ASCII) cannot show these screens: ANSI (1) or better is needed"},
        {"short", write("short.sys", "2\n7\n"), ":3: missing: the file ends after line 2"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        qlm::net::Door32 d;
        std::string error;
        EXPECT_EQ(qlm::load_door32(r.path, d, error), r.error.empty());
        EXPECT_EQ(error, r.error.empty() ? "" : r.path + r.error);
        if (r.error.empty()) {
            EXPECT_EQ(d.handle, 7);
        }
    }
}

}  // namespace
