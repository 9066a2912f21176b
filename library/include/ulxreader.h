/*
 * ULXReader - reader access library, public C interface.
 *
 * Seven functions: list the ports a reader may sit on, open one, send a command
 * and get its checked reply, close it, and name every result code. Usable from C
 * and C++. Every function but ULX_ErrorString returns a result code (below).
 *
 * Buffers belong to the caller and are filled WITHOUT a length argument, so the
 * caller must supply at least:
 *   ULX_GetVersion         text       20 bytes  ("UlxReaderDLL(01.40)" and its zero byte)
 *   ULX_GetPortAttributes  text      512 bytes  (serial friendly names reach 511 bytes)
 *   ULX_ExecuteCmd         data      507 bytes  (request data in, reply data out)
 *   ULX_ErrorString        name       15 bytes  ("ERR_OPENREADER" and its zero byte)
 *
 * Port numbers
 *   below 100      serial port COMn, n being the number itself. On Linux the number
 *                  names a device through ULXREADER_COM_MAP="N=PATH;N=PATH..." when the
 *                  variable maps it, otherwise through fixed bands:
 *                      1..32  -> /dev/ttyS0   .. /dev/ttyS31
 *                     33..64  -> /dev/ttyUSB0 .. /dev/ttyUSB31
 *                     65..96  -> /dev/ttyACM0 .. /dev/ttyACM31
 *                  Any other number (0, 97..99, negatives) names no device unless mapped
 *                  (ULX_OpenPort gives ERR_OPENREADER). A map entry may use any number
 *                  below 100, 0 and negatives included, and wins over the band for that
 *                  number; the first entry for a number counts, and malformed entries
 *                  (no '=', empty path, a number that isn't a plain decimal below 100)
 *                  are ignored. The variable is read at every ULX_OpenPort and every
 *                  ULX_GetPortList. The serial port list shows each present tty under
 *                  the number that opens it (a mapped device once, under its first
 *                  mapped number) and leaves out ttys no number reaches; it also shows
 *                  the existing map targets, such as a pseudo-terminal.
 *   100 and above  entry (number - 100) of the HID reader list as the latest
 *                  ULX_GetPortList left it.
 *
 * Texts crossing this interface are 8-bit and zero-terminated. Serial attribute
 * texts are code page 936 (GBK); everything else is ASCII.
 *
 * Every function may be called from any thread. Exchanges on one port run one
 * at a time (a second waits for the first); exchanges on different ports run in
 * parallel. ULX_ClosePort during an exchange on that port waits for it to end.
 * ULX_GetPortAttributes reads the list of one complete ULX_GetPortList, never a
 * half-built one.
 */
#ifndef ULXREADER_H
#define ULXREADER_H

#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define ULX_CALL __stdcall
#else
#define ULX_CALL
#endif

/* ULXREADER_STATIC: the program links the library's objects into itself (the
   library's own tests do), so nothing is imported from a DLL. The DLL's export
   table comes from ULXReader.def, which keeps the names undecorated. */
#if defined(_WIN32)
#if defined(ULXREADER_BUILD) || defined(ULXREADER_STATIC)
#define ULX_API
#else
#define ULX_API __declspec(dllimport)
#endif
#else
#define ULX_API __attribute__((visibility("default")))
#endif

/* Result codes. */
#define ERR_SUCCEED 0     /* success */
#define ERR_PARAM (-1)    /* an argument or port number is refused, or the port is not open */
#define ERR_WTIMEOUT (-2) /* a write did not finish within the timeout */
#define ERR_RTIMEOUT (-3) /* a read did not finish within the timeout */
#define ERR_OPENREADER (-4) /* the reader cannot be opened, or is not open */
#define ERR_DATAOUT (-5)  /* sending failed */
#define ERR_DATAIN (-6)   /* receiving failed */
#define ERR_CRCERR (-7)   /* the reply's check byte is wrong (or the reply is malformed) */
#define ERR_CMDFAIL (-8)  /* the reply's command byte differs from the request's */

/* Open setting that puts a HID reader into report mode (set/get report requests). */
#define ULX_HID_REPORT_MODE 0x20220529

/* Address value (256..65535) that asks ULX_ExecuteCmd for a short frame. */
#define ULX_SHORT_FRAME 0x100

#ifdef __cplusplus
extern "C" {
#endif

/* Writes the version text, 20 bytes with its zero byte. 0, or ERR_PARAM for a null pointer. */
ULX_API int ULX_CALL ULX_GetVersion(unsigned char *text);

/* Rebuilds both port lists; stores the serial and HID entry counts. Always 0. */
ULX_API int ULX_CALL ULX_GetPortList(int *serialCount, int *hidCount);

/* Entry 0..serialCount-1 names a serial entry, 100+i HID entry i. Stores the port
   number to open and the attribute text (up to 512 bytes). 0, or ERR_PARAM. */
ULX_API int ULX_CALL ULX_GetPortAttributes(int entry, int *portNumber, char *text);

/* Opens a port: setting is the baud rate (9600, 19200, 38400, 57600, 115200) for a
   serial port; for a HID reader ULX_HID_REPORT_MODE selects report mode, any other
   value plain mode. An open port answers 0 and keeps its first setting. */
ULX_API int ULX_CALL ULX_OpenPort(int portNumber, int setting);

/* Closes an open port. 0, or ERR_PARAM when the port is not open. */
ULX_API int ULX_CALL ULX_ClosePort(int portNumber);

/* Sends one command and receives its checked reply. address < 256 gives an
   addressed frame, 256..65535 a short frame. data holds *length request bytes
   (0..506) on entry and the reply data on return (room for 507 bytes); *length
   is the reply data length on return. The timeout (ms, -1 = forever) bounds each
   single wait, not the whole call. */
ULX_API int ULX_CALL ULX_ExecuteCmd(int portNumber, uint16_t address, uint8_t command,
                                    unsigned char *data, int *length, int timeout);

/* Writes the name of a result code ("ERR_UNKNOWN" for any other value), at most
   15 bytes with its zero byte. */
ULX_API void ULX_CALL ULX_ErrorString(int code, char *name);

#ifdef __cplusplus
}
#endif

#endif /* ULXREADER_H */
