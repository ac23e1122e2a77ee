// A loadable library that is not an FFGL plug-in: it has no plugMain.
extern "C" __attribute__((visibility("default"))) int NotAPlugin() { return 7; }
