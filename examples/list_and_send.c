/*
 * Lists the ports, then sends one command to a port and prints the reply.
 *
 *   list_and_send                 list the ports
 *   list_and_send PORT [BAUD]     also send command 0x16 with data 01 02 03
 *
 * Build against an installed library:
 *   cc list_and_send.c $(pkg-config --cflags --libs ulxreader) -o list_and_send
 */
#include <stdio.h>
#include <stdlib.h>

#include <ulxreader.h>

static void print_result(const char *what, int code) {
    char name[15];
    ULX_ErrorString(code, name);
    printf("%s: %s\n", what, name);
}

int main(int argc, char **argv) {
    unsigned char version[20];
    int serialCount = 0, hidCount = 0, i;

    if (ULX_GetVersion(version) == ERR_SUCCEED) printf("%s\n", (const char *)version);

    ULX_GetPortList(&serialCount, &hidCount);
    for (i = 0; i < serialCount + hidCount; ++i) {
        const int entry = i < serialCount ? i : 100 + (i - serialCount);
        int port = 0;
        char text[512];
        if (ULX_GetPortAttributes(entry, &port, text) == ERR_SUCCEED) printf("%d %s\n", port, text);
    }
    if (argc < 2) return 0;

    {
        const int port = atoi(argv[1]);
        const int baud = argc > 2 ? atoi(argv[2]) : 19200;
        unsigned char data[507] = {0x01, 0x02, 0x03};
        int length = 3, code;

        code = ULX_OpenPort(port, baud);
        print_result("OpenPort", code);
        if (code != ERR_SUCCEED) return 1;

        code = ULX_ExecuteCmd(port, 0x00, 0x16, data, &length, 2000);
        print_result("ExecuteCmd", code);
        if (code == ERR_SUCCEED) {
            printf("reply (%d bytes):", length);
            for (i = 0; i < length; ++i) printf(" %02X", data[i]);
            printf("\n");
        }
        ULX_ClosePort(port);
        return code == ERR_SUCCEED ? 0 : 1;
    }
}
