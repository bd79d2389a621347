#include "platform/startup.h"

// A POSIX console takes the bytes as they are, and abort already ends the process quietly.
void startPlatform() {}
