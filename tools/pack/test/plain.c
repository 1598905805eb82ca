// A library built without the module start object, whose constructor so cannot run.
int ready;

__attribute__((constructor)) static void start(void) { ready = 1; }
