// nvgpio-helper: the only part of the suite that runs as root. Started by systemd for each
// connection, it changes one card's clocks and fan for an authorised client and puts them back.
#include "Session.h"

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    nvgpio::helper::RealSysfsFiles files;
    return nvgpio::helper::RunHelper(std::vector<std::string>(argv + 1, argv + argc), files, false);
}
