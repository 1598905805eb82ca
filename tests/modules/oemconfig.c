// An OEM configuration with room for its text, which a test fills in before it packs the module.
#include <string.h>

#ifdef SECTION_LIBRARY
int is_security_section(const char* section);
#else
static int is_security_section(const char* section) { return strcmp(section, "security") == 0; }
#endif

static const char kSecurity[2048] = "<the section's text>";

int getstring(const char* section, const char** text) {
  *text = kSecurity;
  return !is_security_section(section);
}
