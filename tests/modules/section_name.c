// A library of an OEM configuration's own, which says what section the configuration answers for.
#include <string.h>

int is_security_section(const char* section) { return strcmp(section, "security") == 0; }
