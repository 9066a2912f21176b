// Resource and control ids of the console's dialogs, shared by the resource
// script and the window code.
#pragma once

#define IDR_MAINFRAME 128
#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_ULXREADERAPP_DIALOG 102
#define IDM_ABOUTBOX 0x0010

#ifndef IDC_STATIC
#define IDC_STATIC (-1)  // labels nobody addresses
#endif

#define IDC_PORT_LIST 1000
#define IDC_OPEN 1001
#define IDC_CLOSE 1002
#define IDC_VERSION 1003
#define IDC_STATUS 1004
#define IDC_LOG 1006
#define IDC_EXECUTE_CMD 1007
#define IDC_ADDR 1008
#define IDC_CMD 1009
#define IDC_DATA 1010
#define IDC_TIMEOUT 1012
#define IDC_VKT04 1013
#define IDC_REFRESH 1014
#define IDC_DATA_LEN 1015
#define IDC_BAUD_LIST 1016
#define IDC_USE_SET_REPORT 1017

// The panel below the log box: history, presets, saving, repeat runs.
#define IDC_HISTORY_LIST 1100
#define IDC_SAVE_LOG 1101
#define IDC_EXPORT_HISTORY 1102
#define IDC_PRESET_NAME 1110
#define IDC_PRESET_SAVE 1111
#define IDC_PRESET_RECALL 1112
#define IDC_PRESET_DELETE 1113
#define IDC_REPEAT_COUNT 1120
#define IDC_REPEAT_ENDLESS 1121
#define IDC_REPEAT_INTERVAL 1122
#define IDC_REPEAT_START 1123
#define IDC_REPEAT_STOP 1124
#define IDC_REPEAT_PROGRESS 1125
#define IDC_REPEAT_DONE 1126
#define IDC_REPEAT_STATS 1127
#define IDC_REPEAT_HISTOGRAM 1128
#define IDC_NOTICE 1130
