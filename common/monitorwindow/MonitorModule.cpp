// The entry points of monitorwindow.so (see MonitorStart.h).
#include "Monitorhost.h"

#define GVK_MODULE_ENTRY extern "C" __attribute__((visibility("default")))

GVK_MODULE_ENTRY MonitorHost* gvk_monitor_host_new(const MonitorSetup* setup) { return new MonitorHost(*setup); }

GVK_MODULE_ENTRY void gvk_monitor_host_show(MonitorHost* host) { host->ShowMonitor(); }

GVK_MODULE_ENTRY void gvk_monitor_host_delete(MonitorHost* host) { delete host; }

GVK_MODULE_ENTRY int gvk_monitor_program_run(platform::Dialogs* dialogs) { return RunMonitorProgram(*dialogs); }
