// How a test ends the hold of held_section_name.
#pragma once

// A file of the device's: once it is there, the library answers.
#define HELD_RELEASE_FILE "held_section_name.release"
