// An OEM configuration with room for its text, which a test fills in before it packs the module.
#include <string.h>

static const char kSecurity[2048] = "<the section's text>";

int getstring(const char* section, const char** text) {
  *text = kSecurity;
  return strcmp(section, "security");
}
