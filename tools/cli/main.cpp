// ulxreader: the reader access library from the command line.
#include <cstdio>
#include <cstring>
#include <string>

#include "library_binding.h"

namespace {

void Usage(std::FILE* to) {
    std::fprintf(to,
                 "usage: ulxreader version\n"
                 "       ulxreader ports\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        Usage(stderr);
        return 2;
    }
    const std::string verb = argv[1];
    if (verb == "--help" || verb == "-h") {
        Usage(stdout);
        return 0;
    }

    ulxapp::LibraryApi api;
    ulxapp::BindOutcome bound = ulxapp::LoadAndBind(api);
    if (!bound.ok) {
        std::fprintf(stderr, "%s\n", ulxapp::BindingFailureMessage(bound.missing).c_str());
        return 3;
    }

    if (verb == "version" || verb == "--version") {
        unsigned char text[64] = {};
        api.GetVersion(text);
        std::printf("%s\n", reinterpret_cast<char*>(text));
        return 0;
    }
    if (verb == "ports") {
        int serial = 0, hid = 0;
        api.GetPortList(&serial, &hid);
        for (int i = 0; i < serial + hid; ++i) {
            const int entry = i < serial ? i : 100 + (i - serial);
            int port = -1;
            char text[512] = {};
            if (api.GetPortAttributes(entry, &port, text) == 0) std::printf("%d %s\n", port, text);
        }
        return 0;
    }
    Usage(stderr);
    return 2;
}
