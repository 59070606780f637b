#pragma once
// Identifiers of the program's resources: dialogs, strings, the icon, controls, commands.

inline constexpr int IDD_ABOUTBOX = 100;
inline constexpr int IDS_ABOUTBOX = 101;
inline constexpr int IDD_MAIN_DIALOG = 102;
inline constexpr int IDS_SOCKETS_INIT_FAILED = 103;
inline constexpr int IDR_MAINFRAME = 128;

inline constexpr int IDC_PORT_NO = 1000;
inline constexpr int IDC_DEVICE = 1002;
inline constexpr int IDC_START = 1003;
inline constexpr int IDC_STOP = 1004;
inline constexpr int IDC_SAVE = 1005;

inline constexpr int IDM_ABOUTBOX = 0x0010;
