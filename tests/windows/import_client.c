/* A C host that links ULXReader.dll through its import library: building it
   shows that the import library resolves the seven functions as ulxreader.h
   declares them (on i686 the __stdcall names _ULX_GetVersion@4 and so on),
   and its import table shows which names it asks the DLL for. */
#include <stdio.h>

#include "ulxreader.h"

int main(void) {
    unsigned char version[20];
    int serial = 0, hid = 0, port = 0, length = 0;
    char text[512];
    unsigned char data[507];
    char name[15];
    if (ULX_GetVersion(version) != ERR_SUCCEED) return 1;
    ULX_GetPortList(&serial, &hid);
    ULX_GetPortAttributes(0, &port, text);
    ULX_OpenPort(98, 9600);
    ULX_ExecuteCmd(98, ULX_SHORT_FRAME, 0x16, data, &length, 100);
    ULX_ClosePort(98);
    ULX_ErrorString(ERR_OPENREADER, name);
    printf("%s %s\n", (const char*)version, name);
    return 0;
}
