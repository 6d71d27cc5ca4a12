// The helper as the tests run it: unprivileged, on a fixture tree behind the kernel-like fake,
// with the options that move its files.
#include "KernelLikeFiles.h"
#include "Session.h"

int main(int argc, char** argv)
{
    helper_tests::KernelLikeFiles files;
    return nvgpio::helper::RunHelper(std::vector<std::string>(argv + 1, argv + argc), files, true);
}
