// A tiny loadable module for the module loader's tests.
extern "C" {

__attribute__((visibility("default"))) int GvkTestModuleAnswer()
{
    return 42;
}

__attribute__((visibility("default"))) int GvkTestModuleCounter = 7;

}
