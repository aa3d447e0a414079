// A shared module built without debugging information: stack traces name its functions from its
// symbol table, without a source file or line.
extern "C" __attribute__((noinline, visibility("default"))) int plainModuleFunction(int value) { return value * 3 + 1; }
