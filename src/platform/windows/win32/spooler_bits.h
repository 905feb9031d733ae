#pragma once
// The spooler's status bits as the Windows SDK documents them, with the few that MinGW's
// headers do not have yet.

#include <windows.h>

#include <winspool.h>

#ifndef JOB_STATUS_RETAINED
#define JOB_STATUS_RETAINED 0x00002000
#endif
#ifndef JOB_STATUS_RENDERING_LOCALLY
#define JOB_STATUS_RENDERING_LOCALLY 0x00004000
#endif
#ifndef PRINTER_STATUS_SERVER_OFFLINE
#define PRINTER_STATUS_SERVER_OFFLINE 0x02000000
#endif
#ifndef PRINTER_STATUS_DRIVER_UPDATE_NEEDED
#define PRINTER_STATUS_DRIVER_UPDATE_NEEDED 0x04000000
#endif
