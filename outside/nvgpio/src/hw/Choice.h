// Which backend the library runs: NVGPIO_BACKEND / NVGPIO_CARD, else [Library] Backend= / Card=
// in $XDG_CONFIG_HOME/nvgpio/nvgpio.ini; by default the first supported card, else the
// simulated board.
#pragma once

#include "Backend.h"
#include "Sysfs.h"

#include <functional>
#include <memory>
#include <string>

namespace nvgpio::hw {

enum class BackendKind { Sim, Hardware, Auto };

struct BackendChoice {
    BackendKind Kind = BackendKind::Auto;
    std::string Card;  // PCI slot or DRM name; empty: the first supported card
};

std::string LibrarySettingsPath();

// Environment values (null when unset; empty counts as unset) win over the settings file's. A value that names no
// backend is said once on standard error, and auto holds.
BackendChoice ReadBackendChoice(const char* backendValue, const char* cardValue, const std::string& settingsText);
// From this process's environment and the user's settings file.
BackendChoice CurrentBackendChoice();

// The backend for a choice on the cards under sysfs. makeSim builds the simulated board.
std::unique_ptr<Backend> ChooseBackend(const BackendChoice& choice, const Sysfs& sysfs,
                                       const std::function<std::unique_ptr<Backend>()>& makeSim);

}  // namespace nvgpio::hw
