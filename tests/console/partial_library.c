/* A library that exports five of the seven functions: ULX_ExecuteCmd and
   ULX_ErrorString are present only under names that differ in case, which
   must not be bound. */
#ifdef _WIN32
#define EXPORT __declspec(dllexport)
#else
#define EXPORT __attribute__((visibility("default")))
#endif

EXPORT int ULX_GetVersion(unsigned char *text) { (void)text; return 0; }
EXPORT int ULX_GetPortList(int *serialCount, int *hidCount) { *serialCount = 0; *hidCount = 0; return 0; }
EXPORT int ULX_GetPortAttributes(int entry, int *port, char *text) { (void)entry; (void)port; (void)text; return -1; }
EXPORT int ULX_OpenPort(int port, int setting) { (void)port; (void)setting; return -4; }
EXPORT int ULX_ClosePort(int port) { (void)port; return -1; }
EXPORT int ulx_executecmd(void) { return 0; }
EXPORT void ULX_Errorstring(int code, char *name) { (void)code; name[0] = 0; }
