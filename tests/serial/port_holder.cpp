// A second process for the exclusive-open tests: opens a serial port number
// through the library and prints the result. With "hold" it keeps the port
// open until its standard input closes.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ulxreader.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: serial_port_holder PORT BAUD try|hold\n");
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const int result = ULX_OpenPort(port, std::atoi(argv[2]));
    std::printf("%d\n", result);
    std::fflush(stdout);
    if (result == 0 && std::strcmp(argv[3], "hold") == 0) {
        char buf[64];
        while (std::fread(buf, 1, sizeof buf, stdin) > 0) {
        }
    }
    if (result == 0) ULX_ClosePort(port);
    return 0;
}
