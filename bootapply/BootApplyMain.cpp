// gravik-boot-apply: see BootApply.h. Runs as root: it takes no option that moves its files.
#include "BootApply.h"

#include <iostream>

int main(int argc, char** argv)
{
    return bootapply::RunBootApply(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr, false);
}
