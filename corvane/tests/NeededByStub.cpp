// A library that one broken build of the engine needs (see StubEngine.cpp):
// built where no run path or search folder of the tests' layouts leads.
extern "C" __attribute__((visibility("default"))) int CorvStubNeededVersion() { return 1; }
