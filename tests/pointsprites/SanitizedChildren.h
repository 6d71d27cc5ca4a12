// Child programs of an AddressSanitizer test build run sanitized too. Mesa's software GL driver
// is unloaded before LeakSanitizer looks at the heap, so the driver's own leaks show up as
// "<unknown module>" and no suppression can name them. Preloading the driver into the children
// keeps it mapped, and the driver suppressions of tests/lsan.supp then apply.
#pragma once

namespace testing_x {

// Sets LD_PRELOAD for programs started after the call (no effect in a build without ASan).
void KeepGlDriverLoadedInChildren();
// The same for this process, for tests that draw in-process.
void KeepGlDriverLoaded();

}  // namespace testing_x
